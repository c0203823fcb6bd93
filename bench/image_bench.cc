// Cost of ImageCheck's checking code per file: CheckImage called directly on
// the bytes, the module's shell and the checker left out.
//
//   image_bench [benchmark flags] [FILE...]
//
// Without files it measures the JPEG images of the source tree. Each
// benchmark's "problems" counter is 1 when the file had an error or a
// warning, so that a comparison can tell that the same damage was seen.
// With Google Benchmark built on libpfm, --benchmark_perf_counters=
// INSTRUCTIONS adds the instructions per check.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "image_checks.h"
#include "support/public_api_support.h"

namespace {

void CheckCode(benchmark::State& state, const std::string& bytes) {
  const image_check::Limits limits;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  bool problems = false;
  for (auto _ : state) {
    const image_check::Findings findings =
        image_check::CheckImage(data, bytes.size(), limits);
    problems = findings.HasErrors() || findings.HasWarnings();
    benchmark::DoNotOptimize(problems);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * bytes.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["problems"] = problems ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) {
    for (const auto& entry :
         std::filesystem::directory_iterator(QV_IMAGE_DIR "/jpeg")) {
      files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
  }
  for (const std::string& path : files) {
    const std::string bytes = qv::testing::ReadFile(path);
    const std::string name = std::filesystem::path(path).filename().string();
    benchmark::RegisterBenchmark(("ImageCheck/" + name).c_str(), CheckCode,
                                 bytes);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
