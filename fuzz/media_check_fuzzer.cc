// libFuzzer entry for MediaCheck's checking code: any bytes, in both test
// modes, with video decoded on one thread and on two, must end in a result
// without a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>

#include "media_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media_check::Settings settings;
  settings.decode_threads = size / 2 % 2 == 0 ? 1 : 2;
  media_check::IdentifyMedia(data, size);
  media_check::TestMedia(data, size, size % 2 == 0, settings, nullptr);
  return 0;
}
