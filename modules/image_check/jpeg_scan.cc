#include "jpeg_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "check_support.h"

namespace image_check {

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

int32_t Extend(int32_t value, int bits) {
  return bits == 0 || value >= (1 << (bits - 1)) ? value
                                                 : value - (1 << bits) + 1;
}

int32_t Magnitude(int32_t value) { return value < 0 ? -value : value; }

struct ScanComponent {
  const JpegTables::Huffman* dc;
  const JpegTables::Huffman* ac;
  int h, v;
  int32_t dc_bound, ac_bound[64];
  int32_t predictor;
  int index;
};

enum class ScanKind { kSequential, kFirstDc, kFirstAc, kRefineDc, kRefineAc };

enum class BlockProblem {
  kNone,
  kEnded,
  kBadDcCode,
  kDcDrift,
  kBadAcCode,
  kZeroRunPastEnd,
  kPastEnd,
  kBadCoefficient,
};

// Reads one block of a sequential scan: its DC difference and its AC
// codes, each checked on the way.
BlockProblem ReadBlock(BitReader& reader, ScanComponent& s, int dc_max_bits) {
  Bits bits = reader.Load();
  // A code and its extra bits take at most 32 bits.
  reader.Ensure(bits, 32);
  const int dc_bits = Decode(*s.dc, bits);
  reader.Store(bits);
  if (reader.hit_marker()) return BlockProblem::kEnded;
  if (dc_bits < 0 || dc_bits > dc_max_bits) return BlockProblem::kBadDcCode;
  s.predictor += Extend(BitReader::Take(bits, dc_bits), dc_bits);
  if (Magnitude(s.predictor) > s.dc_bound) {
    reader.Store(bits);
    return BlockProblem::kDcDrift;
  }
  BlockProblem problem = BlockProblem::kNone;
  const uint32_t* coefficient = s.ac->coefficient;
  const int32_t* ac_bound = s.ac_bound;
  for (int k = 1; k < 64; ++k) {
    reader.Ensure(bits, 32);
    // Most coefficients are short: code and value in one look. The
    // entries of the others have a run no block has room for, and so have
    // runs past the end of the block, which the long way reports where
    // their code ends.
    const uint32_t whole =
        coefficient[BitReader::Peek(bits, JpegTables::kLookupBits)];
    const int run = (whole >> 8) & 0xFF;
    if (k + run <= 63) {
      BitReader::Skip(bits, whole & 0xFF);
      k += run;
      if (static_cast<int32_t>(whole >> 16) > ac_bound[k]) {
        problem = BlockProblem::kBadCoefficient;
        break;
      }
      continue;
    }
    const int symbol = Decode(*s.ac, bits);
    if (symbol < 0) {
      problem = BlockProblem::kBadAcCode;
      break;
    }
    const int symbol_run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (symbol_run != 15) break;  // end of block
      k += 15;
      if (k > 63) {
        problem = BlockProblem::kZeroRunPastEnd;
        break;
      }
      continue;
    }
    k += symbol_run;
    if (k > 63) {
      problem = BlockProblem::kPastEnd;
      break;
    }
    if (Magnitude(Extend(BitReader::Take(bits, size), size)) > ac_bound[k]) {
      problem = BlockProblem::kBadCoefficient;
      break;
    }
  }
  reader.Store(bits);
  return problem;
}

// The first DC scan of a progressive frame: the DC differences, scaled
// down by 2^low.
BlockProblem ReadFirstDc(BitReader& reader, ScanComponent& s, int dc_max_bits,
                         int low, int16_t* block) {
  Bits bits = reader.Load();
  reader.Ensure(bits, 32);
  const int dc_bits = Decode(*s.dc, bits);
  reader.Store(bits);
  if (reader.hit_marker()) return BlockProblem::kEnded;
  if (dc_bits < 0 || dc_bits > dc_max_bits) return BlockProblem::kBadDcCode;
  s.predictor += Extend(BitReader::Take(bits, dc_bits), dc_bits);
  reader.Store(bits);
  const long value = long{s.predictor} * (1L << low);
  if (block != nullptr) block[0] = static_cast<int16_t>(value);
  if ((value < 0 ? -value : value) > s.dc_bound) return BlockProblem::kDcDrift;
  return BlockProblem::kNone;
}

