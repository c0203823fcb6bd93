#include "rar_blocks.h"

#include <cstring>

namespace archive_check {

namespace {

uint64_t Le(const uint8_t* data, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | data[i];
  return value;
}

// A RAR 5 variable-length number: 7 bits a byte, low first. False when it
// runs past the end or past ten bytes.
bool ReadVint(const uint8_t* data, size_t length, uint64_t* at,
              uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    if (*at >= length) return false;
    const uint8_t byte = data[(*at)++];
    *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

RarLayout ReadRar4(const uint8_t* data, size_t length) {
  constexpr uint8_t kEndType = 0x7b;
  constexpr uint8_t kMainType = 0x73;
  constexpr uint8_t kFileType = 0x74;
  constexpr uint8_t kNewSubType = 0x7a;
  RarLayout layout;
  layout.read = true;
  uint64_t at = 7;
  layout.end = at;
  while (at < length) {
    if (at + 7 > length) {
      layout.cut = true;
      break;
    }
    const uint8_t type = data[at + 2];
    const uint16_t flags = static_cast<uint16_t>(Le(data + at + 3, 2));
    const uint64_t header_size = Le(data + at + 5, 2);
    if (header_size < 7) break;
    uint64_t block_size = header_size;
    if ((flags & 0x8000) != 0 || type == kFileType || type == kNewSubType) {
      if (at + 11 > length) {
        layout.cut = true;
        break;
      }
      uint64_t added = Le(data + at + 7, 4);
      // Large files carry the high half of their packed size.
      if ((type == kFileType || type == kNewSubType) && (flags & 0x100) != 0) {
        if (at + 36 > length) {
          layout.cut = true;
          break;
        }
        added |= Le(data + at + 32, 4) << 32;
      }
      block_size += added;
    }
    if (type == kMainType && (flags & 0x0001) != 0) layout.volume = true;
    if (block_size > length - at) {
      layout.cut = true;
      break;
    }
    at += block_size;
    layout.end = at;
    if (type == kEndType) break;
  }
  return layout;
}

RarLayout ReadRar5(const uint8_t* data, size_t length) {
  constexpr uint64_t kMainType = 1;
  constexpr uint64_t kEndType = 5;
  RarLayout layout;
  layout.read = true;
  uint64_t at = 8;
  layout.end = at;
  while (at < length) {
    if (at + 5 > length) {
      layout.cut = true;
      break;
    }
    uint64_t position = at + 4;
    uint64_t header_size = 0;
    if (!ReadVint(data, length, &position, &header_size)) break;
    const uint64_t header_start = position;
    if (header_size > length - header_start) {
      layout.cut = true;
      break;
    }
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t extra_size = 0;
    uint64_t data_size = 0;
    if (!ReadVint(data, length, &position, &type) ||
        !ReadVint(data, length, &position, &flags))
      break;
    if ((flags & 0x01) != 0 && !ReadVint(data, length, &position, &extra_size))
      break;
    if ((flags & 0x02) != 0 && !ReadVint(data, length, &position, &data_size))
      break;
    if (type == kMainType) {
      uint64_t archive_flags = 0;
      if (ReadVint(data, length, &position, &archive_flags) &&
          (archive_flags & 0x01) != 0)
        layout.volume = true;
    }
    const uint64_t block_end = header_start + header_size;
    if (data_size > length - block_end) {
      layout.cut = true;
      break;
    }
    at = block_end + data_size;
    layout.end = at;
    if (type == kEndType) break;
  }
  return layout;
}

}  // namespace

RarLayout ReadRarLayout(const uint8_t* data, size_t length) {
  static const uint8_t kRar4[7] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
  static const uint8_t kRar5[8] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x01, 0x00};
  if (length >= 8 && std::memcmp(data, kRar5, 8) == 0)
    return ReadRar5(data, length);
  if (length >= 7 && std::memcmp(data, kRar4, 7) == 0)
    return ReadRar4(data, length);
  return {};
}

}  // namespace archive_check
