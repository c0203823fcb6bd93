// Our own reading of the entropy-coded data of sequential Huffman scans.
// libjpeg decodes on over damage as long as the codes look valid; reading
// every code ourselves tells where the data stops making sense: a code no
// table has, a run past the end of a block, a coefficient no samples can
// give, padding bits that are not ones, a restart interval that ends early
// or late.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_JPEG_SCAN_H_
#define QUORVEL_MODULES_IMAGE_CHECK_JPEG_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace image_check {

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

struct ScanProblem {
  // Whether the scan was read at all: only Huffman scans of up to four
  // components with their tables defined are, sequential ones and the
  // first scans of progressive frames (refinement scans are not).
  bool read = false;
  bool found = false;
  uint64_t offset = 0;
  std::string text;
};

// Reads the scan whose header (the SOS segment's body) is sos and whose
// entropy-coded data is data[start, end), end being the marker behind it.
ScanProblem ReadSequentialScan(const uint8_t* data, size_t start, size_t end,
                               const uint8_t* sos, size_t sos_size,
                               const JpegTables& tables);

}  // namespace image_check

#endif  // QUORVEL_MODULES_IMAGE_CHECK_JPEG_SCAN_H_
