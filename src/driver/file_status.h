// What happened to the latest file a checker tested: the record of
// QVGetFileStatus and the module names of its "file.*" values.
#ifndef QUORVEL_DRIVER_FILE_STATUS_H_
#define QUORVEL_DRIVER_FILE_STATUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"

namespace qv {

struct FileStatus {
  int32_t outcome = QV_FILE_NONE;
  uint32_t open_error = 0;
  // Module names, one per module run, in the order of the runs.
  std::vector<std::string> passed;
  std::vector<std::string> with_problems;
  std::vector<std::string> failed;
  std::vector<std::string> not_called;
  uint32_t errors = 0;
  uint32_t warnings = 0;
  // A file that no pattern claims, tested by the module that recognised its
  // content: that module's name and its answer.
  std::string chosen_by_content;
  std::string content_type;

  // One module run with its result and whether it reported an error or a
  // warning.
  void AddRun(const std::string& module, int32_t result, bool error,
              bool warning) {
    if (result == 0) {
      passed.push_back(module);
    } else if (result == 1) {
      with_problems.push_back(module);
    } else {
      failed.push_back(module);
    }
    if (error) ++errors;
    if (warning) ++warnings;
  }

  QV_FILE_STATUS Record() const {
    QV_FILE_STATUS record{};
    record.struct_size = sizeof record;
    record.outcome = outcome;
    record.open_error = open_error;
    record.modules_passed = static_cast<uint32_t>(passed.size());
    record.modules_with_problems = static_cast<uint32_t>(with_problems.size());
    record.modules_failed = static_cast<uint32_t>(failed.size());
    record.modules_not_called = static_cast<uint32_t>(not_called.size());
    record.errors = errors;
    record.warnings = warnings;
    return record;
  }
};

}  // namespace qv

#endif  // QUORVEL_DRIVER_FILE_STATUS_H_
