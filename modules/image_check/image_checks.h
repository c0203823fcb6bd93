// The format checkers of ImageCheck: pure functions of the bytes of one
// image, free of the checker's interfaces, so that the module, the tests,
// the fuzz targets and other modules (a PDF's DCT streams are JPEG data)
// can run them on a buffer directly.
//
// Every checker reads only from the bytes it is given, prints nothing and
// never ends the process; what a library says is quoted in a finding's text
// after our own words.
#ifndef QUORVEL_MODULES_IMAGE_CHECK_IMAGE_CHECKS_H_
#define QUORVEL_MODULES_IMAGE_CHECK_IMAGE_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace image_check {

// Bounds that keep a hostile file from taking the machine. The checkers
// also bound every allocation by what the file's size can hold.
struct Limits {
  // Pixels of one frame or page that a checker decodes.
  uint64_t max_pixels = uint64_t{1} << 28;
  // Bytes a decoder may hold at once (coefficient buffers, frame canvases).
  uint64_t max_memory_bytes = uint64_t{1} << 30;
  // Seconds one check may take; past it the check stops with an error.
  double time_budget_seconds = 60;
};

// Every finding of the image checks has the byte of the checked bytes it
// is about; its text is one line in our own words, without the offset.
using Finding = quorvel::Finding;

struct Findings {
  std::vector<Finding> items;
  // "PNG, 640x480, 8-bit RGBA" (", 12 frames" when animated; "" when the
  // bytes are not of the checker's format at all).
  std::string type_text;
  // "640x480": the size of the (first) image.
  std::string size_text;
  // The format's details: "8-bit RGBA, interlaced", "progressive, 4:2:0".
  std::string detail_text;
  // The check could not be done (memory); the findings are incomplete.
  bool resource_failure = false;

  bool HasErrors() const;
  bool HasWarnings() const;
};

Findings CheckPng(const uint8_t* data, size_t length, const Limits& limits);
Findings CheckJpeg(const uint8_t* data, size_t length, const Limits& limits);
Findings CheckGif(const uint8_t* data, size_t length, const Limits& limits);
Findings CheckWebp(const uint8_t* data, size_t length, const Limits& limits);
Findings CheckTiff(const uint8_t* data, size_t length, const Limits& limits);
Findings CheckBmp(const uint8_t* data, size_t length, const Limits& limits);

enum class Format { kUnknown, kPng, kJpeg, kGif, kWebp, kTiff, kBmp };

// The format whose signature starts the bytes.
Format SniffFormat(const uint8_t* data, size_t length);
// "PNG", "JPEG", ...; "" for kUnknown.
const char* FormatName(Format format);
// The checker of the format the bytes start with; for unknown bytes a
// single error finding.
Findings CheckImage(const uint8_t* data, size_t length, const Limits& limits);

// Reads only the headers of the format the bytes start with and fills the
// type, size and detail texts (items stay empty); for identification.
Findings DescribeImage(const uint8_t* data, size_t length);

}  // namespace image_check

#endif  // QUORVEL_MODULES_IMAGE_CHECK_IMAGE_CHECKS_H_
