#include "report/report_sink.h"

#include "quorvel.h"
#include "report/sink_output.h"

namespace quorvel_cli {

namespace {

class ProblemsOnly final : public ReportSink {
 public:
  ProblemsOnly(std::unique_ptr<ReportSink> sink, bool warnings_as_errors)
      : sink_(std::move(sink)), warnings_as_errors_(warnings_as_errors) {}

  void ReportFrame(const std::vector<ReportLine>& lines) override {
    sink_->ReportFrame(lines);
  }
  void File(const std::string& path, const FileResult& result) override {
    if (IsProblem(result.outcome, warnings_as_errors_)) {
      sink_->File(path, result);
    }
  }
  void Summary(const RunSummary& summary) override { sink_->Summary(summary); }

 private:
  const std::unique_ptr<ReportSink> sink_;
  const bool warnings_as_errors_;
};

}  // namespace

std::unique_ptr<ReportSink> OnlyProblems(std::unique_ptr<ReportSink> sink,
                                         bool warnings_as_errors) {
  return std::make_unique<ProblemsOnly>(std::move(sink), warnings_as_errors);
}

bool IsProblem(Outcome outcome, bool warnings_as_errors) {
  return IsDamaged(outcome, warnings_as_errors) ||
         outcome == Outcome::kUnreadable || outcome == Outcome::kFailed;
}

std::string FirstProblem(const FileResult& result) {
  // A tested file with a message of the program's own: its content changed
  // unseen, which matters more than what its new test found.
  if (IsTested(result.outcome) && !result.message.empty()) {
    return result.message;
  }
  for (const int32_t kind : {QV_FORMAT_FILE_ERROR, QV_FORMAT_FILE_WARNING}) {
    for (const ReportLine& line : result.lines) {
      if (line.kind == kind) return line.text;
    }
  }
  return result.message;
}

}  // namespace quorvel_cli
