// ISO base media (MP4, MOV, 3GP): the boxes and every sample table's chunks.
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

// Offsets count from the start of the file, not of the parent. A box that was found has begin <
// body <= end, so end - body cannot wrap.
struct Box {
  size_t begin = 0;  // of the box header
  size_t body = 0;
  size_t end = 0;  // inside the parent
};

// The first child box of type inside [begin, end), or false.
bool FindBox(const uint8_t* data, size_t begin, size_t end, const char* type,
             Box* found, size_t skip = 0) {
  size_t pos = begin;
  // Each size is checked against end - pos before pos moves, so pos never passes end.
  while (end - pos >= 8) {
    uint64_t size = ReadBe32(data + pos);
    size_t header = 8;
    // Size 1 means that a 64-bit size follows the type; size 0 means that the box runs to the end
    // of its parent.
    if (size == 1) {
      if (end - pos < 16) return false;
      size = ReadBe64(data + pos + 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    // A size below the header would put body past end, and a 64-bit size of 0 would keep the loop
    // on the same box for ever.
    if (size < header || size > end - pos) return false;
    if (std::memcmp(data + pos + 4, type, 4) == 0) {
      // skip counts the matches to pass over: 2 finds the third box of the type. Each call walks
      // again from begin.
      if (skip == 0) {
        *found = {pos, pos + header, pos + static_cast<size_t>(size)};
        return true;
      }
      --skip;
    }
    pos += static_cast<size_t>(size);
  }
  return false;
}

// Checks that every chunk of one track's sample table lies inside the file.
// Returns false after reporting damage; sets *chunks to the chunks seen.
bool CheckSampleTable(const uint8_t* data, size_t length, const Box& stbl,
                      int track, uint64_t* chunks, ContainerReport* report) {
  Box stco, stsz, stsc;
  bool wide = false;
  // stco holds 32-bit chunk offsets, co64 64-bit ones. A track with neither has nothing to
  // compare, so it passes with *chunks left as it was.
  if (!FindBox(data, stbl.body, stbl.end, "stco", &stco)) {
    if (!FindBox(data, stbl.body, stbl.end, "co64", &stco)) return true;
    wide = true;
  }
  if (!FindBox(data, stbl.body, stbl.end, "stsz", &stsz) ||
      !FindBox(data, stbl.body, stbl.end, "stsc", &stsc)) {
    return true;
  }
  // Full-box headers: version and flags, then the entry count.
  if (stco.end - stco.body < 8 || stsz.end - stsz.body < 12 ||
      stsc.end - stsc.body < 8) {
    Error(report, Format("track %d: its sample table is too short to read: "
                         "the index is damaged",
                         track));
    return false;
  }
  // The announced counts are capped by the entries the box has room for, which keeps the reads in
  // the loop inside it: a stco body of 24 bytes holds at most (24 - 8) / 4 = 4 offsets.
  const uint64_t chunk_count =
      std::min<uint64_t>(ReadBe32(data + stco.body + 4),
                         (stco.end - stco.body - 8) / (wide ? 8 : 4));
  const uint32_t fixed_size = ReadBe32(data + stsz.body + 4);
  // With one fixed size there is no table of sizes, so the count has nothing in the box to be
  // capped by.
  const uint64_t sample_count =
      fixed_size != 0 ? ReadBe32(data + stsz.body + 8)
                      : std::min<uint64_t>(ReadBe32(data + stsz.body + 8),
                                           (stsz.end - stsz.body - 12) / 4);
  const uint64_t stsc_count = std::min<uint64_t>(
      ReadBe32(data + stsc.body + 4), (stsc.end - stsc.body - 8) / 12);
  *chunks = chunk_count;
  uint64_t sample = 0;
  uint64_t entry = 0;
  for (uint64_t chunk = 1; chunk <= chunk_count; ++chunk) {
    // An stsc entry holds from its first chunk up to the next entry's. With first chunks 1 and 5,
    // entry 0 serves chunks 1 to 4, and at chunk 5 the test 5 <= 5 moves on to entry 1. entry
    // never goes back, so chunks must be taken in order.
    while (entry + 1 < stsc_count &&
           ReadBe32(data + stsc.body + 8 + (entry + 1) * 12) <= chunk) {
      ++entry;
    }
    const uint64_t per_chunk =
        stsc_count > 0 ? ReadBe32(data + stsc.body + 8 + entry * 12 + 4) : 0;
    // Capped by the samples left, so sample never passes sample_count and the size reads below
    // stay inside stsz.
    const uint64_t in_chunk = std::min(per_chunk, sample_count - sample);
    uint64_t bytes = 0;
    if (fixed_size != 0) {
      bytes = in_chunk * fixed_size;
    } else {
      for (uint64_t i = 0; i < in_chunk; ++i) {
        bytes += ReadBe32(data + stsz.body + 12 + (sample + i) * 4);
      }
    }
    sample += in_chunk;
    const size_t at = stco.body + 8 + (chunk - 1) * (wide ? 8 : 4);
    const uint64_t offset = wide ? ReadBe64(data + at) : ReadBe32(data + at);
    // The offset is tested first so that length - offset cannot wrap. In a file of 1000 bytes, a
    // chunk of 120 bytes at offset 900 fails, as only 100 follow.
    if (offset > length || bytes > length - offset) {
      Error(report, Format("track %d: chunk %llu of its samples (%llu bytes "
                           "at offset %llu) lies past the end of the file "
                           "(%zu bytes): the file is truncated",
                           track, Ull(chunk), Ull(bytes), Ull(offset), length));
      return false;
    }
    // Once all samples are placed, further chunk offsets have no samples to locate and are not
    // checked.
    if (sample >= sample_count) break;
  }
  return true;
}

}  // namespace

ContainerReport CheckIsoMedia(const uint8_t* data, size_t length) {
  ContainerReport report;
  size_t offset = 0;
  Box moov;
  bool have_moov = false;
  while (length - offset >= 8) {
    const uint8_t* box = data + offset;
    uint64_t size = ReadBe32(box);
    size_t header = 8;
    if (size == 0) {  // the last box, to the end of the file
      // With offset at the end, the warning about bytes after the last box stays silent.
      offset = length;
      break;
    }
    // With fewer than 16 bytes left, size stays 1 and the test below reports the box as cut.
    if (size == 1 && length - offset >= 16) {
      size = ReadBe64(box + 8);
      header = 16;
    }
    if (size < header || size > length - offset) {
      Error(&report, Format("the MP4 box \"%s\" at offset %zu announces %llu "
                            "bytes, but %zu follow: the file is truncated or "
                            "damaged",
                            FourCc(box + 4).c_str(), offset, Ull(size),
                            length - offset));
      return report;
    }
    if (std::memcmp(box + 4, "moov", 4) == 0 && !have_moov) {
      have_moov = true;
      moov = {offset, offset + header, offset + static_cast<size_t>(size)};
    }
    offset += static_cast<size_t>(size);
  }
  if (offset < length) {
    Warning(&report,
            Format("%zu bytes after the last MP4 box", length - offset));
  }
  if (!have_moov) return report;
  uint64_t chunks = 0;
  Box trak;
  // The track number in messages is the place of the trak in moov, counted from 1; tracks skipped
  // for want of a sample table count too.
  for (size_t index = 0;
       FindBox(data, moov.body, moov.end, "trak", &trak, index); ++index) {
    Box mdia, minf, stbl;
    if (!FindBox(data, trak.body, trak.end, "mdia", &mdia) ||
        !FindBox(data, mdia.body, mdia.end, "minf", &minf) ||
        !FindBox(data, minf.body, minf.end, "stbl", &stbl)) {
      continue;
    }
    uint64_t track_chunks = 0;
    if (!CheckSampleTable(data, length, stbl, static_cast<int>(index + 1),
                          &track_chunks, &report)) {
      return report;
    }
    chunks += track_chunks;
  }
  // Without a chunk, as in a fragmented file whose moov tables are empty, nothing has shown that
  // the media data is there.
  report.data_complete = chunks > 0 && !report.HasErrors();
  return report;
}

}  // namespace media_check
