// The tables and the frame that a JPEG's scans are read with: Huffman and
// quantization tables, the frame's components, and the coefficients of a
// progressive frame gathered over its scans.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "check_support.h"
#include "jpeg_scan.h"

namespace image_check {

using jpeg_values::Extend;
using jpeg_values::Magnitude;

// Takes any number of tables laid end to end: a byte with kind and id, 16 counts (codes of length
// 1 to 16), then the values. Stops at the first malformed table and returns false; tables read
// before it stay usable. An empty body changes nothing and returns true.
bool ReadHuffmanTables(const uint8_t* body, size_t size, JpegTables* tables) {
  size_t at = 0;
  while (at < size) {
    // The kind byte and the 16 counts must be there before the sum below reads them.
    if (at + 17 > size) return false;
    const int kind = body[at] >> 4;
    const int id = body[at] & 15;
    if (kind > 1 || id > 3) return false;
    int total = 0;
    for (int i = 1; i <= 16; ++i) total += body[at + i];
    if (total > 256 || at + 17 + total > size) return false;
    JpegTables::Huffman& table = kind == 0 ? tables->dc[id] : tables->ac[id];
    // Usable only once built whole.
    table.defined = false;
    std::memcpy(table.values, body + at + 17, total);
    // Codes are canonical: each length goes on from the last code of the length before, plus one,
    // with a zero bit appended. With one code of 2 bits and two of 3 bits, the first gets 00, then
    // code becomes (0 + 1) << 1 = 2, so the others get 010 and 011.
    int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
      const int count = body[at + length];
      table.value_start[length] = index;
      table.min_code[length] = code;
      // -1 marks a length without codes, and the lookup loop below skips it.
      table.max_code[length] = count ? code + count - 1 : -1;
      index += count;
      // More codes of a length than the length has: a bogus table.
      if (code + count > (1 << length)) return false;
      code = (code + count) << 1;
    }
    // Codes of up to kLookupBits bits are found with one look.
    std::memset(table.lookup, 0, sizeof table.lookup);
    for (int length = 1; length <= JpegTables::kLookupBits; ++length) {
      if (table.max_code[length] < 0) continue;
      for (int32_t c = table.min_code[length]; c <= table.max_code[length];
           ++c) {
        // A code shorter than the index leaves low bits free, and each setting of them must find
        // the same entry. A code two bits shorter than kLookupBits fills 4 neighbouring entries.
        const int shift = JpegTables::kLookupBits - length;
        // The length is at least 1, so a real entry is never 0, and 0 can stand for "no short code
        // here".
        const uint16_t entry = static_cast<uint16_t>(
            length << 8 | table.values[table.value_start[length] + c -
                                       table.min_code[length]]);
        for (int32_t fill = 0; fill < (1 << shift); ++fill) {
          table.lookup[(c << shift) | fill] = entry;
        }
      }
    }
    // Goes one step further than the lookup: where the code and the extra bits behind it both fit
    // into the index, the finished coefficient is stored. The entry keeps kNoShortCoefficient
    // where no short code matches, where the value has no extra bits, or where the two together
    // are too long.
    for (int index = 0; index < (1 << JpegTables::kLookupBits); ++index) {
      table.coefficient[index] = JpegTables::Huffman::kNoShortCoefficient;
      const uint16_t entry = table.lookup[index];
      const int length = entry >> 8;
      const int run = (entry & 0xFF) >> 4;
      const int bits = entry & 15;
      if (entry == 0 || bits == 0 || length + bits > JpegTables::kLookupBits) {
        continue;
      }
      // The extra bits follow the code directly. For a 3-bit code with 2 extra bits, the shift
      // drops the low kLookupBits - 5 bits and the mask 3 keeps the two wanted.
      const int32_t extra =
          (index >> (JpegTables::kLookupBits - length - bits)) &
          ((1 << bits) - 1);
      // Packed as magnitude from bit 16 up, zero run from bit 8, and in the low byte the bits used
      // by code and extra bits together.
      table.coefficient[index] = static_cast<uint32_t>(
          Magnitude(Extend(extra, bits)) << 16 | run << 8 | (length + bits));
    }
    table.defined = true;
    at += 17 + total;
  }
  return true;
}

