/*
 * Decides which files count as problems and which words describe them, for the sinks to share.
 * OnlyProblems wraps another sink and asks IsProblem about each file before passing it on.
 * ModuleText and FirstProblem reduce a result to one short text each.
 */
#include "report/report_sink.h"

#include "quorvel.h"
#include "report/sink_output.h"

namespace quorvel_cli {

namespace {

class ProblemsOnly final : public ReportSink {
 public:
  ProblemsOnly(std::unique_ptr<ReportSink> sink, const TextStyle& style)
      : sink_(std::move(sink)), style_(style) {}

  void ReportFrame(const std::vector<ReportLine>& lines) override {
    sink_->ReportFrame(lines);
  }
  void File(const std::string& path, const FileResult& result) override {
    if (IsProblem(result.outcome, style_)) {
      sink_->File(path, result);
    }
  }
  // Passed on unchanged, so the summary still counts the files that were held back.
  void Summary(const RunSummary& summary) override { sink_->Summary(summary); }

 private:
  const std::unique_ptr<ReportSink> sink_;
  const TextStyle style_;
};

}  // namespace

std::unique_ptr<ReportSink> OnlyProblems(std::unique_ptr<ReportSink> sink,
                                         const TextStyle& style) {
  return std::make_unique<ProblemsOnly>(std::move(sink), style);
}

bool IsProblem(Outcome outcome, const TextStyle& style) {
  // Tested first, so warnings that count as errors stay problems even when hide_warnings is set.
  return IsDamaged(outcome, style.warnings_as_errors) ||
         (outcome == Outcome::kWarnings && !style.hide_warnings) ||
         outcome == Outcome::kUnreadable || outcome == Outcome::kFailed;
}

std::string ModuleText(const FileResult& result) {
  // For an identification, type holds what the file is, not a list of modules.
  if (IsIdentification(result.outcome)) return std::string();
  std::string text;
  for (const std::string& name : TypeSummary::ModuleNames(result.type)) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

std::string FirstProblem(const FileResult& result) {
  // A tested file with a message of the program's own: its content changed
  // unseen, which matters more than what its new test found.
  if (IsTested(result.outcome) && !result.message.empty()) {
    return result.message;
  }
  // Two passes over the problems, so an error wins wherever it stands: a warning "a" followed by
  // an error "b" gives "b".
  for (const int32_t kind : {QV_FORMAT_FILE_ERROR, QV_FORMAT_FILE_WARNING}) {
    for (const Problem& problem : result.problems) {
      if (problem.kind == kind) return problem.text;
    }
  }
  return result.message;
}

}  // namespace quorvel_cli
