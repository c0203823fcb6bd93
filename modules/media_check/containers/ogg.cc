// Ogg: the pages, their CRCs and sequence numbers, the streams they carry.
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

// Ogg's CRC-32 (polynomial 0x04C11DB7, not reflected, initial value 0),
// eight bytes a step.
uint32_t OggCrcUpdate(uint32_t crc, const uint8_t* data, size_t length) {
  using Tables = std::array<std::array<uint32_t, 256>, 8>;
  // Built once, on the first call. tables[0][i] is the CRC of the single byte i (entry 1 is the
  // polynomial itself), and tables[t][i] is that of the same byte followed by t zero bytes.
  static const Tables kTables = [] {
    Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i << 24;
      for (int bit = 0; bit < 8; ++bit) {
        value = (value & 0x80000000u) ? (value << 1) ^ 0x04C11DB7u : value << 1;
      }
      tables[0][i] = value;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t t = 1; t < 8; ++t) {
        const uint32_t previous = tables[t - 1][i];
        tables[t][i] = (previous << 8) ^ tables[0][previous >> 24];
      }
    }
    return tables;
  }();
  size_t i = 0;
  // The running CRC only affects the first four bytes. The first byte has seven more behind it and
  // so uses table 7, the last uses table 0; XOR joins the eight parts.
  for (; length - i >= 8; i += 8) {
    const uint32_t high = crc ^ ReadBe32(data + i);
    const uint8_t* low = data + i + 4;
    crc = kTables[7][high >> 24] ^ kTables[6][(high >> 16) & 0xff] ^
          kTables[5][(high >> 8) & 0xff] ^ kTables[4][high & 0xff] ^
          kTables[3][low[0]] ^ kTables[2][low[1]] ^ kTables[1][low[2]] ^
          kTables[0][low[3]];
  }
  // The remaining bytes go one at a time with the same result, so a buffer may be split over
  // several calls at any point, as OggCrc does.
  for (; i < length; ++i) {
    crc = (crc << 8) ^ kTables[0][((crc >> 24) ^ data[i]) & 0xff];
  }
  return crc;
}

// The CRC of a page of length bytes, its checksum field (at crc_at) taken
// as zeros.
uint32_t OggCrc(const uint8_t* data, size_t length, size_t crc_at) {
  static const uint8_t kZeros[4] = {};
  uint32_t crc = OggCrcUpdate(0, data, crc_at);
  crc = OggCrcUpdate(crc, kZeros, 4);
  return OggCrcUpdate(crc, data + crc_at + 4, length - crc_at - 4);
}

// The offset of the next capture pattern at or after from; length if none.
size_t FindOggPage(const uint8_t* data, size_t length, size_t from) {
  static const char kCapture[] = "OggS";
  const uint8_t* found = std::search(data + std::min(from, length),
                                     data + length, kCapture, kCapture + 4);
  return static_cast<size_t>(found - data);
}

// What is remembered of one logical stream, keyed by serial, because pages of several streams may
// be interleaved.
struct OggStream {
  uint32_t serial;
  uint32_t sequence;
  int64_t granule;  // -1 until a page ends a packet
  bool ended;
  size_t last_page;
};

}  // namespace

