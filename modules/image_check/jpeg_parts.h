// The parts of the JPEG check beside its walk over the markers: the frame
// header in words, and the decode by libjpeg with the coefficients no real
// samples give.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_JPEG_PARTS_H_
#define QUORVEL_MODULES_IMAGE_CHECK_JPEG_PARTS_H_

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "check_support.h"

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jerror.h>
#include <jpeglib.h>
// clang-format on

namespace image_check::jpeg_parts {

// A Huffman-coded frame spends at least one bit on every 8x8 block, so no
// such file holds more pixels than this per byte.
constexpr uint64_t kMaxPixelsPerByte = 512;

constexpr int kMaxMessages = 16;

// How deep images inside images (the MPF index) are followed.
constexpr int kMaxNesting = 1;

struct Frame {
  bool seen = false;
  int marker = 0;
  int precision = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
  int h0 = 1, v0 = 1;  // sampling of the first component
  int h1 = 1, v1 = 1;  // and of the second
};

void DescribeFrame(const Frame& frame, Findings* findings);

bool IsFrameMarker(int marker);

// libjpeg's errors and warnings, kept in plain arrays: the callbacks run
// inside libjpeg and end in a longjmp.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  const uint8_t* data;
  size_t length;
  char error[JMSG_LENGTH_MAX];
  uint64_t error_offset;
  bool stopped_by_us;
  int message_count;
  char messages[kMaxMessages][JMSG_LENGTH_MAX];
  uint64_t message_offsets[kMaxMessages];
  int message_codes[kMaxMessages];
  Reporter* reporter;
  jpeg_progress_mgr progress;
  // The first coefficient no intact file holds (component -1: none).
  int impossible_component;
  uint32_t impossible_x, impossible_y;
  long impossible_value;
  bool impossible_dc;
};

enum class DecodeStatus { kDone, kError, kNoMemory };

// Decodes the bytes with libjpeg. Nothing with a destructor lives in this
// frame: libjpeg's errors longjmp back into it.
DecodeStatus DecodeWithLibjpeg(const uint8_t* data, size_t length,
                               const Limits& limits, bool arithmetic,
                               bool headers_only, JpegErrors* errors,
                               bool* too_large);

}  // namespace image_check::jpeg_parts

#endif  // QUORVEL_MODULES_IMAGE_CHECK_JPEG_PARTS_H_
