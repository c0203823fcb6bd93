// The checks of SvgCheck, free of the checker's interfaces so that tests
// and fuzzing can run them on a buffer directly.
#ifndef QUORVEL_MODULES_SVG_CHECK_SVG_CHECK_H_
#define QUORVEL_MODULES_SVG_CHECK_SVG_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace svg_check {

struct Settings {
  // Findings reported one by one; the rest are summed up per level.
  size_t max_findings = 30;
};

// A warning or an error; the kit's notes are not used.
using Finding = quorvel::Finding;

struct CheckResult {
  // "SVG" or "SVGZ"; "" when the bytes are neither.
  std::string kind;
  // "48 x 48 px", as librsvg sizes the drawing; "" when it was not drawn.
  std::string size;
  // The drawing went through librsvg once, whole.
  bool drawn = false;
  std::vector<Finding> findings;
};

// What an SVGZ may inflate to: far more than any drawing, far less than a
// decompression bomb asks for.
constexpr uint64_t kMaxInflatedBytes = uint64_t{256} << 20;

// "SVGZ" for a gzip stream whose first inflated bytes read as an SVG
// document, "SVG" for such a document as it is, "" for anything else.
std::string KindOf(const unsigned char* data, size_t length);

// Inflates an SVGZ within kMaxInflatedBytes, reads the XML with libxml2
// (nothing fetched, entities bounded), and when it is well-formed with an
// <svg> root, draws it once with librsvg, which loads no file or address
// outside the bytes handed over.
CheckResult CheckSvg(const unsigned char* data, size_t length,
                     const Settings& settings);

}  // namespace svg_check

#endif  // QUORVEL_MODULES_SVG_CHECK_SVG_CHECK_H_
