// libFuzzer entry for MediaCheck's checking code: any bytes, in both test
// modes, must end in a result without a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>

#include "media_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const media_check::Settings settings;
  media_check::IdentifyMedia(data, size);
  media_check::TestMedia(data, size, size % 2 == 0, settings, nullptr);
  return 0;
}
