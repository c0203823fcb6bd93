// MPEG transport streams (TS, M2TS): the packets of each layout.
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

namespace {

// A transport packet starts with this byte; Blu-ray and camcorder streams
// (M2TS) put a 4-byte time code in front of each, and some broadcast
// captures keep 16 bytes of error correction behind each.
constexpr uint8_t kTsSync = 0x47;
struct TsLayout {
  size_t stride;  // bytes from one packet to the next
  size_t prefix;  // bytes in front of the sync byte
};
constexpr TsLayout kTsLayouts[] = {{188, 0}, {192, 4}, {204, 0}};

// How many packets of the layout in a row start at offset, up to count;
// a run that reaches the end of the file counts in full.
size_t TsRunAt(const uint8_t* data, size_t length, size_t offset,
               const TsLayout& layout, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t sync = offset + layout.prefix + i * layout.stride;
    if (sync >= length) return i > 0 ? count : 0;
    if (data[sync] != kTsSync) return i;
  }
  return count;
}

// Whether packets of the layout start at offset: a sync byte there and in
// the next two packets, as far as the file holds them.
bool TsPacketsAt(const uint8_t* data, size_t length, size_t offset,
                 const TsLayout& layout) {
  return TsRunAt(data, length, offset, layout, 3) == 3;
}

}  // namespace

ContainerReport CheckMpegTs(const uint8_t* data, size_t length,
                            ReadProgress* progress) {
  ContainerReport report;
  // The layout and where its packets start: a capture may begin inside a
  // packet, which the demuxer skips, and so does this walk. The longest run
  // of packets decides, so that sync bytes that fall at the stride of
  // another layout by chance do not choose it.
  constexpr size_t kPacketsToChoose = 8;
  const TsLayout* layout = nullptr;
  size_t start = 0;
  size_t best_run = 2;
  for (const TsLayout& candidate : kTsLayouts) {
    for (size_t at = 0; at < candidate.stride; ++at) {
      const size_t run = TsRunAt(data, length, at, candidate, kPacketsToChoose);
      if (run > best_run) {
        layout = &candidate;
        start = at;
        best_run = run;
      }
    }
  }
  if (layout == nullptr) return report;
  uint32_t losses = 0;
  size_t pos = start;
  while (length - pos >= layout->stride) {
    if (data[pos + layout->prefix] == kTsSync) {
      pos += layout->stride;
      if (progress != nullptr) progress->Reached(pos);
      continue;
    }
    // The packet before may be the one broken off: the next packet can
    // start inside it when bytes were lost, or further on after garbage.
    const size_t broken = pos - layout->stride;
    size_t next = broken + 1;
    while (next < length && !TsPacketsAt(data, length, next, *layout)) ++next;
    if (next >= length) {
      Error(&report, Format("the %zu bytes after the transport packet at "
                            "offset %zu hold no packet: they are damaged",
                            length - pos, broken));
    } else if (++losses <= kMaxRepeatedFindings) {
      Error(&report,
            Format("the transport packets lose their sync after the packet "
                   "at offset %zu: the next one starts at offset %zu, not "
                   "%zu, so bytes there are damaged or lost",
                   broken, next, pos));
    }
    pos = next;
  }
  if (losses > kMaxRepeatedFindings) {
    Error(&report, Format("and %u more places where the transport packets "
                          "lose their sync",
                          losses - kMaxRepeatedFindings));
  }
  if (pos < length) {
    Error(&report, Format("the last transport packet, at offset %zu, has %zu "
                          "of its %zu bytes: the file is truncated",
                          pos, length - pos, layout->stride));
  }
  return report;
}

}  // namespace media_check