// A first AC scan of a progressive frame: the band [first, last] of one
// block, scaled down by 2^low, where runs of blocks may end at once.
BlockProblem ReadFirstAc(BitReader& reader, ScanComponent& s, int first,
                         int last, int low, uint32_t* end_of_bands,
                         int16_t* block, uint64_t* nonzero) {
  if (*end_of_bands > 0) {
    --*end_of_bands;
    return BlockProblem::kNone;
  }
  Bits bits = reader.Load();
  for (int k = first; k <= last; ++k) {
    reader.Ensure(bits, 32);
    const int symbol = Decode(*s.ac, bits);
    reader.Store(bits);
    if (reader.hit_marker()) return BlockProblem::kEnded;
    if (symbol < 0) return BlockProblem::kBadAcCode;
    const int run = symbol >> 4;
    const int size = symbol & 15;
    if (size == 0) {
      if (run < 15) {
        *end_of_bands =
            (1u << run) - 1 + static_cast<uint32_t>(BitReader::Take(bits, run));
        break;
      }
      k += 15;
      if (k > last) return BlockProblem::kZeroRunPastEnd;
      continue;
    }
    k += run;
    if (k > last) return BlockProblem::kPastEnd;
    const long value =
        long{Extend(BitReader::Take(bits, size), size)} * (1L << low);
    reader.Store(bits);
    if (block != nullptr) {
      block[k] = static_cast<int16_t>(value);
      if (block[k] != 0) *nonzero |= uint64_t{1} << k;
    }
    if ((value < 0 ? -value : value) > s.ac_bound[k]) {
      return BlockProblem::kBadCoefficient;
    }
  }
  reader.Store(bits);
  return BlockProblem::kNone;
}

// A DC refinement scan: one more bit of each block's DC value.
BlockProblem RefineDc(BitReader& reader, int low, int16_t* block) {
  Bits bits = reader.Load();
  reader.Ensure(bits, 1);
  const int32_t bit = BitReader::Take(bits, 1);
  reader.Store(bits);
  if (reader.hit_marker()) return BlockProblem::kEnded;
  if (bit != 0) block[0] = static_cast<int16_t>(block[0] | (1 << low));
  return BlockProblem::kNone;
}

// One more bit of each coefficient of `positions` (ones not zero so far),
// in their order, a bit each: a one moves the coefficient away from zero
// unless it has that bit already.
[[gnu::always_inline]] inline void RefineNonZero(BitReader& reader, Bits& bits,
                                                 int16_t* block,
                                                 uint64_t positions, int low) {
  const int step = 1 << low;
  while (positions != 0) {
    reader.Ensure(bits, 1);
    const int k = __builtin_ctzll(positions);
    positions &= positions - 1;
    const int one = static_cast<int>(bits.window >> 63);
    BitReader::Skip(bits, 1);
    const int coefficient = block[k];
    const int moves = one & static_cast<int>((coefficient & step) == 0);
    block[k] = static_cast<int16_t>(coefficient +
                                    moves * (coefficient >= 0 ? step : -step));
  }
}

// An AC refinement scan over the band [first, last] of one block: the
// coefficients so far get one more bit each, and zero ones that become
// +-1 are placed by zero runs that skip those already set. end_of_bands
// counts the blocks, this one included, whose band has no new ones.
BlockProblem RefineAc(BitReader& reader, const JpegTables::Huffman& table,
                      int first, int last, int low, uint32_t* end_of_bands,
                      int16_t* block, uint64_t* nonzero) {
  const uint64_t band =
      (last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1) &
      (~uint64_t{0} << first);
  Bits bits = reader.Load();
  int k = first;
  if (*end_of_bands == 0) {
    while (k <= last) {
      reader.Ensure(bits, 32);
      const int symbol = Decode(table, bits);
      if (symbol < 0) {
        reader.Store(bits);
        return BlockProblem::kBadAcCode;
      }
      const int run = symbol >> 4;
      const int size = symbol & 15;
      int16_t value = 0;
      if (size != 0) {
        // A new coefficient of a refinement is +-1 at this bit.
        if (size != 1) {
          reader.Store(bits);
          return BlockProblem::kBadAcCode;
        }
        value = static_cast<int16_t>(
            BitReader::Take(bits, 1) != 0 ? 1 << low : -(1 << low));
      } else if (run != 15) {
        *end_of_bands =
            (1u << run) + static_cast<uint32_t>(BitReader::Take(bits, run));
        break;
      }
      // The run ends at its (run + 1)th zero coefficient from k on, where
      // the new one goes (a run of 16 zeros: behind which).
      const uint64_t ahead = band & (~uint64_t{0} << k);
      int at = k + run;
      // Mostly no coefficient so far lies in the run: it ends run places on.
      if (at > last || (ahead & *nonzero & ((uint64_t{2} << at) - 1)) != 0) {
        uint64_t zeros = ahead & ~*nonzero;
        for (int i = 0; i < run && zeros != 0; ++i) zeros &= zeros - 1;
        if (zeros == 0) {
          reader.Store(bits);
          return value != 0 ? BlockProblem::kPastEnd
                            : BlockProblem::kZeroRunPastEnd;
        }
        at = __builtin_ctzll(zeros);
      }
      RefineNonZero(reader, bits, block,
                    ahead & *nonzero & ((uint64_t{1} << at) - 1), low);
      if (value != 0) {
        block[at] = value;
        *nonzero |= uint64_t{1} << at;
      }
      k = at + 1;
    }
  }
  if (*end_of_bands > 0) {
    if (k <= last) {
      RefineNonZero(reader, bits, block, band & (~uint64_t{0} << k) & *nonzero,
                    low);
    }
    --*end_of_bands;
  }
  reader.Store(bits);
  if (reader.hit_marker()) return BlockProblem::kEnded;
  return BlockProblem::kNone;
}

}  // namespace

