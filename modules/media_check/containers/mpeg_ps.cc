// MPEG program streams (MPEG-1 system, MPEG-2 PS, VOB): packs and PES packets.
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

// A program stream is a run of packs, system headers and PES packets, each
// behind a start code, the PES packets with their length: the last one
// shows whether the file ends where its data does. The walk stops without
// a word at bytes it does not know (a writer's padding, damage that the
// decoder will see).
ContainerReport CheckMpegPs(const uint8_t* data, size_t length,
                            ReadProgress* progress) {
  ContainerReport report;
  constexpr uint8_t kPack = 0xBA;
  constexpr uint8_t kEnd = 0xB9;
  constexpr uint8_t kFirstWithLength = 0xBB;  // system header, then PES
  size_t pos = 0;
  while (length - pos >= 6 && data[pos] == 0 && data[pos + 1] == 0 &&
         data[pos + 2] == 1) {
    if (progress != nullptr) progress->Reached(pos);
    const uint8_t code = data[pos + 3];
    uint64_t size = 0;
    if (code == kEnd) return report;
    if (code == kPack) {
      const bool mpeg2 = (data[pos + 4] & 0xC0) == 0x40;
      size = mpeg2 ? 14 : 12;
      if (mpeg2 && length - pos >= 14) size += data[pos + 13] & 7;
    } else if (code >= kFirstWithLength) {
      size = 6 + uint64_t{ReadBe16(data + pos + 4)};
    } else {
      return report;
    }
    if (size > length - pos) {
      Error(&report, Format("the MPEG program stream packet at offset %zu "
                            "announces %llu bytes, but the file ends after "
                            "%zu: the end is missing",
                            pos, Ull(size), length - pos));
      return report;
    }
    pos += static_cast<size_t>(size);
  }
  return report;
}

}  // namespace media_check