// Each turn of the loop either moves pos to the next capture pattern or takes a complete page
// there. A page's fields are trusted only after its CRC matches; then its sequence number and
// granule position are compared with the previous page of the same stream. Problems that leave the
// data readable are warnings.
ContainerReport CheckOgg(const uint8_t* data, size_t length,
                         ReadProgress* progress) {
  ContainerReport report;
  std::vector<OggStream> streams;
  uint32_t bad_checksums = 0;
  size_t pos = 0;
  while (pos < length) {
    if (progress != nullptr) progress->Reached(pos);
    if (!HasAt(data, length, pos, "OggS", 4)) {
      const size_t next = FindOggPage(data, length, pos);
      if (next == length) {
        const size_t rest = length - pos;
        // Fewer than four bytes that match the start of "OggS", such as a final "Og", are a page
        // cut off in its capture pattern. Testing rest first keeps memcmp inside the literal.
        if (rest < 4 && std::memcmp(data + pos, "OggS", rest) == 0) {
          Error(&report, Format("the last Ogg page (offset %zu) is "
                                "incomplete: the file is truncated",
                                pos));
        } else {
          Warning(&report, Format("%zu bytes after the last Ogg page", rest));
        }
        break;
      }
      const size_t skipped = next - pos;
      Error(&report, Format("%zu bytes at offset %zu are no Ogg page: the "
                            "data between pages is damaged",
                            skipped, pos));
      pos += skipped;
      continue;
    }
    // The fixed header is 27 bytes and its last byte counts the segments, whose sizes follow. Two
    // segments of 255 and 10 bytes give 27 + 2 + 265 = 294. If the header or the segment table is
    // itself cut, the sum so far already exceeds what is left, and the test below reports it.
    size_t page_size = 27;
    if (length - pos >= 27) page_size += data[pos + 26];
    if (length - pos >= page_size) {
      for (size_t i = 0; i < data[pos + 26]; ++i) {
        page_size += data[pos + 27 + i];
      }
    }
    if (length - pos < page_size) {
      Error(&report, Format("the last Ogg page (offset %zu) is incomplete: "
                            "the file is truncated",
                            pos));
      break;
    }
    const uint8_t* page = data + pos;
    // 22 is the offset of the checksum field. A page that fails never reaches streams, so the next
    // good page of its stream can also be reported as following a gap.
    if (OggCrc(page, page_size, 22) != ReadLe32(page + 22)) {
      if (++bad_checksums <= kMaxRepeatedFindings) {
        Error(&report, Format("the Ogg page at offset %zu fails its checksum: "
                              "its data is damaged",
                              pos));
      }
      // A damaged page, or a false capture pattern: go on at the next one.
      pos = FindOggPage(data, length, pos + 4);
      continue;
    }
    const uint32_t serial = ReadLe32(page + 14);
    const uint32_t sequence = ReadLe32(page + 18);
    const auto granule = static_cast<int64_t>(ReadLe64(page + 6));
    auto stream = std::find_if(
        streams.begin(), streams.end(),
        [serial](const OggStream& s) { return s.serial == serial; });
    if (stream == streams.end()) {
      // The first page seen of a stream sets the starting sequence number, whatever it is.
      streams.push_back({serial, sequence, granule, false, pos});
      // push_back may have moved the elements, so the iterator has to be taken anew.
      stream = streams.end() - 1;
    } else {
      // The unsigned addition wraps from 0xFFFFFFFF to 0. After a gap the granule position is not
      // compared, so one page yields one finding at most here.
      if (sequence != stream->sequence + 1) {
        Error(&report, Format("pages of Ogg stream %08x are missing before "
                              "offset %zu (page %u follows page %u)",
                              serial, pos, sequence, stream->sequence));
      } else if (granule != -1 && stream->granule != -1 &&
                 granule < stream->granule) {
        Error(&report, Format("the granule position of Ogg stream %08x goes "
                              "back at offset %zu: the page is damaged",
                              serial, pos));
      }
      // Taking over the new number even after a gap means that the gap is reported once, not again
      // at each later page.
      stream->sequence = sequence;
      // A page on which no packet ends carries -1, which must not replace the last known position.
      if (granule != -1) stream->granule = granule;
      stream->last_page = pos;
    }
    if (page[5] & 0x04) stream->ended = true;
    pos += page_size;
  }
  if (bad_checksums > kMaxRepeatedFindings) {
    Error(&report, Format("%u more Ogg pages fail their checksum",
                          bad_checksums - kMaxRepeatedFindings));
  }
  // After an error a missing end flag says nothing new, so it is only mentioned when no error was
  // found.
  if (!report.HasErrors()) {
    for (const OggStream& stream : streams) {
      if (!stream.ended) {
        Warning(&report, Format("the last Ogg page (offset %zu) lacks the "
                                "end-of-stream flag, but every page is "
                                "complete: the writer left the flag out",
                                stream.last_page));
      }
    }
    // Warnings do not prevent this, but a file without a single valid page is not complete.
    report.data_complete = !streams.empty();
  }
  return report;
}

}  // namespace media_check
