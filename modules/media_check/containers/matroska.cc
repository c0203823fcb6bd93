// Matroska and WebM: the EBML elements, the seek head, the cues, the CRC-32
// elements.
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

// size is only what the element header claims: ReadElement does not compare it with the bytes that
// follow, so a caller must do so before stepping over the data or reading it. When unknown_size is
// set, size holds no usable length.
struct Element {
  uint32_t id = 0;
  uint64_t size = 0;
  bool unknown_size = false;
  size_t body = 0;  // offset of the element's data
};

// The ids keep the marker bits that encode their length, because ReadElement leaves those bits in.
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kCrc32 = 0xBF;

// Reads the element header at pos; false when it is malformed or cut.
bool ReadElement(const uint8_t* data, size_t length, size_t pos,
                 Element* element) {
  if (pos >= length) return false;
  const uint8_t first = data[pos];
  // The place of the first set bit gives the length in bytes: 0x1A is 0001 1010, three zeros and
  // then the marker, so the id takes 4 bytes.
  int id_length = 1;
  while (id_length <= 4 && !(first & (0x80 >> (id_length - 1)))) ++id_length;
  if (id_length > 4 || length - pos < static_cast<size_t>(id_length)) {
    return false;
  }
  uint32_t id = 0;
  for (int i = 0; i < id_length; ++i) id = id << 8 | data[pos + i];
  pos += id_length;
  if (pos >= length) return false;
  const uint8_t size_first = data[pos];
  int size_length = 1;
  while (size_length <= 8 && !(size_first & (0x80 >> (size_length - 1)))) {
    ++size_length;
  }
  if (size_length > 8 || length - pos < static_cast<size_t>(size_length)) {
    return false;
  }
  // Unlike in the id, the marker bit is masked off: for the bytes 0x40 0x02 the length is 2, 0x40
  // & 0x3F leaves 0, and the second byte makes the size 2.
  uint64_t size = size_first & (0xFF >> size_length);
  // EBML writes an unknown size as value bits that are all ones; in one byte that is 0xFF, whose 7
  // value bits give 0x7F.
  bool all_ones = size == (0xFFu >> size_length);
  for (int i = 1; i < size_length; ++i) {
    size = size << 8 | data[pos + i];
    all_ones = all_ones && data[pos + i] == 0xFF;
  }
  element->id = id;
  element->size = size;
  element->unknown_size = all_ones;
  element->body = pos + size_length;
  return true;
}

// Big-endian, as EBML stores integers. An empty field gives 0, and bytes after the eighth are
// ignored.
uint64_t ReadUnsigned(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size && i < 8; ++i) value = value << 8 | data[i];
  return value;
}

// Ids without a name here give "element", which still reads well in the messages.
const char* ElementName(uint32_t id) {
  switch (id) {
    case kCluster:
      return "Cluster";
    case kCues:
      return "Cues";
    case kSeekHead:
      return "SeekHead";
    case 0x1549A966:
      return "Info";
    case 0x1654AE6B:
      return "Tracks";
    case 0x1254C367:
      return "Tags";
    case 0x1941A469:
      return "Attachments";
    case 0x1043A770:
      return "Chapters";
    default:
      return "element";
  }
}

