// What the archive checks report: a level and a text in the report's words,
// which names the byte of the archive it is about where one is known.
#ifndef QUORVEL_MODULES_ARCHIVE_CHECK_FINDINGS_H_
#define QUORVEL_MODULES_ARCHIVE_CHECK_FINDINGS_H_

#include <vector>

#include "quorvel_module_kit.h"

namespace archive_check {

using Finding = quorvel::Finding;

using Findings = std::vector<Finding>;

inline bool HasLevel(const Findings& findings, Finding::Level level) {
  for (const Finding& finding : findings) {
    if (finding.level == level) return true;
  }
  return false;
}

}  // namespace archive_check

#endif  // QUORVEL_MODULES_ARCHIVE_CHECK_FINDINGS_H_
