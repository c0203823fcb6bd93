// Raw DV: whole frames.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container_checks.h"
#include "containers/container_bytes.h"

namespace media_check {

using namespace containers;

ContainerReport CheckDv(const uint8_t* data, size_t length) {
  ContainerReport report;
  // A DV file is a run of frames of one size: 10 DIF sequences (525 lines,
  // 60 fields) or 12 (625 lines, 50 fields) of 150 blocks of 80 bytes;
  // the formats of higher rate take two or four times that, a multiple.
  if (length < 4 || data[0] != 0x1f || data[1] != 0x07) return report;
  const size_t frame_size = (data[3] & 0x80) != 0 ? 144000 : 120000;
  const size_t rest = length % frame_size;
  if (rest != 0) {
    Error(&report, Format("the last DV frame, at offset %zu, has %zu of its "
                          "%zu bytes: the file is truncated",
                          length - rest, rest, frame_size));
  }
  return report;
}

}  // namespace media_check