// Like the Huffman reader, takes several tables in a row and returns true for an empty body.
// Values are kept in the order they come in, and a later table with the same id replaces the
// earlier one.
bool ReadQuantTables(const uint8_t* body, size_t size, JpegTables* tables) {
  size_t at = 0;
  while (at < size) {
    const int precision = body[at] >> 4;
    const int id = body[at] & 15;
    // 64 values of one byte, or of two big-endian bytes with precision 1. A precision above 1 is
    // refused on the next line, before anything is read.
    const size_t bytes = precision ? 128 : 64;
    if (precision > 1 || id > 3 || at + 1 + bytes > size) return false;
    for (int k = 0; k < 64; ++k) {
      tables->quant[id][k] =
          precision ? Be16(body + at + 1 + 2 * k) : body[at + 1 + k];
    }
    tables->quant_defined[id] = true;
    at += 1 + bytes;
  }
  return true;
}

// Returns false only for a body that is too short or has no components. A frame that is whole but
// unsuited to our scan reading returns true with both Huffman flags cleared, so callers must look
// at the flags as well as the result.
bool ReadFrameComponents(const uint8_t* body, size_t size, int marker,
                         JpegTables* tables) {
  if (size < 6) return false;
  tables->sequential_huffman = marker == 0xC0 || marker == 0xC1;
  tables->progressive_huffman = marker == 0xC2;
  tables->precision = body[0];
  tables->height = Be16(body + 1);
  tables->width = Be16(body + 3);
  tables->components = body[5];
  if (tables->components < 1 || tables->components > 4 ||
      size < 6u + 3u * tables->components) {
    tables->sequential_huffman = false;
    tables->progressive_huffman = false;
    // Five components in 21 bytes (6 + 3 * 5) are well formed and return true, but component[] is
    // not filled for them.
    return tables->components >= 1 && size >= 6u + 3u * tables->components;
  }
  for (int i = 0; i < tables->components; ++i) {
    const uint8_t* c = body + 6 + 3 * i;
    tables->component[i].id = c[0];
    tables->component[i].h = c[1] >> 4;
    tables->component[i].v = c[1] & 15;
    // The mask keeps the index within 0 to 3, the ids that ReadQuantTables accepts.
    tables->component[i].quant = c[2] & 3;
    // Start divides by these factors. Clearing the flags makes it return before it gets there, so
    // a factor of 0 is never a divisor.
    if (tables->component[i].h < 1 || tables->component[i].h > 4 ||
        tables->component[i].v < 1 || tables->component[i].v > 4) {
      tables->sequential_huffman = false;
      tables->progressive_huffman = false;
    }
  }
  return true;
}

// Sizes all planes first, compares the sum with max_bytes, and only then allocates. started_
// becomes true only when every plane has its memory; any earlier return leaves it false.
bool ProgressiveCoefficients::Start(const JpegTables& tables,
                                    uint64_t max_bytes) {
  started_ = false;
  consistent_ = true;
  if (!tables.progressive_huffman || tables.width == 0 || tables.height == 0) {
    return false;
  }
  int max_h = 1, max_v = 1;
  for (int i = 0; i < tables.components; ++i) {
    max_h = std::max(max_h, tables.component[i].h);
    max_v = std::max(max_v, tables.component[i].v);
  }
  // MCU counts are rounded up: a width of 100 with max_h 2 gives (100 + 15) / 16 = 7.
  const uint64_t mcus_x = (tables.width + 8u * max_h - 1) / (8u * max_h);
  const uint64_t mcus_y = (tables.height + 8u * max_v - 1) / (8u * max_v);
  uint64_t rows[4];
  uint64_t bytes = 0;
  for (int i = 0; i < tables.components; ++i) {
    const JpegTables::Component& c = tables.component[i];
    Plane& plane = plane_[i];
    // The component's own size, rounded up to samples and then to blocks. At width 100 and max_h
    // 2, a component with h 2 is 13 blocks wide but gets a stride of 7 * 2 = 14; one with h 1 has
    // 50 samples, 7 blocks and a stride of 7.
    const uint64_t w = (uint64_t{tables.width} * c.h + max_h - 1) / max_h;
    const uint64_t h = (uint64_t{tables.height} * c.v + max_v - 1) / max_v;
    plane.width = static_cast<uint32_t>((w + 7) / 8);
    plane.height = static_cast<uint32_t>((h + 7) / 8);
    // Interleaved scans also code the blocks of MCUs the picture only
    // partly covers.
    plane.stride = static_cast<uint32_t>(
        std::max<uint64_t>((plane.width + c.h - 1) / c.h * c.h, mcus_x * c.h));
    rows[i] =
        std::max<uint64_t>((plane.height + c.v - 1) / c.v * c.v, mcus_y * c.v);
    // Each block takes 64 coefficients of 2 bytes and one 64-bit word, 136 bytes in all.
    bytes += rows[i] * plane.stride * (64 * sizeof(int16_t) + sizeof(uint64_t));
  }
  if (bytes > max_bytes) return false;
  for (int i = 0; i < tables.components; ++i) {
    Plane& plane = plane_[i];
    const uint64_t blocks = rows[i] * plane.stride;
    // Zeroed memory matters: a coefficient that no scan codes has to read as 0.
    plane.blocks.reset(
        static_cast<int16_t*>(std::calloc(blocks * 64, sizeof(int16_t))));
    plane.nonzero.reset(
        static_cast<uint64_t*>(std::calloc(blocks, sizeof(uint64_t))));
    if (!plane.blocks || !plane.nonzero) return false;
    plane.latched = false;
    // -1 means that no scan has coded this coefficient yet; BeginScan replaces it with the scan's
    // low bit.
    std::fill(plane.bits, plane.bits + 64, int8_t{-1});
  }
  components_ = tables.components;
  precision_ = tables.precision;
  started_ = true;
  return true;
}

