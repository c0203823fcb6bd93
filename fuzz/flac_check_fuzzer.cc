// libFuzzer entry for the FlacCheck checks: any bytes must give a result
// without a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>

#include "flac_stream_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flac_check::Settings settings;
  settings.max_errors = 4;
  flac_check::CheckFlacStream(data, size, settings);
  flac_check::StreamInfo info;
  flac_check::ReadStreamInfo(data, size, &info);
  return 0;
}
