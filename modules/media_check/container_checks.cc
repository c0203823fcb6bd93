#include "container_checks.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace media_check {
namespace {

// Lines of one kind that one check reports before it only counts them, so
// that noise does not make thousands of findings.
constexpr uint32_t kMaxRepeatedFindings = 20;
// A container size this much past the end of the file, with every chunk
// inside complete, is a size written wrong rather than missing data.
constexpr uint64_t kSizeSlipBytes = 16;

std::string Format(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

uint32_t ReadBe32(const uint8_t* data) {
  return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 |
         uint32_t{data[2]} << 8 | uint32_t{data[3]};
}
uint64_t ReadBe64(const uint8_t* data) {
  return uint64_t{ReadBe32(data)} << 32 | ReadBe32(data + 4);
}
uint16_t ReadBe16(const uint8_t* data) {
  return static_cast<uint16_t>(data[0] << 8 | data[1]);
}
uint32_t ReadLe32(const uint8_t* data) {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
         uint32_t{data[3]} << 24;
}
uint64_t ReadLe64(const uint8_t* data) {
  return uint64_t{ReadLe32(data)} | uint64_t{ReadLe32(data + 4)} << 32;
}

bool HasAt(const uint8_t* data, size_t length, size_t offset, const void* what,
           size_t size) {
  return offset <= length && length - offset >= size &&
         std::memcmp(data + offset, what, size) == 0;
}

// A four-character code as text, unprintable bytes shown as "?".
std::string FourCc(const uint8_t* code) {
  std::string text(4, '?');
  for (int i = 0; i < 4; ++i) {
    if (code[i] >= 0x20 && code[i] < 0x7f) text[i] = static_cast<char>(code[i]);
  }
  return text;
}

unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

void Error(ContainerReport* report, std::string text) {
  report->findings.push_back({true, std::move(text)});
}
void Warning(ContainerReport* report, std::string text) {
  report->findings.push_back({false, std::move(text)});
}

// Sizes that streaming writers put in a header they never come back to:
// some add the header's own bytes to the 0x7FFFF000 of the data chunk in
// the RIFF size (0x7FFFF024 for a plain WAV header).
constexpr uint32_t kPlaceholderHeaderBytes = 0x100;
bool IsPlaceholderSize(uint32_t size) {
  return size == 0 ||
         (size >= 0x7FFFF000 && size <= 0x7FFFF000 + kPlaceholderHeaderBytes) ||
         size == 0x7FFFFFFF || size == 0xFFFFFFFF;
}

// Whether four bytes can be a chunk's id: writers use letters, digits,
// spaces and the odd '_' or '-'.
bool IsChunkId(const uint8_t* code) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = code[i];
    const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
                      c == '-';
    if (!fits) return false;
  }
  return true;
}

// ---------------------------------------------------------------- RIFF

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

// ---------------------------------------------------------------- Ogg