bool ReadHuffmanTables(const uint8_t* body, size_t size, JpegTables* tables) {
  size_t at = 0;
  while (at < size) {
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
    int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
      const int count = body[at + length];
      table.value_start[length] = index;
      table.min_code[length] = code;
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
        const int shift = JpegTables::kLookupBits - length;
        const uint16_t entry = static_cast<uint16_t>(
            length << 8 | table.values[table.value_start[length] + c -
                                       table.min_code[length]]);
        for (int32_t fill = 0; fill < (1 << shift); ++fill) {
          table.lookup[(c << shift) | fill] = entry;
        }
      }
    }
    for (int index = 0; index < (1 << JpegTables::kLookupBits); ++index) {
      table.coefficient[index] = JpegTables::Huffman::kNoShortCoefficient;
      const uint16_t entry = table.lookup[index];
      const int length = entry >> 8;
      const int run = (entry & 0xFF) >> 4;
      const int bits = entry & 15;
      if (entry == 0 || bits == 0 || length + bits > JpegTables::kLookupBits) {
        continue;
      }
      const int32_t extra =
          (index >> (JpegTables::kLookupBits - length - bits)) &
          ((1 << bits) - 1);
      table.coefficient[index] = static_cast<uint32_t>(
          Magnitude(Extend(extra, bits)) << 16 | run << 8 | (length + bits));
    }
    table.defined = true;
    at += 17 + total;
  }
  return true;
}

bool ReadQuantTables(const uint8_t* body, size_t size, JpegTables* tables) {
  size_t at = 0;
  while (at < size) {
    const int precision = body[at] >> 4;
    const int id = body[at] & 15;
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
    return tables->components >= 1 && size >= 6u + 3u * tables->components;
  }
  for (int i = 0; i < tables->components; ++i) {
    const uint8_t* c = body + 6 + 3 * i;
    tables->component[i].id = c[0];
    tables->component[i].h = c[1] >> 4;
    tables->component[i].v = c[1] & 15;
    tables->component[i].quant = c[2] & 3;
    if (tables->component[i].h < 1 || tables->component[i].h > 4 ||
        tables->component[i].v < 1 || tables->component[i].v > 4) {
      tables->sequential_huffman = false;
      tables->progressive_huffman = false;
    }
  }
  return true;
}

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
  const uint64_t mcus_x = (tables.width + 8u * max_h - 1) / (8u * max_h);
  const uint64_t mcus_y = (tables.height + 8u * max_v - 1) / (8u * max_v);
  uint64_t rows[4];
  uint64_t bytes = 0;
  for (int i = 0; i < tables.components; ++i) {
    const JpegTables::Component& c = tables.component[i];
    Plane& plane = plane_[i];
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
    bytes += rows[i] * plane.stride * (64 * sizeof(int16_t) + sizeof(uint64_t));
  }
  if (bytes > max_bytes) return false;
  for (int i = 0; i < tables.components; ++i) {
    Plane& plane = plane_[i];
    const uint64_t blocks = rows[i] * plane.stride;
    plane.blocks.reset(
        static_cast<int16_t*>(std::calloc(blocks * 64, sizeof(int16_t))));
    plane.nonzero.reset(
        static_cast<uint64_t*>(std::calloc(blocks, sizeof(uint64_t))));
    if (!plane.blocks || !plane.nonzero) return false;
    plane.latched = false;
    std::fill(plane.bits, plane.bits + 64, int8_t{-1});
  }
  components_ = tables.components;
  precision_ = tables.precision;
  started_ = true;
  return true;
}

