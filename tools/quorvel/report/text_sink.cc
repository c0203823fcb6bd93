// The report as text: the library's lines, the program's own lines, the
// list of damaged files and the summary.
#include <string>
#include <vector>

#include "quorvel.h"
#include "report/report_sink.h"
#include "report/sink_output.h"

namespace quorvel_cli {

namespace {

// Null means the line is written without colour, as for any kind not listed here.
const char* ColorOf(int32_t kind) {
  switch (kind) {
    case QV_FORMAT_FILE_ERROR_HEADER:
    case QV_FORMAT_FILE_ERROR_FOOTER:
    case QV_FORMAT_FILE_ERROR:
    case QV_FORMAT_FILE_DIAGNOSTIC_HEADER:
    case QV_FORMAT_FILE_DIAGNOSTIC_FOOTER:
      return "\033[31m";  // red
    case QV_FORMAT_FILE_WARNING_HEADER:
    case QV_FORMAT_FILE_WARNING_FOOTER:
    case QV_FORMAT_FILE_WARNING:
      return kYellow;
    case QV_FORMAT_FILE_HEADER:
    case QV_FORMAT_FILE_FOOTER:
      return "\033[32m";  // green
    default:
      return nullptr;
  }
}

// Writes each file's lines as they arrive and keeps the paths of damaged files and files with
// warnings until Summary, which lists them again at the end. The paths are held in memory, in
// report order, for the whole run.
class TextSink final : public ReportSink {
 public:
  TextSink(std::FILE* out, TextStyle style) : out_(out), style_(style) {}

  void ReportFrame(const std::vector<ReportLine>& lines) override {
    for (const ReportLine& line : lines) Put(line.text, ColorOf(line.kind));
  }

  void File(const std::string& path, const FileResult& result) override {
    if (result.outcome == Outcome::kIdentified) {
      Put(path + ": " + result.type, nullptr);
    } else if (result.outcome == Outcome::kUnrecognised) {
      Put(path + ": not recognised", nullptr);
    }
    // Report lines and the configuration's frame take the same route, coloured by their kind.
    ReportFrame(result.lines);
    if (!result.message.empty()) {
      // A link left alone is no problem of the file's.
      Put("quorvel: " + result.message,
          result.outcome == Outcome::kNotFollowed ? nullptr : kRed);
    }
    // Checked before plain warnings, so a path lands in at most one of the two lists.
    if (IsDamaged(result.outcome, style_.warnings_as_errors)) {
      damaged_.push_back(path);
    } else if (result.outcome == Outcome::kWarnings) {
      with_warnings_.push_back(path);
    }
  }

  void Summary(const RunSummary& summary) override {
    const Totals& totals = summary.totals;
    // Repeats the findings only when these counts add up to at least two. One clean file beside
    // five ignored ones gives 1, and the summary line follows directly.
    if (totals.clean + totals.with_warnings + totals.with_errors +
            totals.untyped >
        1) {
      for (const std::string& path : damaged_) {
        Put("quorvel: damaged: " + path, kRed);
      }
      for (const std::string& path : with_warnings_) {
        Put("quorvel: warnings: " + path, kYellow);
      }
      const std::vector<std::string> table = TypeSummaryLines(summary.by_type);
      for (size_t i = 0; i < table.size(); ++i) {
        // Only the heading gets the program's name; the rows below it are indented by
        // TypeSummaryLines.
        Put(i == 0 ? "quorvel: " + table[i] : table[i], nullptr);
      }
    }
    Put("quorvel: " + SummaryLine(summary), kBold);
  }

 private:
  // Hides the namespace's Put within the class, so every line of this sink passes through here.
  void Put(const std::string& text, const char* color) {
    // Control characters are handled before the colour codes are added; the other way round, the
    // sink's own escape sequences would be treated as part of the text.
    std::string line = ShowControls(text, style_.display);
    if (style_.color && color != nullptr) line = color + line + "\033[0m";
    PutLine(out_, line);
  }

  std::FILE* const out_;
  const TextStyle style_;
  std::vector<std::string> damaged_;
  std::vector<std::string> with_warnings_;
};

}  // namespace

std::unique_ptr<ReportSink> MakeTextSink(std::FILE* out, TextStyle style) {
  return std::make_unique<TextSink>(out, style);
}

}  // namespace quorvel_cli
