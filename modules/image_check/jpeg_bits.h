// The reading of a JPEG's entropy-coded data: a 64-bit window over the
// bytes with the stuffed zeros taken out, and the Huffman decoding of one
// code from it. Inline: it runs once per coefficient.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_JPEG_BITS_H_
#define QUORVEL_MODULES_IMAGE_CHECK_JPEG_BITS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "jpeg_scan.h"

namespace image_check {
// For jpeg_scan.cc alone, which reads the blocks with it: its own copy, as
// if written there, so that the compiler weighs each call as in one file.
namespace {

// The bits of the window being read: its top `count` bits, in registers
// while a block is read.
struct Bits {
  uint64_t window;
  int count;
};

// Bits of entropy-coded data, with stuffed zero bytes taken out, read
// through a 64-bit window. At a marker it stops and hands out one-bits,
// counting them, so that reading past the data shows.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t start, size_t end)
      : data_(data), position_(start), end_(end) {}

  // A block is read on a copy of the window (Load), which then goes back
  // (Store): the copy stays in registers.
  Bits Load() const { return bits_; }
  void Store(Bits bits) { bits_ = bits; }

  // At least n bits (n <= 56) in the window.
  [[gnu::always_inline]] void Ensure(Bits& bits, int n) {
    if (bits.count >= n) return;
    // Most of the time the next eight bytes hold no 0xFF: they are taken
    // at once, as whole bytes up to the window's room. Bits below the
    // count are those same data bits again or zero, so or-ing is exact.
    if (!at_marker_ && position_ + 8 <= end_) {
      uint64_t next;
      std::memcpy(&next, data_ + position_, 8);
      next = __builtin_bswap64(next);
      // Whether any byte is 0xFF: ~next has a zero byte there.
      const uint64_t inverted = ~next;
      if (((inverted - 0x0101010101010101ull) & next & 0x8080808080808080ull) ==
          0) {
        bits.window |= next >> bits.count;
        position_ += static_cast<size_t>(63 - bits.count) >> 3;
        bits.count |= 56;
        return;
      }
    }
    bits = FillSlowly(bits);
  }
  static uint32_t Peek(const Bits& bits, int n) {
    return static_cast<uint32_t>(bits.window >> (64 - n));
  }
  static void Skip(Bits& bits, int n) {
    bits.window <<= n;
    bits.count -= n;
  }
  // n <= 16 bits, which must be in the window.
  static int32_t Take(Bits& bits, int n) {
    if (n == 0) return 0;
    const uint32_t value = Peek(bits, n);
    Skip(bits, n);
    return static_cast<int32_t>(value);
  }

  // Whether bits past the data were taken.
  bool hit_marker() const { return padding_ > bits_.count; }
  // The bits left of the current byte: all ones when padded as required.
  bool PaddingIsOnes() {
    const int left = bits_.count % 8;
    if (left == 0) return true;
    Ensure(bits_, left);
    return Peek(bits_, left) == (1u << left) - 1;
  }
  // Drops the rest of the current byte.
  void Align() { Skip(bits_, bits_.count % 8); }
  // Whole bytes of data read into the window but not taken.
  size_t unread_bytes() const {
    return bits_.count > padding_
               ? static_cast<size_t>(bits_.count - padding_) / 8
               : 0;
  }
  // About where the bits being taken came from (for messages).
  size_t byte_offset() const {
    const size_t back = unread_bytes();
    return position_ > back ? position_ - back : position_;
  }
  size_t position() const { return position_; }

  // Takes the marker at the read position (after the data of a restart
  // interval) and starts afresh behind it. Returns it, or -1.
  int TakeMarker() {
    if (unread_bytes() != 0 || position_ + 1 >= end_ ||
        data_[position_] != 0xFF) {
      return -1;
    }
    const int marker = data_[position_ + 1];
    position_ += 2;
    bits_ = Bits{0, 0};
    padding_ = 0;
    at_marker_ = false;
    return marker;
  }

 private:
  // Byte by byte, near 0xFF bytes and the end of the data.
  [[gnu::noinline]] Bits FillSlowly(Bits bits) {
    // The bulk fill may have left data bits below the count; they are
    // put in again here.
    bits.window = bits.count == 0 ? 0 : bits.window & ~(~0ull >> bits.count);
    while (bits.count <= 56) {
      uint8_t byte = 0xFF;
      if (at_marker_ || position_ >= end_) {
        at_marker_ = true;
        padding_ += 8;
      } else if (data_[position_] == 0xFF) {
        if (position_ + 1 < end_ && data_[position_ + 1] == 0x00) {
          position_ += 2;
        } else {
          at_marker_ = true;
          padding_ += 8;
        }
      } else {
        byte = data_[position_++];
      }
      bits.window |= uint64_t{byte} << (56 - bits.count);
      bits.count += 8;
    }
    return bits;
  }

  const uint8_t* data_;
  size_t position_;
  size_t end_;
  Bits bits_ = {0, 0};
  int padding_ = 0;  // of the window's bits, one-bits put in past the data
  bool at_marker_ = false;
};

// A code longer than the lookup takes, from the next 16 bits: its length
// << 8 | its value, or -1 for one the table does not have. (Of the bits
// only: the window stays in registers.)
int DecodeLong(const JpegTables::Huffman& table, uint32_t next) {
  for (int length = JpegTables::kLookupBits + 1; length <= 16; ++length) {
    const int32_t code = static_cast<int32_t>(next >> (16 - length));
    if (table.max_code[length] >= 0 && code <= table.max_code[length] &&
        code >= table.min_code[length]) {
      return length << 8 | table.values[table.value_start[length] + code -
                                        table.min_code[length]];
    }
  }
  return -1;
}

// -1 for a code the table does not have. Needs 16 bits in the window.
// Inlined: it runs once per coefficient.
[[gnu::always_inline]] inline int Decode(const JpegTables::Huffman& table,
                                         Bits& bits) {
  int entry = table.lookup[BitReader::Peek(bits, JpegTables::kLookupBits)];
  if (entry == 0) {
    entry = DecodeLong(table, BitReader::Peek(bits, 16));
    if (entry < 0) {
      BitReader::Skip(bits, 16);
      return -1;
    }
  }
  BitReader::Skip(bits, entry >> 8);
  return entry & 0xFF;
}

}  // namespace
}  // namespace image_check

#endif  // QUORVEL_MODULES_IMAGE_CHECK_JPEG_BITS_H_
