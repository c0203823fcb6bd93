// Throughput of MediaCheck: its checking code called directly, and the
// whole checker (QVTestFileEx with the built module) on the same bytes.
//
//   quorvel_modules_bench [benchmark flags] [FILE...]
//
// Without files it measures the test media of the source tree. Each
// benchmark's "problems" counter is 1 when the file was reported with
// problems, so that a comparison can tell which damage was seen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "media_check.h"
#include "quorvel.h"

namespace {

void SetRates(benchmark::State& state, size_t size) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void CheckCode(benchmark::State& state, const std::string& bytes,
               bool partial) {
  const media_check::Settings settings;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int result = 0;
  for (auto _ : state) {
    result =
        media_check::TestMedia(data, bytes.size(), partial, settings, nullptr);
    benchmark::DoNotOptimize(result);
  }
  SetRates(state, bytes.size());
  state.counters["problems"] = result == 0 ? 0 : 1;
}

// A checker with MediaCheck for every name, reporting nowhere.
quorvel_bench::CheckerPtr MakeChecker() {
  return quorvel_bench::CheckerFromConfig(
      "[Quorvel]\nModPath=" QV_MEDIA_MODULE_DIR
      "\n[Quorvel.Modules]\nMediaCheck.so = *\n");
}

void WholeChecker(benchmark::State& state, const std::string& name,
                  const std::string& bytes) {
  auto checker = MakeChecker();
  if (checker == nullptr) {
    state.SkipWithError(QVGetLastError());
    return;
  }
  QVSetFullTestMode(checker.get(), 1);
  _TO_FILE_INFORMATION info = {};
  info.nFileSizeLow = static_cast<uint32_t>(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (auto _ : state) {
    QVTestFileEx(checker.get(), name.c_str(), data, bytes.size(), &info);
  }
  SetRates(state, bytes.size());
  state.counters["problems"] =
      QVGetLastErrorCount(checker.get()) + QVGetLastWarningCount(checker.get())
          ? 1
          : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    for (const auto& entry :
         std::filesystem::directory_iterator(QV_MEDIA_DIR)) {
      files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
  }
  for (const std::string& path : files) {
    const std::string bytes = qv::testing::ReadFile(path);
    const std::string name = std::filesystem::path(path).filename().string();
    benchmark::RegisterBenchmark(("MediaCheck/full/" + name).c_str(), CheckCode,
                                 bytes, false);
    benchmark::RegisterBenchmark(("MediaCheck/partial/" + name).c_str(),
                                 CheckCode, bytes, true);
    benchmark::RegisterBenchmark(("Checker/full/" + name).c_str(), WholeChecker,
                                 name, bytes);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
