// Helpers shared by the tests: scratch folders, files, fixture modules and
// checkers made from a configuration text.
#ifndef QUORVEL_TESTS_SUPPORT_TEST_SUPPORT_H_
#define QUORVEL_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvel.h"

namespace qv::testing {

// A fresh folder under the system's temporary folder, removed again with
// everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The native path text of name inside the folder.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// The lines of a file without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

// Folder of the fixture modules built beside the test programs.
std::string FixtureDir(const std::string& subdir = "one");
// A module file name with the platform's extension ("Alpha" -> Alpha.so).
std::string ModuleFile(const std::string& name);

// A file-information record of the given size and times.
_TO_FILE_INFORMATION FileInfo(uint32_t size_low, uint64_t write_time = 0);

// Deletes a checker when it goes out of scope.
struct CheckerDeleter {
  void operator()(void* checker) const { QVDelete(checker); }
};
using CheckerPtr = std::unique_ptr<void, CheckerDeleter>;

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
