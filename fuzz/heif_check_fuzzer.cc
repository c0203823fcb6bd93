// libFuzzer entry for the HeifCheck checks of our own: the file type and the
// walk of the top-level boxes. Any bytes must give a result without a
// crash, a hang or a sanitizer report, every finding a text, and boxes that
// lie within the bytes in order. The decoding is libheif's and its
// decoders' (fuzzed by their own projects; libheif 1.15 leaves a few bytes
// of dav1d's behind on some damaged AV1 data, which a leak check stops on).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "heif_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<heif_check::Finding> findings;
  const std::vector<heif_check::Box> boxes =
      heif_check::WalkBoxes(data, size, &findings);
  uint64_t end = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    QV_FUZZ_CHECK(boxes[i].offset == end);
    QV_FUZZ_CHECK(boxes[i].size >= 8);
    // Only the last box may run past the end of the bytes (a cut file).
    if (i + 1 < boxes.size())
      QV_FUZZ_CHECK(boxes[i].offset + boxes[i].size <= size);
    end = boxes[i].offset + boxes[i].size;
  }
  for (const heif_check::Finding& finding : findings) {
    QV_FUZZ_CHECK(!finding.text.empty());
  }
  const std::string kind = heif_check::KindOf(data, size);
  QV_FUZZ_CHECK(kind.empty() || kind == "HEIC" || kind == "AVIF" ||
                kind == "HEIF");
  return 0;
}
