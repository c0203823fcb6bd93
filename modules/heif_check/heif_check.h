// The checks of HeifCheck, free of the checker's interfaces so that tests
// and fuzzing can run them on a buffer directly.
#ifndef QUORVEL_MODULES_HEIF_CHECK_HEIF_CHECK_H_
#define QUORVEL_MODULES_HEIF_CHECK_HEIF_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace heif_check {

struct Settings {
  // Findings reported one by one; the rest are summed up per level.
  size_t max_findings = 30;
};

// A warning or an error; the kit's notes are not used.
using Finding = quorvel::Finding;

struct CheckResult {
  // "HEIC", "AVIF" or "HEIF" (another coding in the same container); ""
  // when the bytes are none of them.
  std::string kind;
  // "4032 x 3024" of the primary image; "" when it was not read.
  std::string size;
  // The images decoded: top-level ones, their thumbnails, depth and other
  // auxiliary images (alpha is decoded with its image).
  size_t images = 0;
  std::vector<Finding> findings;
};

// One top-level box of the file.
struct Box {
  std::string type;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The kind the file type box announces: "HEIC", "AVIF", "HEIF", or "".
std::string KindOf(const unsigned char* data, size_t length);

// Walks the top-level boxes: each one's extent within the file, the file
// type box first and a meta box present; bytes after the last box are
// zeros of padding (a warning) or trailing data (a warning). A box that
// runs past the end is an error: the file is cut short.
std::vector<Box> WalkBoxes(const unsigned char* data, size_t length,
                           std::vector<Finding>* findings);

// Walks the boxes, then reads the file with libheif and decodes every
// top-level image, its thumbnails, and its depth and auxiliary images.
CheckResult CheckHeif(const unsigned char* data, size_t length,
                      const Settings& settings);

}  // namespace heif_check

#endif  // QUORVEL_MODULES_HEIF_CHECK_HEIF_CHECK_H_
