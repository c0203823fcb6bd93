// AIFF and AIFC: the FORM chunk and its chunks.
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

ContainerReport CheckAiff(const uint8_t* data, size_t length) {
  ContainerReport report;
  // The form type ends at byte 12. Past this test, length - 8 and the first length - pos cannot
  // wrap.
  if (length < 12) {
    Error(&report, "the AIFF header is cut short: the file is truncated");
    return report;
  }
  const bool aifc = HasAt(data, length, 8, "AIFC", 4);
  const uint64_t size = ReadBe32(data + 4);
  uint64_t frames = 0;
  uint64_t frame_bytes = 0;  // 0 when the samples are compressed
  bool have_comm = false;
  size_t pos = 12;
  bool data_complete = false;
  while (length - pos >= 8) {
    const uint8_t* chunk = data + pos;
    const uint64_t chunk_size = ReadBe32(chunk + 4);
    const size_t body = pos + 8;
    // Compared with what is left after the chunk header, so body + chunk_size cannot pass the end
    // of the file and the field reads below need only a minimum chunk size.
    if (chunk_size > length - body) {
      Error(&report,
            Format("the \"%s\" chunk at offset %zu announces %llu "
                   "bytes, but only %zu follow: the file is truncated",
                   FourCc(chunk).c_str(), pos, Ull(chunk_size), length - body));
      return report;
    }
    // COMM holds the channels (2 bytes), frame count (4), sample bits (2) and a 10-byte sample
    // rate, 18 in all. AIFC puts its compression code at offset 18, hence the 22 below.
    if (std::memcmp(chunk, "COMM", 4) == 0 && chunk_size >= 18) {
      have_comm = true;
      const uint16_t channels = ReadBe16(data + body);
      frames = ReadBe32(data + body + 2);
      const uint16_t bits = ReadBe16(data + body + 6);
      const bool pcm = !aifc || (chunk_size >= 22 &&
                                 (HasAt(data, length, body + 18, "NONE", 4) ||
                                  HasAt(data, length, body + 18, "sowt", 4) ||
                                  HasAt(data, length, body + 18, "twos", 4) ||
                                  HasAt(data, length, body + 18, "raw ", 4)));
      // Bits are rounded up to whole bytes: 2 channels of 20 bits take 2 * ((20 + 7) / 8) = 6
      // bytes a frame.
      frame_bytes = pcm ? uint64_t{channels} * ((bits + 7u) / 8u) : 0;
    } else if (std::memcmp(chunk, "SSND", 4) == 0 && chunk_size >= 8) {
      data_complete = true;
      // SSND begins with two 4-byte fields, the first an offset to the first sample frame. The
      // offset is capped, so that a wild value leaves 0 sound bytes instead of wrapping.
      const uint64_t sound =
          chunk_size - 8 -
          std::min<uint64_t>(ReadBe32(data + body), chunk_size - 8);
      // The frame size comes from COMM, so the counts are compared only when COMM was read first
      // and gave a size to divide by.
      if (have_comm && frame_bytes != 0 && sound / frame_bytes < frames) {
        Warning(&report, Format("the sound data holds %llu sample frames, "
                                "fewer than the %llu that COMM announces, but "
                                "its chunk is complete: the header was "
                                "written wrong",
                                Ull(sound / frame_bytes), Ull(frames)));
      }
    }
    const size_t next = body + static_cast<size_t>(chunk_size);
    if ((chunk_size & 1) != 0 && next == length) {
      Warning(&report,
              Format("the last chunk (\"%s\" at offset %zu) has an odd "
                     "size and lacks its pad byte; its data is "
                     "complete",
                     FourCc(chunk).c_str(), pos));
      break;
    }
    // Chunks start on even offsets: a body of 5 bytes is followed by a pad byte that chunk_size
    // does not count.
    pos = next + (chunk_size & 1);
    if (pos > length) break;
  }
  // Judged only when the chunks gave no finding, since a missing pad byte can by itself make this
  // size one too large. An excess of 16 bytes is still a warning, 17 an error.
  if (size > length - 8 && report.findings.empty()) {
    if (size - (length - 8) <= kSizeSlipBytes) {
      Warning(&report, Format("the FORM size is %llu bytes more than the file "
                              "holds, but every chunk inside is complete: the "
                              "size was written wrong",
                              Ull(size - (length - 8))));
    } else {
      Error(&report, Format("the FORM chunk announces %llu bytes, but only %zu "
                            "follow: the file is truncated",
                            Ull(size), length - 8));
    }
  }
  report.data_complete = data_complete && !report.HasErrors();
  return report;
}

}  // namespace media_check
