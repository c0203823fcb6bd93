// --quiet: one line per problem file, then the summary.
#include <string>
#include <vector>

#include "report/report_sink.h"
#include "report/sink_output.h"

namespace quorvel_cli {

namespace {

class QuietSink final : public ReportSink {
 public:
  QuietSink(std::FILE* out, TextStyle style) : out_(out), style_(style) {}

  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    // The style takes part in deciding what is a problem; other files print nothing and show only
    // through the summary.
    if (!IsProblem(result.outcome, style_)) return;
    std::string line = path + ": " + OutcomeName(result.outcome);
    const std::string problem = FirstProblem(result);
    if (!problem.empty()) line += ": " + problem;
    // Every reported outcome other than kWarnings is red.
    Put(line, result.outcome == Outcome::kWarnings ? kYellow : kRed);
  }

  // Printed even when no file had a problem.
  void Summary(const RunSummary& summary) override {
    Put("quorvel: " + SummaryLine(summary), kBold);
  }

 private:
  void Put(const std::string& text, const char* color) {
    // ShowControls must run before the colour codes are added, as they contain control characters
    // themselves and have to reach PutLine unchanged.
    std::string line = ShowControls(text, style_.display);
    if (style_.color) line = color + line + "\033[0m";
    PutLine(out_, line);
  }

  std::FILE* const out_;
  const TextStyle style_;
};

}  // namespace

std::unique_ptr<ReportSink> MakeQuietSink(std::FILE* out, TextStyle style) {
  return std::make_unique<QuietSink>(out, style);
}

}  // namespace quorvel_cli
