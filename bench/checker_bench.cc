// The checker's own cost per file. Each QVTestFileEx/QVTestFile call below
// goes to one module that does nothing, under 1, 10 or 100 configured
// patterns of which exactly one matches. Side by side the same run measures
// what the call cannot avoid: the trace lines it writes (one per file, one
// per pattern tried, one per match, one per module called), each opening,
// appending to and closing the trace file, and for QVTestFile the opening
// and mapping of the file. At the end the ratio of each checker call to its
// unavoidable part is printed; 1.20 means the checker adds 20%.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/platform.h"
#include "quorvel.h"
#include "report/trace_log.h"

namespace {

constexpr char kFileName[] = "file.dat";

// The folder of the configuration, the file under test and the trace file,
// removed at exit.
qv::testing::ScratchDir& scratch() {
  static qv::testing::ScratchDir instance;
  return instance;
}

// Patterns "*.p0" ... and "*.dat" last: only that one matches kFileName.
std::vector<std::string> Patterns(int count) {
  std::vector<std::string> patterns;
  for (int i = 0; i + 1 < count; ++i) {
    patterns.push_back("*.p" + std::to_string(i));
  }
  patterns.push_back("*.dat");
  return patterns;
}

using quorvel_bench::CheckerPtr;

CheckerPtr MakeChecker(int pattern_count) {
  std::string list;
  for (const std::string& pattern : Patterns(pattern_count)) {
    list += pattern + " ";
  }
  CheckerPtr checker = quorvel_bench::CheckerFromConfig(
      std::string("[Quorvel]\nModPath=") + QV_BENCH_MODULE_DIR +
      "\n[Quorvel.Modules]\n" + QV_BENCH_MODULE_FILE + "=" + list + "\n");
  if (!checker) {
    std::fprintf(stderr, "QVCreate failed: %s\n", QVGetLastError());
    std::exit(1);
  }
  QVSetOutputFile(checker.get(), scratch().File("report.txt").c_str(), 0);
  return checker;
}

// The lines a test call of `name` writes to the trace, as it writes them.
std::vector<std::string> TraceLines(const std::string& name,
                                    int pattern_count) {
  std::vector<std::string> lines = {"Testing " + name + "\n"};
  const std::vector<std::string> patterns = Patterns(pattern_count);
  for (const std::string& pattern : patterns) {
    lines.push_back("   Try match " + pattern + "\n");
  }
  lines.push_back("      Matching " + patterns.back() + "\n");
  lines.push_back(std::string("      Testing with ") + QV_BENCH_MODULE_FILE +
                  "\n");
  return lines;
}

// A fresh, empty trace file for each benchmark, so none pays for another's.
void FreshTrace() {
  const std::string trace = scratch().File("trace.txt");
  std::remove(trace.c_str());
  qv::platform::SetTraceFilePathForTesting(trace);
}

const std::string& SmallFile() {
  static const std::string path = [] {
    const std::string file = scratch().File(kFileName);
    qv::testing::WriteFile(file, "twenty bytes of data");
    return file;
  }();
  return path;
}

void BM_TestFileEx(benchmark::State& state) {
  FreshTrace();
  CheckerPtr checker = MakeChecker(static_cast<int>(state.range(0)));
  static const unsigned char kData[] = "twenty bytes of data";
  _TO_FILE_INFORMATION info{};
  info.nFileSizeLow = sizeof kData - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        QVTestFileEx(checker.get(), kFileName, kData, sizeof kData - 1, &info));
  }
}

void BM_TraceLinesOnly(benchmark::State& state) {
  FreshTrace();
  const std::vector<std::string> lines =
      TraceLines(kFileName, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& line : lines) {
      qv::platform::AppendToTraceFile(qv::platform::TraceFilePath(),
                                      line.c_str(), qv::kTraceRotationBytes);
    }
  }
}

void BM_TestFile(benchmark::State& state) {
  FreshTrace();
  CheckerPtr checker = MakeChecker(static_cast<int>(state.range(0)));
  const std::string& file = SmallFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(QVTestFile(checker.get(), file.c_str()));
  }
}

void BM_TraceLinesAndMapping(benchmark::State& state) {
  FreshTrace();
  const std::string& file = SmallFile();
  const std::vector<std::string> lines =
      TraceLines(file, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qv::platform::MappedFile mapping;
    benchmark::DoNotOptimize(mapping.Open(file.c_str()));
    for (const std::string& line : lines) {
      qv::platform::AppendToTraceFile(qv::platform::TraceFilePath(),
                                      line.c_str(), qv::kTraceRotationBytes);
    }
    mapping.Close();
  }
}

BENCHMARK(BM_TestFileEx)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_TraceLinesOnly)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_TestFile)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_TraceLinesAndMapping)->Arg(1)->Arg(10)->Arg(100);

// The console report, then the ratio of each checker call to its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.count(name)) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
  }

  void PrintRatios() const {
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_TestFileEx", "BM_TraceLinesOnly"},
        {"BM_TestFile", "BM_TraceLinesAndMapping"},
    };
    std::printf("\nChecker cost over its trace writes (and mapping):\n");
    for (const auto& [checker, baseline] : pairs) {
      for (const char* patterns : {"1", "10", "100"}) {
        const auto call = times_.find(std::string(checker) + "/" + patterns);
        const auto base = times_.find(std::string(baseline) + "/" + patterns);
        if (call == times_.end() || base == times_.end()) continue;
        std::printf("  %-13s %3s patterns: ratio %.3f (overhead %+.1f%%)\n",
                    checker + 3, patterns, call->second / base->second,
                    (call->second / base->second - 1.0) * 100.0);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
