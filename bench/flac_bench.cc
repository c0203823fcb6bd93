// FlacCheck throughput on the files of testdata/flac: the checks called
// directly, and the module driven by a real checker through QVTestFileEx.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "flac_stream_check.h"
#include "quorvel.h"

namespace {

namespace fs = std::filesystem;

// Times the FLAC checks over the same three files in two ways, called directly and through a
// checker configured with the module, so the difference shows what the checker adds. The files are
// read on first use and kept for the whole run. One timed pass covers the whole set, so the rates
// count all its bytes and files.
const std::vector<std::string>& TestFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> contents;
    for (const char* name : {"stereo16.flac", "mono24.flac", "no_md5.flac"}) {
      contents.push_back(qv::testing::ReadFile(
          (fs::path(QV_FLAC_TESTDATA_DIR) / name).string()));
    }
    return contents;
  }();
  return files;
}

int64_t TotalBytes() {
  int64_t total = 0;
  for (const std::string& file : TestFiles()) total += file.size();
  return total;
}

void BM_FlacCheckDirect(benchmark::State& state) {
  const flac_check::Settings settings;
  for (auto _ : state) {
    for (const std::string& file : TestFiles()) {
      benchmark::DoNotOptimize(flac_check::CheckFlacStream(
          reinterpret_cast<const unsigned char*>(file.data()), file.size(),
          settings));
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
  // Three files per pass: 10 passes count as 30 items.
  state.SetItemsProcessed(state.iterations() * TestFiles().size());
}
BENCHMARK(BM_FlacCheckDirect)->Unit(benchmark::kMillisecond);

// Swallows the report.
class NullWriter : public TOLogWriter {
 public:
  int32_t Write(int32_t, const char*) override { return 1; }
};

void BM_FlacCheckThroughChecker(benchmark::State& state) {
  // The pattern has to match the name "bench.flac" given to QVTestFileEx below, which is how the
  // module gets chosen.
  const quorvel_bench::CheckerPtr checker = quorvel_bench::CheckerFromConfig(
      std::string("[Quorvel]\nModPath = ") + QV_MODULE_DIR +
      "\n[Quorvel.Modules]\nFlacCheck.so = *.flac\n");
  if (!checker) {
    // SkipWithError does not leave the function, so the return is what keeps a null checker out of
    // the calls below.
    state.SkipWithError(QVGetLastError());
    return;
  }
  NullWriter writer;
  QVSetOutputWriter(checker.get(), &writer);
  QVSetFullTestMode(checker.get(), 1);
  _TO_FILE_INFORMATION info{};
  for (auto _ : state) {
    for (const std::string& file : TestFiles()) {
      // info is shared by all the files, so the size is set anew before each call.
      info.nFileSizeLow = static_cast<uint32_t>(file.size());
      QVTestFileEx(checker.get(), "bench.flac",
                   reinterpret_cast<const unsigned char*>(file.data()),
                   file.size(), &info);
    }
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes());
  state.SetItemsProcessed(state.iterations() * TestFiles().size());
}
BENCHMARK(BM_FlacCheckThroughChecker)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
