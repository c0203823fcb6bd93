// What the benchmarks share: a checker set up from a configuration text.
#ifndef QUORVEL_BENCH_BENCH_SUPPORT_H_
#define QUORVEL_BENCH_BENCH_SUPPORT_H_

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "quorvel.h"

namespace quorvel_bench {

struct CheckerDeleter {
  void operator()(void* checker) const { QVDelete(checker); }
};
using CheckerPtr = std::unique_ptr<void, CheckerDeleter>;

// A checker set up from the configuration text, which lives in a temporary
// file for the moment of set-up; null when set-up fails, and then
// QVGetLastError() says why.
inline CheckerPtr CheckerFromConfig(const std::string& text) {
  const std::filesystem::path ini =
      std::filesystem::temp_directory_path() /
      ("quorvel-bench-" +
       std::to_string(
           std::chrono::steady_clock::now().time_since_epoch().count()) +
       ".ini");
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
  CheckerPtr checker(QVCreate(ini.string().c_str()));
  std::error_code ignored;
  std::filesystem::remove(ini, ignored);
  return checker;
}

}  // namespace quorvel_bench

#endif  // QUORVEL_BENCH_BENCH_SUPPORT_H_