// Ogg's CRC-32 (polynomial 0x04C11DB7, not reflected, initial value 0),
// eight bytes a step.
uint32_t OggCrcUpdate(uint32_t crc, const uint8_t* data, size_t length) {
  using Tables = std::array<std::array<uint32_t, 256>, 8>;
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
  for (; length - i >= 8; i += 8) {
    const uint32_t high = crc ^ ReadBe32(data + i);
    const uint8_t* low = data + i + 4;
    crc = kTables[7][high >> 24] ^ kTables[6][(high >> 16) & 0xff] ^
          kTables[5][(high >> 8) & 0xff] ^ kTables[4][high & 0xff] ^
          kTables[3][low[0]] ^ kTables[2][low[1]] ^ kTables[1][low[2]] ^
          kTables[0][low[3]];
  }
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

struct OggStream {
  uint32_t serial;
  uint32_t sequence;
  int64_t granule;  // -1 until a page ends a packet
  bool ended;
  size_t last_page;
};

// ---------------------------------------------------------------- EBML

struct Element {
  uint32_t id = 0;
  uint64_t size = 0;
  bool unknown_size = false;
  size_t body = 0;  // offset of the element's data
};

constexpr uint32_t kEbmlHeader = 0x1A45DFA3;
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
  uint64_t size = size_first & (0xFF >> size_length);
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

uint64_t ReadUnsigned(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size && i < 8; ++i) value = value << 8 | data[i];
  return value;
}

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
  static const Tables kTables = [] {
    Tables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) {
        value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
      }
      tables[0][i] = value;
    }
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
    const uint32_t low = crc ^ ReadLe32(data + i);
    const uint32_t high = ReadLe32(data + i + 4);
    crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^
          kTables[5][(low >> 16) & 0xff] ^ kTables[4][low >> 24] ^
          kTables[3][high & 0xff] ^ kTables[2][(high >> 8) & 0xff] ^
          kTables[1][(high >> 16) & 0xff] ^ kTables[0][high >> 24];
  }
  for (; i < length; ++i) {
    crc = kTables[0][(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------- ISO media

struct Box {
  size_t begin = 0;  // of the box header
  size_t body = 0;
  size_t end = 0;  // inside the parent
};

// The first child box of type inside [begin, end), or false.
bool FindBox(const uint8_t* data, size_t begin, size_t end, const char* type,
             Box* found, size_t skip = 0) {
  size_t pos = begin;
  while (end - pos >= 8) {
    uint64_t size = ReadBe32(data + pos);
    size_t header = 8;
    if (size == 1) {
      if (end - pos < 16) return false;
      size = ReadBe64(data + pos + 8);
      header = 16;
    } else if (size == 0) {
      size = end - pos;
    }
    if (size < header || size > end - pos) return false;
    if (std::memcmp(data + pos + 4, type, 4) == 0) {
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
  const uint64_t chunk_count =
      std::min<uint64_t>(ReadBe32(data + stco.body + 4),
                         (stco.end - stco.body - 8) / (wide ? 8 : 4));
  const uint32_t fixed_size = ReadBe32(data + stsz.body + 4);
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
    while (entry + 1 < stsc_count &&
           ReadBe32(data + stsc.body + 8 + (entry + 1) * 12) <= chunk) {
      ++entry;
    }
    const uint64_t per_chunk =
        stsc_count > 0 ? ReadBe32(data + stsc.body + 8 + entry * 12 + 4) : 0;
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
    if (offset > length || bytes > length - offset) {
      Error(report, Format("track %d: chunk %llu of its samples (%llu bytes "
                           "at offset %llu) lies past the end of the file "
                           "(%zu bytes): the file is truncated",
                           track, Ull(chunk), Ull(bytes), Ull(offset), length));
      return false;
    }
    if (sample >= sample_count) break;
  }
  return true;
}

// ---------------------------------------------------------------- MPEG audio

struct Mp3Header {
  bool mpeg1 = false;
  bool mono = false;
};

bool ReadMp3Header(const uint8_t* data, size_t length, size_t pos,
                   Mp3Header* header) {
  if (MpegAudioFrameLength(data + pos, length - pos) == 0) return false;
  header->mpeg1 = ((data[pos + 1] >> 3) & 3) == 3;
  header->mono = (data[pos + 3] >> 6) == 3;
  return true;
}

// A layer III frame with its protection bit clear carries a CRC-16
// (polynomial 0x8005, initial value 0xFFFF) of the header's last two bytes
// and the side information; true when it matches or there is none.
bool Mp3FrameCrcMatches(const uint8_t* frame, size_t length) {
  const bool layer3 = ((frame[1] >> 1) & 3) == 1;
  if (!layer3 || (frame[1] & 1) != 0) return true;
  const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
  const bool mono = (frame[3] >> 6) == 3;
  const size_t side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  if (length < 6 + side_info) return false;
  uint32_t crc = 0xFFFF;
  const auto update = [&crc](const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      crc ^= uint32_t{bytes[i]} << 8;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
      }
      crc &= 0xFFFF;
    }
  };
  update(frame + 2, 2);
  update(frame + 6, side_info);
  return crc == ReadBe16(frame + 4);
}

bool IsTagAt(const uint8_t* data, size_t length, size_t pos) {
  return HasAt(data, length, pos, "TAG", 3) ||
         HasAt(data, length, pos, "APETAGEX", 8) ||
         HasAt(data, length, pos, "LYRICS", 6) ||
         HasAt(data, length, pos, "ID3", 3);
}

const uint8_t kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                              0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                              0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

}  // namespace

bool ContainerReport::HasErrors() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const ContainerFinding& f) { return f.is_error; });
}