bool ProgressiveCoefficients::BeginScan(const int* components, int count,
                                        int first, int last, int high, int low,
                                        const JpegTables& tables) {
  for (int i = 0; i < count; ++i) {
    Plane& plane = plane_[components[i]];
    if (!plane.latched) {
      const int table = tables.component[components[i]].quant;
      if (!tables.quant_defined[table]) consistent_ = false;
      std::copy(tables.quant[table], tables.quant[table] + 64, plane.quant);
      plane.latched = true;
    }
    if (first > 0 && plane.bits[0] < 0) consistent_ = false;
    for (int k = first; k <= last; ++k) {
      if (high != std::max<int>(plane.bits[k], 0)) consistent_ = false;
      plane.bits[k] = static_cast<int8_t>(low);
    }
  }
  return consistent_;
}

bool ProgressiveCoefficients::WithinBounds() const {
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
      const long q = plane.quant[k] ? plane.quant[k] : 1;
      const long b = ((k == 0 ? 1024 : 2048) * scale + 2 * q) / q;
      narrow = narrow && 2 * b < 32768;
      bound[k] = static_cast<uint16_t>(b);
      twice[k] = static_cast<uint16_t>(2 * b);
    }
    for (uint32_t row = 0; row < plane.height; ++row) {
      const int16_t* block =
          plane.blocks.get() + uint64_t{row} * plane.stride * 64;
      for (uint32_t column = 0; column < plane.width; ++column, block += 64) {
        bool beyond = false;
        if (narrow) {
          uint16_t any = 0;
          for (int k = 0; k < 64; ++k) {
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

ScanProblem ReadScan(const uint8_t* data, size_t start, size_t end,
                     const uint8_t* sos, size_t sos_size,
                     const JpegTables& tables,
                     ProgressiveCoefficients* coefficients) {
  ScanProblem problem;
  if (!(tables.sequential_huffman || tables.progressive_huffman) ||
      tables.width == 0 || tables.height == 0 || sos_size < 1) {
    return problem;
  }
  const int count = sos[0];
  if (count < 1 || count > 4 || sos_size < 1u + 2u * count + 3u) {
    return problem;
  }
  const int ss = sos[1 + 2 * count];
  const int se = sos[2 + 2 * count];
  const int high = sos[3 + 2 * count] >> 4;  // successive approximation
  const int low = sos[3 + 2 * count] & 15;
  ScanKind kind = ScanKind::kSequential;
  if (tables.sequential_huffman) {
    if (ss != 0 || se != 63 || high != 0 || low != 0) return problem;
  } else if (low > 13 || (high != 0 && high != low + 1)) {
    return problem;  // libjpeg refuses the scan
  } else if (ss == 0) {
    if (se != 0) return problem;
    kind = high == 0 ? ScanKind::kFirstDc : ScanKind::kRefineDc;
  } else {
    if (count != 1 || se < ss || se > 63) return problem;
    kind = high == 0 ? ScanKind::kFirstAc : ScanKind::kRefineAc;
  }
  if (coefficients != nullptr && !coefficients->started()) {
    coefficients = nullptr;
  }
  // Refinement scans need the coefficients so far.
  const bool refinement =
      kind == ScanKind::kRefineDc || kind == ScanKind::kRefineAc;
  if (refinement && coefficients == nullptr) return problem;
  const bool needs_dc = ss == 0;
  const bool needs_ac = se > 0;
  ScanComponent scan[4];
  int scan_components[4];
  int blocks_in_mcu = 0;
  int max_h = 1, max_v = 1;
  for (int i = 0; i < tables.components; ++i) {
    if (tables.component[i].h > max_h) max_h = tables.component[i].h;
    if (tables.component[i].v > max_v) max_v = tables.component[i].v;
  }
  const long scale = tables.precision > 8 ? 16 : 1;
  for (int i = 0; i < count; ++i) {
    const int id = sos[1 + 2 * i];
    const int dc = sos[2 + 2 * i] >> 4;
    const int ac = sos[2 + 2 * i] & 15;
    int found = -1;
    for (int c = 0; c < tables.components; ++c) {
      if (tables.component[c].id == id) found = c;
    }
    // A DC refinement reads no codes.
    if (found < 0 || dc > 3 || ac > 3 ||
        (needs_dc && high == 0 && !tables.dc[dc].defined) ||
        (needs_ac && !tables.ac[ac].defined)) {
      return problem;  // libjpeg tells what is wrong with the header
    }
    // libjpeg reads only the first scan header of a file whose scans we
    // read: what it would refuse in a later one is left to it too (a
    // component named twice, more than 10 blocks in an MCU).
    if (std::find(scan_components, scan_components + i, found) !=
        scan_components + i) {
      return problem;
    }
    blocks_in_mcu +=
        count == 1 ? 1 : tables.component[found].h * tables.component[found].v;
    if (blocks_in_mcu > 10) return problem;
    scan_components[i] = found;
    const JpegTables::Component& component = tables.component[found];
    ScanComponent& s = scan[i];
    s.dc = &tables.dc[dc];
    s.ac = &tables.ac[ac];
    s.h = count == 1 ? 1 : component.h;
    s.v = count == 1 ? 1 : component.v;
    s.index = found;
    s.predictor = 0;
    const bool quant = tables.quant_defined[component.quant];
    for (int k = 0; k < 64; ++k) {
      const long q = quant && tables.quant[component.quant][k]
                         ? tables.quant[component.quant][k]
                         : 0;
      // Without a quantisation table there is no bound to check.
      const long bound = (k == 0 ? 1024 : 2048) * scale;
      const int32_t limit =
          static_cast<int32_t>(q ? (bound + 2 * q) / q : 1L << 20);
      if (k == 0) {
        s.dc_bound = limit;
      } else {
        s.ac_bound[k] = limit;
      }
    }
  }

  uint64_t mcus_x, mcus_y;
  if (count == 1) {
    const JpegTables::Component& c = tables.component[scan[0].index];
    const uint64_t w = (uint64_t{tables.width} * c.h + max_h - 1) / max_h;
    const uint64_t h = (uint64_t{tables.height} * c.v + max_v - 1) / max_v;
    mcus_x = (w + 7) / 8;
    mcus_y = (h + 7) / 8;
  } else {
    mcus_x = (tables.width + 8u * max_h - 1) / (8u * max_h);
    mcus_y = (tables.height + 8u * max_v - 1) / (8u * max_v);
  }
  const uint64_t total = mcus_x * mcus_y;
  if (coefficients != nullptr &&
      !coefficients->BeginScan(scan_components, count, ss, se, high, low,
                               tables)) {
    // libjpeg complains; its reading gives the words.
    coefficients = nullptr;
    if (refinement) return problem;
  }
  BitReader reader(data, start, end);
  problem.read = true;
  int expected_restart = 0;
  auto fail = [&](uint64_t offset, std::string text) {
    if (refinement) return ScanProblem{};
    problem.found = true;
    problem.offset = offset;
    problem.text = std::move(text);
    return problem;
  };
  auto where = [&](uint64_t mcu) {
    return Printf("in block row %llu, column %llu",
                  static_cast<unsigned long long>(mcu / mcus_x),
                  static_cast<unsigned long long>(mcu % mcus_x));
  };
  const int dc_max_bits = scale > 1 ? 15 : 11;
  uint32_t end_of_bands = 0;  // blocks left of a progressive EOB run
  uint32_t interval_left = tables.restart_interval;  // blocks to its marker
  // One loop over the MCUs for each kind of scan, compiled on its own:
  // read_block(component, block row, block column) reads one block. False
  // when it found a problem (in failed).
  ScanProblem failed;
  auto read_mcus = [&](auto read_block) {
    uint64_t mcu_row = 0, mcu_column = 0;
    for (uint64_t mcu = 0; mcu < total; ++mcu) {
      if (mcu != 0 && ++mcu_column == mcus_x) {
        mcu_column = 0;
        ++mcu_row;
      }
      for (int i = 0; i < count; ++i) {
        ScanComponent& s = scan[i];
        for (int b = 0; b < s.h * s.v; ++b) {
          const BlockProblem block = read_block(s, mcu_row * s.v + b / s.h,
                                                mcu_column * s.h + b % s.h);
          if (block == BlockProblem::kNone) continue;
          if (block == BlockProblem::kEnded) {
            failed = fail(reader.position(),
                          "the scan data ends early, " + where(mcu) +
                              Printf(" of %llu rows",
                                     static_cast<unsigned long long>(mcus_y)));
            return false;
          }
          const char* what = "";
          switch (block) {
            case BlockProblem::kBadDcCode:
              what = "a DC code that no table has, ";
              break;
            case BlockProblem::kDcDrift:
              what = "the DC value drifts beyond what samples allow, ";
              break;
            case BlockProblem::kBadAcCode:
              what = "an AC code that no table has, ";
              break;
            case BlockProblem::kZeroRunPastEnd:
              what = "a zero run past the end of a block, ";
              break;
            case BlockProblem::kPastEnd:
              what = "coefficients past the end of a block, ";
              break;
            case BlockProblem::kBadCoefficient:
              what = "a coefficient beyond what samples allow, ";
              break;
            case BlockProblem::kNone:
            case BlockProblem::kEnded:
              break;
          }
          failed = fail(reader.byte_offset(), what + where(mcu));
          return false;
        }
      }
      if (tables.restart_interval == 0 || --interval_left != 0 ||
          mcu + 1 == total) {
        continue;
      }
      interval_left = tables.restart_interval;
      if (reader.hit_marker()) {
        failed =
            fail(reader.position(), "the scan data ends early, " + where(mcu));
        return false;
      }
      if (!reader.PaddingIsOnes()) {
        failed = fail(
            reader.byte_offset(),
            "the bits before a restart marker are not padding, " + where(mcu));
        return false;
      }
      reader.Align();
      // Where the interval's data ends: there its marker is due.
      const size_t marker_due = reader.byte_offset();
      const int marker = reader.TakeMarker();
      if (marker != 0xD0 + expected_restart) {
        failed =
            fail(marker_due,
                 Printf("restart marker %d is not where the interval of %u "
                        "blocks ends, ",
                        expected_restart, tables.restart_interval) +
                     where(mcu));
        return false;
      }
      expected_restart = (expected_restart + 1) & 7;
      for (int i = 0; i < count; ++i) scan[i].predictor = 0;
      end_of_bands = 0;
    }
    return true;
  };
  auto coefficient_block = [&](const ScanComponent& s, uint64_t row,
                               uint64_t column) {
    return coefficients != nullptr
               ? coefficients->Block(s.index, row, column)
               : ProgressiveCoefficients::BlockRef{nullptr, nullptr};
  };
  bool read = false;
  switch (kind) {
    case ScanKind::kSequential:
      read = read_mcus([&](ScanComponent& s, uint64_t, uint64_t) {
        return ReadBlock(reader, s, dc_max_bits);
      });
      break;
    case ScanKind::kFirstDc:
      read = read_mcus([&](ScanComponent& s, uint64_t row, uint64_t column) {
        return ReadFirstDc(reader, s, dc_max_bits, low,
                           coefficient_block(s, row, column).coefficients);
      });
      break;
    case ScanKind::kFirstAc:
      read = read_mcus([&](ScanComponent& s, uint64_t row, uint64_t column) {
        const ProgressiveCoefficients::BlockRef block =
            coefficient_block(s, row, column);
        return ReadFirstAc(reader, s, ss, se, low, &end_of_bands,
                           block.coefficients, block.nonzero);
      });
      break;
    case ScanKind::kRefineDc:
      read = read_mcus([&](ScanComponent& s, uint64_t row, uint64_t column) {
        return RefineDc(reader, low,
                        coefficient_block(s, row, column).coefficients);
      });
      break;
    case ScanKind::kRefineAc:
      read = read_mcus([&](ScanComponent& s, uint64_t row, uint64_t column) {
        const ProgressiveCoefficients::BlockRef block =
            coefficient_block(s, row, column);
        return RefineAc(reader, *s.ac, ss, se, low, &end_of_bands,
                        block.coefficients, block.nonzero);
      });
      break;
  }
  if (!read) return failed;
  if (reader.hit_marker()) {
    return fail(reader.position(),
                "the scan data ends early, in its last block");
  }
  if (!reader.PaddingIsOnes()) {
    return fail(reader.byte_offset(),
                "the bits after the last block are not padding");
  }
  reader.Align();
  const size_t left = reader.unread_bytes() + (end - reader.position());
  if (left != 0) {
    return fail(reader.byte_offset(),
                Printf("%zu bytes of scan data after its last block", left));
  }
  return problem;
}

}  // namespace image_check
