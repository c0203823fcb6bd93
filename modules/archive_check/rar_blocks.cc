/*
 * Follows a RAR archive from block to block by the sizes in its headers, without decompressing
 * anything. ReadRarLayout picks the reader by the signature. Both readers keep one offset and copy
 * it to layout.end after each whole block, so end marks the last whole block wherever the walk
 * stops. A block that runs past the data sets cut, while a header that does not parse just ends
 * the walk. On the way, the data of members stored uncompressed is checked against the CRC-32 in
 * their headers.
 */
#include "rar_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace archive_check {

namespace {

// Little-endian, from the last byte down: 34 12 gives 0x1234. The caller checks that the bytes are
// there, and bytes is at most 8.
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
  // The bytes AC 02 give 0x2c + (2 << 7) = 300. The last round has shift 63, so of a tenth byte
  // just the lowest bit fits. On failure the offset has already moved, so callers give up on the
  // header.
  for (int shift = 0; shift < 70; shift += 7) {
    if (*at >= length) return false;
    const uint8_t byte = data[(*at)++];
    *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

uint32_t Crc32(const uint8_t* data, uint64_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    // zlib takes its length as a uInt, which is 32 bits on common platforms, so longer data goes
    // in pieces of at most 1 GiB.
    const uInt chunk = static_cast<uInt>(std::min<uint64_t>(length, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    length -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

void CompareStored(const std::string& name, uint32_t stated,
                   const uint8_t* data, uint64_t length, RarLayout* layout) {
  const uint32_t computed = Crc32(data, length);
  if (computed != stated)
    layout->stored_mismatches.push_back({name, stated, computed});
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
    // The smallest header has seven bytes: CRC (2), type (1), flags (2) and size (2). An end block
    // leaves the loop at its bottom, so a shorter rest is reached only when none was seen.
    if (at + 7 > length) {
      layout.cut = true;
      break;
    }
    const uint8_t type = data[at + 2];
    const uint16_t flags = static_cast<uint16_t>(Le(data + at + 3, 2));
    const uint64_t header_size = Le(data + at + 5, 2);
    // A size below the seven bytes just read cannot be right. The walk stops with cut left false,
    // and end stays behind the block before.
    if (header_size < 7) break;
    uint64_t block_size = header_size;
    // File and sub blocks have the size of their data at byte 7 whatever the flag says; for other
    // types the flag tells whether the field is there. The header size does not include that data.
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
    // Set before the test for a cut block, so a main block that is cut still tells that the
    // archive is a volume.
    if (type == kMainType && (flags & 0x0001) != 0) layout.volume = true;
    if (block_size > length - at) {
      layout.cut = true;
      break;
    }
    // A file header: its CRC at byte 16, its method at 25 ("0" is
    // stored), its name's length at 26 and the name at 32 (40 for large
    // files). Split (0x01, 0x02) and encrypted (0x04) members are left to
    // the reader.
    constexpr uint8_t kStored = 0x30;
    const uint64_t name_start = (flags & 0x100) != 0 ? 40 : 32;
    if (type == kFileType && (flags & 0x07) == 0 && header_size >= name_start &&
        data[at + 25] == kStored) {
      // The stated length is capped at what the header has left: with a header of 50 bytes and the
      // name at 32, at most 18 bytes are taken.
      const uint64_t name_length =
          std::min<uint64_t>(Le(data + at + 26, 2), header_size - name_start);
      const std::string name(
          reinterpret_cast<const char*>(data + at + name_start), name_length);
      // A RAR 4 name may hold a plain form, a zero byte and then an encoded Unicode form; the
      // plain one is reported.
      CompareStored(name.substr(0, name.find('\0')),
                    static_cast<uint32_t>(Le(data + at + 16, 4)),
                    data + at + header_size, block_size - header_size, &layout);
    }
    // Moved before the test for the end block, so that layout.end takes in that block too.
    at += block_size;
    layout.end = at;
    if (type == kEndType) break;
  }
  return layout;
}

// Whether the extra area of a RAR 5 header holds an encryption record
// (type 1): such a member's stored bytes are not its data.
bool HasEncryptionRecord(const uint8_t* data, uint64_t start, uint64_t size) {
  uint64_t at = start;
  // ReadVint counts offsets from data, so end can stand in for its length and no number is read
  // past the extra area.
  const uint64_t end = start + size;
  while (at < end) {
    uint64_t record_size = 0;
    if (!ReadVint(data, end, &at, &record_size)) return false;
    const uint64_t record_end = at + record_size;
    uint64_t record_type = 0;
    if (record_end > end || !ReadVint(data, end, &at, &record_type))
      return false;
    if (record_type == 1) return true;
    at = record_end;
  }
  return false;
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
    // The size counts from behind its own field. With the block at 8, the CRC fills 8 to 11; a
    // one-byte size of 10 at 12 makes the header run from 13 up to 23.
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
    constexpr uint64_t kFileType = 2;
    // Data that goes on from the previous volume or into the next one.
    constexpr uint64_t kSplit = 0x08 | 0x10;
    // The extra area is the tail of the header: start 13, size 40 and extra size 12 put it at 41.
    // The subtraction may wrap for a bad extra_size, but the value is used only after the
    // comparison with header_size below.
    const uint64_t extra_start = header_start + header_size - extra_size;
    if (type == kFileType && (flags & kSplit) == 0 &&
        extra_size <= header_size &&
        !HasEncryptionRecord(data, extra_start, extra_size)) {
      uint64_t file_flags = 0;
      uint64_t unpacked = 0;
      uint64_t attributes = 0;
      if (ReadVint(data, length, &position, &file_flags) &&
          ReadVint(data, length, &position, &unpacked) &&
          ReadVint(data, length, &position, &attributes)) {
        if ((file_flags & 0x02) != 0) position += 4;  // the time
        uint32_t stated = 0;
        // The CRC is optional in RAR 5; a member without one has nothing to compare and is passed
        // over.
        const bool has_crc = (file_flags & 0x04) != 0 && position + 4 <= length;
        if (has_crc) stated = static_cast<uint32_t>(Le(data + position, 4));
        if (has_crc) position += 4;
        uint64_t compression = 0;
        uint64_t host = 0;
        uint64_t name_length = 0;
        const bool directory = (file_flags & 0x01) != 0;
        // Bits 7 to 9 of compression are the method, 0 for stored: 0x180 >> 7 gives 3, a
        // compressed member. The name has to end before the extra area, and testing name_length
        // alone first keeps the sum from wrapping.
        if (has_crc && !directory &&
            ReadVint(data, length, &position, &compression) &&
            ReadVint(data, length, &position, &host) &&
            ReadVint(data, length, &position, &name_length) &&
            (compression >> 7 & 0x07) == 0 && name_length <= extra_start &&
            position + name_length <= extra_start) {
          const uint64_t data_start = header_start + header_size;
          // The cut test comes later, so the data must be shown to lie within the file before its
          // CRC is computed. A member that is cut short is not listed as a mismatch.
          if (data_size <= length - data_start) {
            CompareStored(
                std::string(reinterpret_cast<const char*>(data + position),
                            name_length),
                stated, data + data_start, data_size, &layout);
          }
        }
      }
    }
    // The file fields are read for type 2 alone, so for a main header position still points at the
    // archive flags.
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
  // The signatures differ in their seventh byte, 1 against 0, so at most one matches. Each reader
  // starts right behind its own, at 8 or 7. With neither at the start of the data, read stays
  // false.
  if (length >= 8 && std::memcmp(data, kRar5, 8) == 0)
    return ReadRar5(data, length);
  if (length >= 7 && std::memcmp(data, kRar4, 7) == 0)
    return ReadRar4(data, length);
  return {};
}

}  // namespace archive_check