size_t Mp3FirstFrameOffset(const uint8_t* data, size_t length) {
  size_t offset = 0;
  while (length - offset >= 10 && std::memcmp(data + offset, "ID3", 3) == 0) {
    const uint8_t* tag = data + offset;
    const size_t size = (size_t{tag[6]} & 0x7f) << 21 |
                        (size_t{tag[7]} & 0x7f) << 14 |
                        (size_t{tag[8]} & 0x7f) << 7 | (size_t{tag[9]} & 0x7f);
    const size_t footer = (tag[5] & 0x10) ? 10 : 0;
    if (size + footer > length - offset - 10) return length;
    offset += 10 + size + footer;
  }
  return offset;
}

int MpegAudioFrameLength(const uint8_t* data, size_t length) {
  if (length < 4 || data[0] != 0xff || (data[1] & 0xe0) != 0xe0) return 0;
  static constexpr int kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr int kSampleRates[3] = {44100, 48000, 32000};
  const int version = (data[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: 2.5
  const int layer = 4 - ((data[1] >> 1) & 3);
  const int bitrate_index = data[2] >> 4;
  const int rate_index = (data[2] >> 2) & 3;
  const int padding = (data[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3) {
    return 0;
  }
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bitrate = kBitrates[table][bitrate_index] * 1000;
  // MPEG-2 halves the MPEG-1 rates, MPEG-2.5 quarters them.
  const int sample_rate =
      kSampleRates[rate_index] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
  if (layer == 1) return (12 * bitrate / sample_rate + padding) * 4;
  if (layer == 3 && !mpeg1) return 72 * bitrate / sample_rate + padding;
  return 144 * bitrate / sample_rate + padding;
}

bool HasMpegAudioHeader(const uint8_t* data, size_t length) {
  return length >= 4 && data[0] == 0xff && (data[1] & 0xe0) == 0xe0 &&
         ((data[1] >> 3) & 3) != 1 && ((data[1] >> 1) & 3) != 0 &&
         (data[2] >> 4) != 15 && ((data[2] >> 2) & 3) != 3;
}

Container DetectContainer(const uint8_t* data, size_t length,
                          const std::string& demuxer) {
  if (HasAt(data, length, 0, "RIFF", 4) || HasAt(data, length, 0, "RF64", 4)) {
    return Container::kRiff;
  }
  if (HasAt(data, length, 0, kW64Riff, sizeof kW64Riff)) return Container::kW64;
  if (HasAt(data, length, 0, "FORM", 4) &&
      (HasAt(data, length, 8, "AIFF", 4) ||
       HasAt(data, length, 8, "AIFC", 4))) {
    return Container::kAiff;
  }
  if (HasAt(data, length, 0, "OggS", 4)) return Container::kOgg;
  if (length >= 4 && ReadBe32(data) == kEbmlHeader) return Container::kMatroska;
  if (HasAt(data, length, 0, kAsfHeader, sizeof kAsfHeader)) {
    return Container::kAsf;
  }
  if (demuxer.find("mp4") != std::string::npos ||
      demuxer.find("mov") != std::string::npos) {
    return Container::kIsoMedia;
  }
  if (demuxer == "mp3") return Container::kMpegAudio;
  if (demuxer == "mpegts") return Container::kMpegTs;
  if (demuxer == "dv") return Container::kDv;
  if (demuxer == "mpeg") return Container::kMpegPs;
  if (demuxer == "gsm") return Container::kGsm;
  return Container::kNone;
}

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

ContainerReport CheckAiff(const uint8_t* data, size_t length) {
  ContainerReport report;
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
    if (chunk_size > length - body) {
      Error(&report,
            Format("the \"%s\" chunk at offset %zu announces %llu "
                   "bytes, but only %zu follow: the file is truncated",
                   FourCc(chunk).c_str(), pos, Ull(chunk_size), length - body));
      return report;
    }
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
      frame_bytes = pcm ? uint64_t{channels} * ((bits + 7u) / 8u) : 0;
    } else if (std::memcmp(chunk, "SSND", 4) == 0 && chunk_size >= 8) {
      data_complete = true;
      const uint64_t sound =
          chunk_size - 8 -
          std::min<uint64_t>(ReadBe32(data + body), chunk_size - 8);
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
    pos = next + (chunk_size & 1);
    if (pos > length) break;
  }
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
      offset = length;
      break;
    }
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
  report.data_complete = chunks > 0 && !report.HasErrors();
  return report;
}

ContainerReport CheckMpegAudio(const uint8_t* data, size_t length,
                               ReadProgress* progress) {
  ContainerReport report;
  const size_t first = Mp3FirstFrameOffset(data, length);
  Mp3Header header;
  if (first >= length || !ReadMp3Header(data, length, first, &header)) {
    Error(&report, Format("no MP3 frame where the data starts (offset %zu): "
                          "the start of the file is damaged",
                          std::min(first, length)));
    return report;
  }
  const int side_info =
      header.mpeg1 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17);
  const size_t xing = first + 4 + side_info;
  uint64_t announced = 0;
  const char* tag = nullptr;
  if ((HasAt(data, length, xing, "Xing", 4) ||
       HasAt(data, length, xing, "Info", 4)) &&
      length - xing >= 12 && (ReadBe32(data + xing + 4) & 1) != 0) {
    announced = ReadBe32(data + xing + 8);
    tag = "Xing";
  } else if (HasAt(data, length, first + 36, "VBRI", 4) &&
             length - first - 36 >= 18) {
    announced = ReadBe32(data + first + 36 + 14);
    tag = "VBRI";
  }
  // Walk the frames (behind the one that carries a Xing or VBRI header),
  // checking the CRC-16 of the layer III frames that carry one.
  size_t pos = tag == nullptr
                   ? first
                   : first + MpegAudioFrameLength(data + first, length - first);
  uint64_t frames = 0;
  uint32_t bad_checksums = 0;
  while (pos < length) {
    if (progress != nullptr) progress->Reached(pos);
    const int frame = MpegAudioFrameLength(data + pos, length - pos);
    if (frame == 0 || static_cast<size_t>(frame) > length - pos) break;
    if (!Mp3FrameCrcMatches(data + pos, static_cast<size_t>(frame)) &&
        ++bad_checksums <= kMaxRepeatedFindings) {
      Error(&report, Format("the MP3 frame at offset %zu fails its CRC-16: "
                            "its data is damaged",
                            pos));
    }
    ++frames;
    pos += frame;
  }
  if (bad_checksums > kMaxRepeatedFindings) {
    Error(&report, Format("%u more MP3 frames fail their CRC-16",
                          bad_checksums - kMaxRepeatedFindings));
  }
  if (tag == nullptr) return report;
  const bool at_end = pos >= length || IsTagAt(data, length, pos);
  if (frames + 1 < announced) {
    Error(&report,
          Format("the %s header announces %llu frames, but %s after %llu "
                 "(offset %zu): the file is truncated or damaged",
                 tag, Ull(announced),
                 at_end ? "the frames end" : "the frame chain breaks",
                 Ull(frames), pos));
  } else if (at_end) {
    report.data_complete = true;
  }
  return report;
}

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
      streams.push_back({serial, sequence, granule, false, pos});
      stream = streams.end() - 1;
    } else {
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
      stream->sequence = sequence;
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
  if (!report.HasErrors()) {
    for (const OggStream& stream : streams) {
      if (!stream.ended) {
        Warning(&report, Format("the last Ogg page (offset %zu) lacks the "
                                "end-of-stream flag, but every page is "
                                "complete: the writer left the flag out",
                                stream.last_page));
      }
    }
    report.data_complete = !streams.empty();
  }
  return report;
}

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
    if (progress != nullptr) progress->Reached(pos);
    Element child;
    if (!ReadElement(data, end, pos, &child)) break;
    if (child.unknown_size) break;  // a live stream: no sizes to check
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
    if (ReadElement(data, child_end, child.body, &first) &&
        first.id == kCrc32 && first.size == 4 && child_end - first.body >= 4) {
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
  if (bad_checksums > kMaxRepeatedFindings) {
    Error(&report, Format("%u more Matroska elements fail their CRC-32",
                          bad_checksums - kMaxRepeatedFindings));
  }
  if (have_cues) {
    Element cues;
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
  report.data_complete = !segment.unknown_size && !report.HasErrors();
  return report;
}

ContainerReport CheckAsf(const uint8_t* data, size_t length) {
  ContainerReport report;
  if (length < 30) {
    Error(&report, "the ASF header is cut short: the file is truncated");
    return report;
  }
  const uint64_t header_size = ReadLe64(data + 16);
  if (header_size > length || header_size < 30) {
    Error(&report, Format("the ASF header announces %llu bytes, but the file "
                          "holds %zu: the file is truncated",
                          Ull(header_size), length));
    return report;
  }
  const size_t at = static_cast<size_t>(header_size);
  if (!HasAt(data, length, at, kAsfData, sizeof kAsfData) || length - at < 24) {
    Error(&report, Format("no ASF data object after the header (offset %zu): "
                          "the file is truncated or damaged",
                          at));
    return report;
  }
  const uint64_t data_size = ReadLe64(data + at + 16);
  if (data_size == 0) return report;  // written live: no size to check
  if (data_size > length - at) {
    Error(&report, Format("the ASF data object announces %llu bytes, but %zu "
                          "follow: the file is truncated",
                          Ull(data_size), length - at));
    return report;
  }
  report.data_complete = true;
  return report;
}

// ---------------------------------------------------------------- DV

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

// ---------------------------------------------------------------- MPEG-TS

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

// ------------------------------------------------------------- MPEG-PS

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

ContainerReport CheckContainer(const uint8_t* data, size_t length,
                               const std::string& demuxer,
                               ReadProgress* progress) {
  switch (DetectContainer(data, length, demuxer)) {
    case Container::kRiff:
      return CheckRiff(data, length);
    case Container::kW64:
      return CheckW64(data, length);
    case Container::kAiff:
      return CheckAiff(data, length);
    case Container::kIsoMedia:
      return CheckIsoMedia(data, length);
    case Container::kMpegAudio:
      return CheckMpegAudio(data, length, progress);
    case Container::kOgg:
      return CheckOgg(data, length, progress);
    case Container::kMatroska:
      return CheckMatroska(data, length, progress);
    case Container::kAsf:
      return CheckAsf(data, length);
    case Container::kMpegTs:
      return CheckMpegTs(data, length, progress);
    case Container::kMpegPs:
      return CheckMpegPs(data, length, progress);
    case Container::kDv:
      return CheckDv(data, length);
    case Container::kGsm:
      return CheckGsm(data, length);
    case Container::kNone:
      break;
  }
  return {};
}

}  // namespace media_check
