#include "jpeg_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "check_support.h"
#include "jpeg_bits.h"

namespace image_check {

using jpeg_values::Extend;
using jpeg_values::Magnitude;

namespace {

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
