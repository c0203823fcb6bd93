// libFuzzer entry for MediaCheck's byte-level container checks: any bytes,
// taken as every family the checks know, must end in a report without a
// stray read, a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "container_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The demuxer names that choose the families magic bytes cannot tell.
  for (const char* demuxer :
       {"", "mp3", "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", "dv", "mpeg"}) {
    media_check::CheckContainer(data, size, demuxer);
  }
  return 0;
}
