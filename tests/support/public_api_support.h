// Helpers built on nothing but the public header and the standard library,
// so that the unit tests, the host linked to the shared library and the
// benchmarks share them: a scratch folder, whole-file writes and reads, a
// checker handle that deletes itself, and a report writer that records.
#ifndef QUORVEL_TESTS_SUPPORT_PUBLIC_API_SUPPORT_H_
#define QUORVEL_TESTS_SUPPORT_PUBLIC_API_SUPPORT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorvel.h"

namespace qv::testing {

// A fresh folder under the system's temporary folder, removed again with
// everything in it. The name is taken only once it is created afresh, so that
// programs started at the same moment (ctest -j) never share one.
class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<unsigned> counter{0};
    const auto stamp =
        std::chrono::steady_clock::now().time_since_epoch().count();
    do {
      path_ = std::filesystem::temp_directory_path() /
              ("quorvel-scratch-" + std::to_string(stamp) + "-" +
               std::to_string(counter++));
    } while (!std::filesystem::create_directory(path_));
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The native path text of name inside the folder.
  std::string File(const std::string& name) const {
    return (path_ / std::filesystem::path(name)).make_preferred().string();
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << contents;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Deletes a checker when it goes out of scope.
struct CheckerDeleter {
  void operator()(void* checker) const { QVDelete(checker); }
};
using CheckerPtr = std::unique_ptr<void, CheckerDeleter>;

// A report line as a TOLogWriter receives it.
using Line = std::pair<int32_t, std::string>;

// Keeps every line the checker writes and answers each with result.
class RecordingWriter final : public TOLogWriter {
 public:
  explicit RecordingWriter(int32_t result = 1) : result_(result) {}
  int32_t Write(int32_t kind, const char* text) override {
    lines.emplace_back(kind, text);
    return result_;
  }
  std::vector<Line> lines;

 private:
  int32_t result_;
};

}  // namespace qv::testing

#endif  // QUORVEL_TESTS_SUPPORT_PUBLIC_API_SUPPORT_H_