// Checks a scan's parameters against what earlier scans left in bits[], then records its own. An
// inconsistency sticks until the next Start, so every later call returns false too. The components
// are indexes of planes, and first and last must lie within 0 to 63.
bool ProgressiveCoefficients::BeginScan(const int* components, int count,
                                        int first, int last, int high, int low,
                                        const JpegTables& tables) {
  for (int i = 0; i < count; ++i) {
    Plane& plane = plane_[components[i]];
    // The quantization table is copied at the component's first scan, so a later table with the
    // same id does not change the values that WithinBounds uses.
    if (!plane.latched) {
      const int table = tables.component[components[i]].quant;
      if (!tables.quant_defined[table]) consistent_ = false;
      std::copy(tables.quant[table], tables.quant[table] + 64, plane.quant);
      plane.latched = true;
    }
    // A scan that starts above coefficient 0 needs the component's DC to have been coded before.
    if (first > 0 && plane.bits[0] < 0) consistent_ = false;
    for (int k = first; k <= last; ++k) {
      // A refinement has to start at the bit where the last scan stopped. After a first scan with
      // high 0 and low 2, the next must have high 2; a coefficient not coded yet counts as 0, so
      // its first scan needs high 0.
      if (high != std::max<int>(plane.bits[k], 0)) consistent_ = false;
      plane.bits[k] = static_cast<int8_t>(low);
    }
  }
  return consistent_;
}

bool ProgressiveCoefficients::WithinBounds() const {
  // Samples of 12 bits have 4 bits more than those of 8, so their coefficients reach 16 times as
  // far.
  const long scale = precision_ > 8 ? 16 : 1;
  for (int c = 0; c < components_; ++c) {
    const Plane& plane = plane_[c];
    if (!plane.latched) continue;
    // |v| > b is v + b > 2b, unsigned; in 16 bits while 2b fits them
    // (8-bit samples), so that the compiler takes many at a time.
    uint16_t bound[64];
    uint16_t twice[64];
    bool narrow = true;
    for (int k = 0; k < 64; ++k) {
      // A quantizer of 0 counts as 1, which keeps the division below defined.
      const long q = plane.quant[k] ? plane.quant[k] : 1;
      // The bound is the largest coefficient divided by the quantizer, plus two steps of slack.
      // With 8-bit samples and q 16, DC gets (1024 + 32) / 16 = 66 and the others (2048 + 32) / 16
      // = 130.
      const long b = ((k == 0 ? 1024 : 2048) * scale + 2 * q) / q;
      narrow = narrow && 2 * b < 32768;
      bound[k] = static_cast<uint16_t>(b);
      twice[k] = static_cast<uint16_t>(2 * b);
    }
    // Only blocks inside the component's own size are looked at; those that pad a row up to the
    // stride are passed over.
    for (uint32_t row = 0; row < plane.height; ++row) {
      const int16_t* block =
          plane.blocks.get() + uint64_t{row} * plane.stride * 64;
      for (uint32_t column = 0; column < plane.width; ++column, block += 64) {
        bool beyond = false;
        if (narrow) {
          uint16_t any = 0;
          for (int k = 0; k < 64; ++k) {
            // With a bound of 66, the value 66 becomes 132 and passes, while -67 becomes -1, which
            // wraps to 65535 and is beyond 132.
            const uint16_t shifted = static_cast<uint16_t>(
                static_cast<uint16_t>(block[k]) + bound[k]);
            any |= static_cast<uint16_t>(shifted > twice[k]);
          }
          beyond = any != 0;
        } else {
          for (int k = 0; k < 64; ++k) {
            beyond |= static_cast<unsigned>(block[k] + bound[k]) >
                      static_cast<unsigned>(twice[k]);
          }
        }
        if (beyond) return false;
      }
    }
  }
  return true;
}

}  // namespace image_check
