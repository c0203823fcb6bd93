// The checks of IconCheck, free of the checker's interfaces so that tests
// and fuzzing can run them on a buffer directly.
#ifndef QUORVEL_MODULES_ICON_CHECK_ICON_CHECK_H_
#define QUORVEL_MODULES_ICON_CHECK_ICON_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_module_kit.h"

namespace icon_check {

struct Settings {
  // Findings reported one by one; the rest are summed up per level.
  size_t max_findings = 30;
};

// A warning or an error; the kit's notes are not used.
using Finding = quorvel::Finding;

struct CheckResult {
  // "ICO" or "CUR"; "" when the bytes are neither.
  std::string kind;
  size_t images = 0;
  // "16x16, 32x32, 256x256 (PNG)".
  std::string sizes;
  std::vector<Finding> findings;
};

// "ICO", "CUR" or "" by the directory's header.
std::string KindOf(const unsigned char* data, size_t length);

// The header's six bytes are common in other files too: identification
// also wants the first directory entry, with its reserved byte 0 and its
// image behind the directory.
bool LooksLikeIcon(const unsigned char* data, size_t length);

// Walks the directory, checks that each image lies inside the file, decodes
// each PNG image with ImageCheck's PNG checker and checks each bitmap's
// header against the bytes the directory gives it.
CheckResult CheckIcon(const unsigned char* data, size_t length,
                      const Settings& settings);

}  // namespace icon_check

#endif  // QUORVEL_MODULES_ICON_CHECK_ICON_CHECK_H_
