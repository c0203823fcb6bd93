// --format csv: a header row, then one row per file.
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "report/report_sink.h"
#include "report/sink_output.h"

namespace quorvel_cli {

namespace {

class CsvSink final : public ReportSink {
 public:
  explicit CsvSink(std::FILE* out) : out_(out) {
    Row({"path", "outcome", "errors", "warnings", "type", "first problem",
         "size", "modified"});
  }

  void ReportFrame(const std::vector<ReportLine>&) override {}

  void File(const std::string& path, const FileResult& result) override {
    // A file that could not be looked at has no size to show.
    const std::string size =
        result.modified.empty() ? "" : std::to_string(result.size);
    Row({path, OutcomeName(result.outcome), std::to_string(result.errors),
         std::to_string(result.warnings),
         IsIdentification(result.outcome) ? result.type : ModuleText(result),
         FirstProblem(result), size, result.modified});
  }

  // No summary row: the rows are files. A run cut short ends with a row
  // whose outcome says that the list is incomplete.
  void Summary(const RunSummary& summary) override {
    if (summary.complete) return;
    Row({"", "incomplete", "", "", "",
         "stopped (" + summary.stopped_by +
             "): the rows above are the files reported before",
         "", ""});
  }

 private:
  void Row(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) row += ',';
      row += CsvField(fields[i]);
    }
    row += "\r\n";
    Put(out_, row);
  }

  std::FILE* const out_;
};

}  // namespace

std::unique_ptr<ReportSink> MakeCsvSink(std::FILE* out) {
  return std::make_unique<CsvSink>(out);
}

std::string CsvField(const std::string& text) {
  // A spreadsheet takes a cell that starts like this for a formula: the
  // quote keeps it text (the OWASP rule).
  const bool formula_like =
      !text.empty() &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  std::string cell = formula_like ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string field = "\"";
  for (const char c : cell) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

}  // namespace quorvel_cli
