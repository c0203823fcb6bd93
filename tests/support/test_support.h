// Helpers shared by the tests: scratch folders and files (from
// public_api_support.h), fixture modules, file-information records and the
// trace log.
#ifndef QUORVEL_TESTS_SUPPORT_TEST_SUPPORT_H_
#define QUORVEL_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/public_api_support.h"

namespace qv::testing {

// The lines of a file without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

// Folder of the fixture modules built beside the test programs.
std::string FixtureDir(const std::string& subdir = "one");
// A module file name with the platform's extension ("Alpha" -> Alpha.so).
std::string ModuleFile(const std::string& name);

// A file-information record of the given size and times.
_TO_FILE_INFORMATION FileInfo(uint32_t size_low, uint64_t write_time = 0);

// Points the trace log at a file of its own while it lives.
class ScopedTraceFile {
 public:
  explicit ScopedTraceFile(const std::string& path);
  ~ScopedTraceFile();

 private:
  std::string previous_;
};

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_SUPPORT_TEST_SUPPORT_H_
