// libFuzzer entry for one of ImageCheck's format checkers, built once per
// format with QV_IMAGE_CHECK naming the checker (image_check::CheckPng, ...):
// any bytes must give findings without a crash, a hang, a leak or a sanitizer
// report, and identification must not fail either.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "image_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  image_check::Limits limits;
  limits.max_pixels = 1 << 22;
  limits.max_memory_bytes = 256 << 20;
  limits.time_budget_seconds = 5;
  const image_check::Findings findings = QV_IMAGE_CHECK(data, size, limits);
  // A check that did not end in a resource failure names what it found.
  for (const image_check::Finding& finding : findings.items) {
    QV_FUZZ_CHECK(!finding.text.empty());
    QV_FUZZ_CHECK(finding.offset <= size);
  }
  image_check::DescribeImage(data, size);
  return 0;
}
