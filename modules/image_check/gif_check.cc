#include "check_support.h"
#include "image_checks.h"

namespace image_check {

// Replaced by the real checker in the next commits; until then a file of
// this format is reported as not tested rather than as clean.
Findings CheckGif(const uint8_t*, size_t, const Limits& limits) {
  Findings findings;
  Reporter(&findings, limits).ResourceFailure(0, "(checker not built yet)");
  return findings;
}

void DescribeGif(const uint8_t*, size_t, Findings*) {}

}  // namespace image_check
