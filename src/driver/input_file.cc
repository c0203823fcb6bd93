#include "driver/input_file.h"

#include "errors/last_error.h"
#include "platform/platform.h"

namespace qv {

int CInputFile::Open(const char* path) {
  if (mapping_.Open(path)) return 1;
  const uint32_t code = platform::ThreadErrorCode();
  SaveError(
      kFailedToOpenInputFile, code,
      (ErrorDetail() << path << ": " << platform::SystemMessage(code)).view());
  return 0;
}

}  // namespace qv
