// quorvel merge's reading of the shards' JSON lines reports: up to three
// fuzzed reports read, checked to be one run, put in order and summed up.
// Whatever the bytes, no exception escapes, every file object kept is one
// the program writes, and a set of reports that passes the checks merges.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/merge_records.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel_cli::ShardReport;
  qv::fuzz::FieldReader reader(data, size);
  std::vector<ShardReport> reports;
  for (int i = 0; i < 3; ++i) {
    const std::string text = reader.Next();
    if (text.empty() && i > 0) break;
    std::istringstream in(text);
    const std::string source = "r" + std::to_string(i + 1);
    reports.push_back(quorvel_cli::ReadShardReport(in, source));
    const ShardReport& report = reports.back();
    QV_FUZZ_CHECK(report.problem.empty() ||
                  report.problem.rfind(source, 0) == 0);
    if (!report.problem.empty()) continue;
    QV_FUZZ_CHECK(!report.has_summary || report.summary.is_object());
    for (const auto& [index, object] : report.files) {
      std::string path;
      quorvel_cli::FileResult result;
      QV_FUZZ_CHECK(quorvel_cli::ResultFromJson(object, &path, &result));
      QV_FUZZ_CHECK(!object.contains("index"));
    }
  }
  const std::vector<std::string> problems = quorvel_cli::MergeProblems(reports);
  const nlohmann::json summary = quorvel_cli::CombinedSummary(reports);
  QV_FUZZ_CHECK(summary.is_object() && !summary.contains("shard"));
  if (!problems.empty()) return 0;
  size_t files = 0;
  for (const ShardReport& report : reports) files += report.files.size();
  QV_FUZZ_CHECK(quorvel_cli::FilesInListOrder(reports).size() == files);
  QV_FUZZ_CHECK(!summary.contains("exit_status") ||
                summary["exit_status"].is_number_integer());
  return 0;
}
