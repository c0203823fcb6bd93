/*
 * Maps the named file and records a fixed text on failure.
 */
#include "testing/input_file.h"

#include "api/last_error.h"

namespace qv {

int CInputFile::Open(const char* path) {
  if (mapping_.Open(path)) return 1;
  SetLastErrorText(kFailedToOpenInputFile);
  return 0;
}

}  // namespace qv
