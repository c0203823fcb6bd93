// RIFF (WAVE, AVI, RF64) and Sony Wave64: the chunk chain and its sizes.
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

// The chunks inside one RIFF chunk, from begin to end (end may lie past the
// file when its size is wrong). Returns false after reporting damage.
// *junk_at_end says that the walk ended at bytes behind complete audio that
// are no chunk (reported as a warning).
bool WalkRiffChunks(const uint8_t* data, size_t length, size_t begin,
                    size_t end, uint64_t data_size_rf64, bool* data_complete,
                    bool* junk_at_end, ContainerReport* report) {
  // The walk stops at the end of the chunk or of the file, whichever comes
  // first: offsets never pass length.
  size_t pos = begin;
  while (pos <= end && end - pos >= 8) {
    const uint8_t* chunk = data + pos;
    uint64_t size = ReadLe32(chunk + 4);
    const bool is_data = std::memcmp(chunk, "data", 4) == 0;
    const bool is_movi = std::memcmp(chunk, "LIST", 4) == 0 &&
                         HasAt(data, length, pos + 8, "movi", 4);
    if (is_data && size == 0xFFFFFFFF && data_size_rf64 != 0) {
      size = data_size_rf64;
    }
    const size_t body = pos + 8;
    if (is_data && IsPlaceholderSize(static_cast<uint32_t>(size)) &&
        size > length - body) {
      Warning(report, Format("the data chunk at offset %zu still has the "
                             "placeholder size %#llx of a writer that never "
                             "finished its header; the samples run to the "
                             "end of the file",
                             pos, Ull(size)));
      *data_complete = true;
      report->data_runs_to_end = true;
      return true;
    }
    if (size > length - body && *data_complete && !IsChunkId(chunk)) {
      // No writer names a chunk so: bytes left behind the audio (a pad
      // byte too many or too few before them, or junk from the disk).
      Warning(report,
              Format("junk behind the complete audio: the %zu bytes "
                     "from offset %zu are no chunk (id \"%s\", "
                     "size %llu)",
                     length - pos, pos, FourCc(chunk).c_str(), Ull(size)));
      *junk_at_end = true;
      return true;
    }
    if (size > length - body) {
      Error(report,
            Format("the \"%s\" chunk at offset %zu announces %llu "
                   "bytes, but only %zu follow: the file is truncated",
                   FourCc(chunk).c_str(), pos, Ull(size), length - body));
      return false;
    }
    if (is_data || is_movi) *data_complete = true;
    const size_t next = body + static_cast<size_t>(size);
    if ((size & 1) != 0 && next == length) {
      Warning(report, Format("the last chunk (\"%s\" at offset %zu) has an odd "
                             "size and lacks its pad byte; its data is "
                             "complete",
                             FourCc(chunk).c_str(), pos));
      return true;
    }
    pos = next + (size & 1);
  }
  return true;
}

}  // namespace

ContainerReport CheckRiff(const uint8_t* data, size_t length) {
  ContainerReport report;
  bool data_complete = false;
  size_t offset = 0;
  while (length - offset >= 8 && (HasAt(data, length, offset, "RIFF", 4) ||
                                  HasAt(data, length, offset, "RF64", 4))) {
    const bool rf64 = HasAt(data, length, offset, "RF64", 4);
    const uint32_t size32 = ReadLe32(data + offset + 4);
    uint64_t size = size32;
    uint64_t data_size = 0;
    // RF64 keeps its 64-bit sizes in the "ds64" chunk that comes first.
    if (rf64 && HasAt(data, length, offset + 12, "ds64", 4) &&
        length - offset >= 36) {
      size = ReadLe64(data + offset + 20);
      data_size = ReadLe64(data + offset + 28);
    }
    const size_t available = length - offset - 8;
    // A file that does hold the size has it for real.
    const bool placeholder = !rf64 && offset == 0 &&
                             IsPlaceholderSize(size32) &&
                             (size32 == 0 || size > available);
    const size_t before = report.findings.size();
    const size_t end = placeholder || size > available
                           ? length
                           : offset + 8 + static_cast<size_t>(size);
    bool junk_at_end = false;
    if (!WalkRiffChunks(data, length, offset + 12, end, data_size,
                        &data_complete, &junk_at_end, &report)) {
      // A chunk cut short: say it of the whole file, as a reader sees it.
      if (size > available) {
        report.findings.resize(before);
        Error(&report, Format("the RIFF chunk at offset %zu announces %llu "
                              "bytes, but only %zu follow: the file is "
                              "truncated",
                              offset, Ull(size), available));
      }
      return report;
    }
    if (placeholder) {
      Warning(&report, Format("the RIFF size (%#x) is a placeholder that the "
                              "writer never filled in; every chunk is "
                              "complete",
                              size32));
      break;
    }
    if (junk_at_end) break;  // the RIFF size may count the junk or not
    if (size > available) {
      const bool slip_reported = report.findings.size() > before;
      if (size - available <= kSizeSlipBytes) {
        if (!slip_reported) {
          Warning(&report, Format("the RIFF size at offset %zu is %llu bytes "
                                  "more than the file holds, but every chunk "
                                  "inside is complete: the size was written "
                                  "wrong",
                                  offset + 4, Ull(size - available)));
        }
      } else {
        Error(&report, Format("the RIFF chunk at offset %zu announces %llu "
                              "bytes, but only %zu follow: the file is "
                              "truncated",
                              offset, Ull(size), available));
      }
      break;
    }
    offset += 8 + static_cast<size_t>(size);
    if ((size & 1) != 0 && offset < length) ++offset;
  }
  report.data_complete = data_complete && !report.HasErrors();
  return report;
}

ContainerReport CheckW64(const uint8_t* data, size_t length) {
  ContainerReport report;
  if (length < 40) {
    Error(&report, "the Wave64 header is cut short: the file is truncated");
    return report;
  }
  const uint64_t size = ReadLe64(data + 16);
  size_t pos = 40;
  bool data_complete = false;
  while (length - pos >= 24) {
    const uint64_t chunk = ReadLe64(data + pos + 16);
    if (chunk < 24) {
      Error(&report, Format("the Wave64 chunk at offset %zu has an impossible "
                            "size (%llu): the file is damaged",
                            pos, Ull(chunk)));
      return report;
    }
    if (chunk > length - pos) {
      Error(&report, Format("the Wave64 chunk at offset %zu announces %llu "
                            "bytes, but only %zu follow: the file is truncated",
                            pos, Ull(chunk), length - pos));
      return report;
    }
    if (std::memcmp(data + pos, kW64Data, 16) == 0) data_complete = true;
    pos += static_cast<size_t>(chunk);
    pos += (8 - pos % 8) % 8;  // chunks start on 8-byte boundaries
    if (pos > length) break;
  }
  if (size > length) {
    Warning(&report, Format("the Wave64 size is %llu bytes more than the file "
                            "holds, but every chunk is complete: the size was "
                            "written wrong",
                            Ull(size - length)));
  }
  report.data_complete = data_complete;
  return report;
}

}  // namespace media_check
