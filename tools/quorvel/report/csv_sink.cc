// --format csv: a header row, then one row per file.
#include <ctime>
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
    std::string size, modified;
    host::FileFacts st;
    if (host::PathFacts(path, &st) == 0) {
      size = std::to_string(st.size);
      const std::time_t seconds =
          static_cast<std::time_t>(host::WholeSeconds(st.mtime_ns));
      struct tm utc;
      char text[32];
      if (::gmtime_r(&seconds, &utc) != nullptr &&
          std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) > 0) {
        modified = text;
      }
    }
    Row({path, OutcomeName(result.outcome), std::to_string(result.errors),
         std::to_string(result.warnings), result.type, FirstProblem(result),
         size, modified});
  }

  void Summary(const RunSummary&) override {}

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
