#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/file_time.h"
#include "platform/platform.h"

namespace qv::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const auto stamp =
      std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("quorvel-test-" + std::to_string(stamp) + "-" +
           std::to_string(counter++));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::File(const std::string& name) const {
  return (path_ / fs::path(name)).make_preferred().string();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string FixtureDir(const std::string& subdir) {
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
  platform::SetTraceFilePathForTesting(path);
}

ScopedTraceFile::~ScopedTraceFile() {
  platform::SetTraceFilePathForTesting(previous_);
}

}  // namespace qv::testing
