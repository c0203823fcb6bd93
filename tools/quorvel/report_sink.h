// Where the report goes: the library's text lines, or one JSON object per
// file; either way ended by the summary of the run.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_SINK_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_SINK_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "outcome.h"
#include "summary.h"

namespace quorvel_cli {

struct RunSummary {
  Totals totals;
  std::string text;  // SummaryText
  bool identify = false;
  // False when the run was cut short; stopped_by then says by what.
  bool complete = true;
  std::string stopped_by;
  int exit_status = 0;
  std::string shard;  // "K/N" for a shard run
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Whether the report header and footer belong in this output.
  virtual bool WantsReportFrame() const = 0;
  virtual void ReportFrame(const std::vector<ReportLine>& lines) = 0;
  virtual void File(const std::string& path, const FileResult& result) = 0;
  // The last line (or record) of the report.
  virtual void Summary(const RunSummary& summary) = 0;
};

// The report as text, one line per report line, with the program's own
// lines ("quorvel: cannot read ...", the summary) where they belong;
// --identify prints one line per file instead. Control characters are
// shown as display says. The stream stays the caller's.
std::unique_ptr<ReportSink> MakeTextSink(std::FILE* out,
                                         ControlDisplay display);
// One JSON object per line and file: path (and path_bytes, base64, when the
// path is not UTF-8), outcome, errors, warnings, the report lines with their
// kinds named, and message or type where there is one; then the summary
// record. With list_indices (a shard run), the n-th object also carries
// "index": list_indices[n], the file's place in the whole list.
std::unique_ptr<ReportSink> MakeJsonLinesSink(
    std::FILE* out, std::vector<uint64_t> list_indices = {});

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text);
// RFC 4648 base64 with padding.
std::string Base64(const std::string& bytes);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_SINK_H_
