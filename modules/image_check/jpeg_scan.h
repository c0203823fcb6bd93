// Our own reading of the entropy-coded data of Huffman scans.
// libjpeg decodes on over damage as long as the codes look valid; reading
// every code ourselves tells where the data stops making sense: a code no
// table has, a run past the end of a block, a coefficient no samples can
// give, padding bits that are not ones, a restart interval that ends early
// or late.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_JPEG_SCAN_H_
#define QUORVEL_MODULES_IMAGE_CHECK_JPEG_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace image_check {

// The values of JPEG's entropy coding (F.12 of the standard): a coefficient
// from its bits and their count, and its size.
namespace jpeg_values {

inline int32_t Extend(int32_t value, int bits) {
  return bits == 0 || value >= (1 << (bits - 1)) ? value
                                                 : value - (1 << bits) + 1;
}

inline int32_t Magnitude(int32_t value) { return value < 0 ? -value : value; }

}  // namespace jpeg_values

// What the markers before a scan defined.
struct JpegTables {
  static constexpr int kLookupBits = 9;
  struct Huffman {
    bool defined = false;
    // The JPEG decoding procedure's tables: per code length 1..16 the
    // largest code (-1: none), the first code and where its values start.
    int32_t max_code[18];
    int32_t min_code[17];
    int32_t value_start[17];
    uint8_t values[256];
    // For codes of up to kLookupBits bits, indexed by the next bits: the
    // code's length << 8 | its value; 0 for a longer code.
    uint16_t lookup[1 << kLookupBits];
    // For AC codes whose code and extra bits together fit kLookupBits, all
    // that checking the coefficient needs in one load: its magnitude << 16 |
    // run << 8 | bits taken; kNoShortCoefficient otherwise.
    static constexpr uint32_t kNoShortCoefficient = 64 << 8;
    uint32_t coefficient[1 << kLookupBits];
  };
  Huffman dc[4];
  Huffman ac[4];
  uint16_t quant[4][64] = {};
  bool quant_defined[4] = {};
  uint32_t restart_interval = 0;

  // The frame.
  bool sequential_huffman = false;   // SOF0 or SOF1
  bool progressive_huffman = false;  // SOF2
  int precision = 8;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  struct Component {
    int id = 0;
    int h = 1;
    int v = 1;
    int quant = 0;
  } component[4];
};

// The segments' contents; false when malformed.
bool ReadHuffmanTables(const uint8_t* body, size_t size, JpegTables* tables);
bool ReadQuantTables(const uint8_t* body, size_t size, JpegTables* tables);
bool ReadFrameComponents(const uint8_t* body, size_t size, int marker,
                         JpegTables* tables);

// The coefficients of a progressive frame, built up scan by scan as
// libjpeg builds them (zig-zag order), so that its decoding of the same
// scans can be spared: what is checked on them at the end is what is
// checked on libjpeg's.
class ProgressiveCoefficients {
 public:
  // Sizes the blocks for the frame of `tables`; false when they would take
  // more than max_bytes.
  bool Start(const JpegTables& tables, uint64_t max_bytes);
  bool started() const { return started_; }
  // Takes the bands of a scan of `count` frame components: false (and so
  // from then on) when they come in an order libjpeg calls an inconsistent
  // progression, or a component has no quantisation table at its first
  // scan (libjpeg refuses it).
  bool BeginScan(const int* components, int count, int first, int last,
                 int high, int low, const JpegTables& tables);
  bool consistent() const { return consistent_; }
  // Block (row, column) of a frame component, partial MCUs included: its
  // 64 coefficients and which of its AC coefficients are not zero.
  struct BlockRef {
    int16_t* coefficients;
    uint64_t* nonzero;
  };
  BlockRef Block(int component, uint64_t row, uint64_t column) {
    Plane& plane = plane_[component];
    const uint64_t index = row * plane.stride + column;
    return {plane.blocks.get() + index * 64, plane.nonzero.get() + index};
  }
  // Whether every coefficient of every block inside the picture is within
  // what samples allow, with the quantisation table each component had at
  // its first scan.
  bool WithinBounds() const;

 private:
  struct Plane {
    // From calloc: large blocks come zeroed from the system, unfilled.
    struct Free {
      void operator()(void* memory) const { std::free(memory); }
    };
    std::unique_ptr<int16_t[], Free> blocks;    // 64 per block
    std::unique_ptr<uint64_t[], Free> nonzero;  // bit k: coefficient k is not 0
    uint32_t width = 0;                         // blocks inside the picture
    uint32_t height = 0;
    uint32_t stride = 0;  // blocks per row, with those of partial MCUs
    bool latched = false;
    uint16_t quant[64] = {};
    int8_t bits[64] = {};  // successive approximation so far (-1: none yet)
  };
  bool started_ = false;
  bool consistent_ = true;
  int components_ = 0;
  int precision_ = 8;
  Plane plane_[4];
};

struct ScanProblem {
  // Whether the scan was read at all (Huffman scans of up to four
  // components with their tables defined), and read to its end: a
  // refinement scan our reading trips on is left to libjpeg, unread.
  bool read = false;
  bool found = false;
  uint64_t offset = 0;
  std::string text;
};

// Reads the scan whose header (the SOS segment's body) is sos and whose
// entropy-coded data is data[start, end), end being the marker behind it.
// The scans of a progressive frame are read into `coefficients` (started),
// refinement scans only so; without it only their first scans are read.
ScanProblem ReadScan(const uint8_t* data, size_t start, size_t end,
                     const uint8_t* sos, size_t sos_size,
                     const JpegTables& tables,
                     ProgressiveCoefficients* coefficients);

}  // namespace image_check

#endif  // QUORVEL_MODULES_IMAGE_CHECK_JPEG_SCAN_H_