// The CRC-32 of Matroska's CRC-32 elements (reflected, as zlib's), eight
// bytes a step: the clusters of a large file are most of its bytes.
uint32_t Crc32Ieee(const uint8_t* data, size_t length) {
  using Tables = std::array<std::array<uint32_t, 256>, 8>;
  // Built once, on the first call; C++ makes the initialization of a static local thread-safe.
  // tables[t][i] is the effect of byte i followed by t zero bytes.
  static const Tables kTables = [] {
    Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) {
        value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
      }
      tables[0][i] = value;
    }
    // Needs the whole of tables[0], since previous & 0xff can pick any of its entries; that is why
    // the first loop ends before this one starts.
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t t = 1; t < 8; ++t) {
        const uint32_t previous = tables[t - 1][i];
        tables[t][i] = (previous >> 8) ^ tables[0][previous & 0xff];
      }
    }
    return tables;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  size_t i = 0;
  for (; length - i >= 8; i += 8) {
    // Read little-endian, the lowest byte of low is the first in the data. Seven more bytes follow
    // it in this step, so it goes through table 7, and the eighth byte through table 0.
    const uint32_t low = crc ^ ReadLe32(data + i);
    const uint32_t high = ReadLe32(data + i + 4);
    crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^
          kTables[5][(low >> 16) & 0xff] ^ kTables[4][low >> 24] ^
          kTables[3][high & 0xff] ^ kTables[2][(high >> 8) & 0xff] ^
          kTables[1][(high >> 16) & 0xff] ^ kTables[0][high >> 24];
  }
  // At most 7 bytes remain: 20 bytes take two steps of 8 and leave 4 for this loop.
  for (; i < length; ++i) {
    crc = kTables[0][(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

// Walks the direct children of the segment once, checking sizes and checksums and noting where the
// SeekHead puts the Cues. That position is followed after the walk, as the Cues often lie behind
// the clusters.
ContainerReport CheckMatroska(const uint8_t* data, size_t length,
                              ReadProgress* progress) {
  ContainerReport report;
  Element header;
  if (!ReadElement(data, length, 0, &header) || header.id != kEbmlHeader ||
      header.size > length - header.body) {
    Error(&report, "the Matroska header is cut short: the file is truncated");
    return report;
  }
  Element segment;
  const size_t segment_at = header.body + static_cast<size_t>(header.size);
  if (!ReadElement(data, length, segment_at, &segment) ||
      segment.id != kSegment) {
    Error(&report, Format("no Matroska segment at offset %zu: the file is "
                          "truncated or damaged",
                          segment_at));
    return report;
  }
  const size_t begin = segment.body;
  size_t end = length;
  // When the segment is cut short, end stays at the end of the file, so the children that are
  // present are still checked.
  if (!segment.unknown_size) {
    if (segment.size > length - begin) {
      Error(&report, Format("the Matroska segment announces %llu bytes, but "
                            "%zu follow: the file is truncated",
                            Ull(segment.size), length - begin));
    } else {
      end = begin + static_cast<size_t>(segment.size);
    }
  }
  uint32_t bad_checksums = 0;
  uint64_t cues_position = 0;
  bool have_cues = false;
  size_t pos = begin;
  while (pos < end) {
    // Passes the start of the child and not its end, because the checksum has yet to read the
    // child's bytes.
    if (progress != nullptr) progress->Reached(pos);
    Element child;
    if (!ReadElement(data, end, pos, &child)) break;
    if (child.unknown_size) break;  // a live stream: no sizes to check
    // Skipped when the report already holds an error: a segment cut short usually cuts its last
    // child too, and one loss should not be told twice. The walk ends either way, as no next child
    // can be found.
    if (child.size > end - child.body) {
      if (!report.HasErrors()) {
        Error(&report, Format("the %s at offset %zu announces %llu bytes, but "
                              "%zu follow: the file is truncated",
                              ElementName(child.id), pos, Ull(child.size),
                              end - child.body));
      }
      break;
    }
    const size_t child_end = child.body + static_cast<size_t>(child.size);
    Element first;
    // A CRC-32 element stands first in its parent. The last test is needed because ReadElement can
    // succeed on a header whose 4 data bytes are cut off.
    if (ReadElement(data, child_end, child.body, &first) &&
        first.id == kCrc32 && first.size == 4 && child_end - first.body >= 4) {
      // The checksum covers what follows the CRC-32 element up to the end of the parent, and is
      // itself stored little-endian.
      const size_t covered = first.body + 4;
      if (Crc32Ieee(data + covered, child_end - covered) !=
          ReadLe32(data + first.body)) {
        if (++bad_checksums <= kMaxRepeatedFindings) {
          Error(&report, Format("the CRC-32 of the %s at offset %zu does not "
                                "match: its data is damaged",
                                ElementName(child.id), pos));
        }
      }
    }
    if (child.id == kSeekHead) {
      size_t seek_pos = child.body;
      Element seek;
      // Each level is bounded by the end of its parent, so a Seek entry cannot lead the reads out
      // of the SeekHead; an entry that does not fit ends the loop.
      while (ReadElement(data, child_end, seek_pos, &seek) &&
             seek.size <= child_end - seek.body) {
        const size_t seek_end = seek.body + static_cast<size_t>(seek.size);
        if (seek.id == kSeek) {
          uint64_t id = 0, position = 0;
          bool has_position = false;
          Element field;
          for (size_t at = seek.body; ReadElement(data, seek_end, at, &field) &&
                                      field.size <= seek_end - field.body;
               at = field.body + static_cast<size_t>(field.size)) {
            if (field.id == kSeekId)
              id = ReadUnsigned(data + field.body, field.size);
            if (field.id == kSeekPosition) {
              position = ReadUnsigned(data + field.body, field.size);
              has_position = true;
            }
          }
          // The SeekID data is the id's raw bytes, marker included, so it compares directly with
          // kCues. If several entries name the Cues, the last one counts.
          if (id == kCues && has_position) {
            have_cues = true;
            cues_position = position;
          }
        }
        seek_pos = seek_end;
      }
    }
    pos = child_end;
  }
  // With 23 failures, 20 have their own line and this one says "3 more".
  if (bad_checksums > kMaxRepeatedFindings) {
    Error(&report, Format("%u more Matroska elements fail their CRC-32",
                          bad_checksums - kMaxRepeatedFindings));
  }
  if (have_cues) {
    Element cues;
    // SeekHead positions count from the start of the segment's data, so begin is added. Testing
    // against length - begin first keeps the sum in the next branch inside the file.
    if (cues_position >= length - begin) {
      Error(&report, Format("the index (Cues) should be at offset %llu, past "
                            "the end of the file (%zu bytes): the file is "
                            "truncated",
                            Ull(begin + cues_position), length));
    } else if (!ReadElement(data, length, begin + cues_position, &cues) ||
               cues.id != kCues) {
      Error(&report, Format("the index (Cues) is not where the SeekHead puts "
                            "it (offset %llu): the file is damaged",
                            Ull(begin + cues_position)));
    }
  }
  // A segment of unknown size announces nothing to compare the file with, so it cannot show that
  // its data is whole.
  report.data_complete = !segment.unknown_size && !report.HasErrors();
  return report;
}

}  // namespace media_check
