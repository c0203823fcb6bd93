/*
 * Gives tests line-wise file reading, fixture module paths, file-information records, and a guard
 * that redirects the process-wide trace path and puts the former one back.
 */
#include "support/test_support.h"

#include <filesystem>
#include <sstream>

#include "common/file_time.h"
#include "platform/platform.h"

namespace qv::testing {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    // ReadFile keeps the bytes as stored, so a CRLF line still carries its CR here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string FixtureDir(const std::string& subdir) {
  // Resolved against the current folder, so the test program must start beside fixtures.
  return fs::absolute(fs::path("fixtures") / subdir).make_preferred().string();
}

std::string ModuleFile(const std::string& name) {
  return name + QV_TEST_MODULE_SUFFIX;
}

_TO_FILE_INFORMATION FileInfo(uint32_t size_low, uint64_t write_time) {
  _TO_FILE_INFORMATION info{};
  info.dwFileAttributes = 0x80;
  info.nFileSizeLow = size_low;
  info.ftLastWriteTime = TicksToFileTime(write_time);
  return info;
}

ScopedTraceFile::ScopedTraceFile(const std::string& path)
    : previous_(platform::TraceFilePath()) {
  // previous_ was read in the initialiser list, before this switch.
  platform::SetTraceFilePathForTesting(path);
}

ScopedTraceFile::~ScopedTraceFile() {
  platform::SetTraceFilePathForTesting(previous_);
}

}  // namespace qv::testing
