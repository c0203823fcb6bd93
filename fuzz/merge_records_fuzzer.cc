// quorvel merge's reading of the shards' JSON lines reports: up to three
// fuzzed reports read, checked to be one run, put in order and summed up.
// Whatever the bytes, no exception escapes, and a set of reports that
// passes the checks merges, every file once and in the list's order.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/merge_records.h"
#include "cluster/shared_paths.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel_cli::ShardReport;
  qv::fuzz::FieldReader reader(data, size);
  std::vector<std::string> texts;
  std::vector<std::string> sources;
  for (int i = 0; i < 3; ++i) {
    const std::string text = reader.Next();
    if (text.empty() && i > 0) break;
    texts.push_back(text);
    sources.push_back("r" + std::to_string(i + 1));
  }
  const auto streams = [&](std::vector<std::istringstream>* ins) {
    std::vector<std::istream*> pointers;
    for (const std::string& text : texts) ins->emplace_back(text);
    for (std::istringstream& in : *ins) pointers.push_back(&in);
    return pointers;
  };
  std::string problem;
  const std::unique_ptr<quorvel_cli::DiskPathLedger> ledger =
      quorvel_cli::DiskPathLedger::Open(&problem);
  QV_FUZZ_CHECK(ledger != nullptr);
  std::vector<std::istringstream> checked_ins;
  std::vector<ShardReport> reports;
  const std::vector<std::string> problems = quorvel_cli::CheckShardReports(
      streams(&checked_ins), sources, ledger.get(), &reports);
  QV_FUZZ_CHECK(reports.size() == texts.size());
  for (size_t i = 0; i < reports.size(); ++i) {
    const ShardReport& report = reports[i];
    QV_FUZZ_CHECK(report.problem.empty() ||
                  report.problem.rfind(sources[i], 0) == 0);
    QV_FUZZ_CHECK(!report.has_summary || report.summary.is_object());
  }
  const nlohmann::json summary = quorvel_cli::CombinedSummary(reports);
  QV_FUZZ_CHECK(summary.is_object() && !summary.contains("shard"));
  if (!problems.empty()) return 0;
  // Reports that pass the checks merge: every file once, in the list's
  // order, each a result the program writes.
  std::vector<std::istringstream> merged_ins;
  quorvel_cli::ListOrderMerge merge(streams(&merged_ins), sources);
  uint64_t files = 0;
  uint64_t last = 0;
  while (merge.Next()) {
    QV_FUZZ_CHECK(files == 0 || merge.reader().index() > last);
    last = merge.reader().index();
    ++files;
  }
  QV_FUZZ_CHECK(merge.PlaceTwice().empty() && merge.PlaceMissing().empty());
  uint64_t counted = 0;
  for (const ShardReport& report : reports) counted += report.files;
  QV_FUZZ_CHECK(files == counted);
  QV_FUZZ_CHECK(!summary.contains("exit_status") ||
                summary["exit_status"].is_number_integer());
  return 0;
}
