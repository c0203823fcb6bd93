// Where the report goes: the library's text lines, or one JSON object per
// file; either way ended by the summary of the run.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_REPORT_SINK_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_REPORT_SINK_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "outcome.h"
#include "report/summary.h"
#include "report/type_summary.h"

namespace quorvel_cli {

struct RunSummary {
  Totals totals;
  TypeSummary by_type;  // the files of the run by module and extension
  std::string text;     // SummaryText
  bool identify = false;
  // False when the run was cut short; stopped_by then says by what.
  bool complete = true;
  std::string stopped_by;
  int exit_status = 0;
  std::string shard;   // "K/N" for a shard run
  std::string run_id;  // of a shard run, when known
  // A shard's start and end, as UtcTimestamp writes them; "" otherwise.
  std::string started;
  std::string ended;
  // The time the run took ("3 min 05 s"), after the summary line of a
  // report on a terminal; "" otherwise.
  std::string elapsed;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void ReportFrame(const std::vector<ReportLine>& lines) = 0;
  virtual void File(const std::string& path, const FileResult& result) = 0;
  // The last line (or record) of the report.
  virtual void Summary(const RunSummary& summary) = 0;
};

// How a text report reads.
struct TextStyle {
  ControlDisplay display = ControlDisplay::kEscapes;
  bool color = false;               // verdicts in colour (ANSI)
  bool warnings_as_errors = false;  // files with warnings count as damaged
  // --hide-warnings: files with warnings only are left out of the lists of
  // problem files (unless they count as damaged).
  bool hide_warnings = false;
};

// Whether a file belongs to what --quiet and --only-problems show: damaged,
// with warnings (unless the style hides them), unreadable or untested.
bool IsProblem(Outcome outcome, const TextStyle& style);

// The report as text, one line per report line, with the program's own
// lines ("quorvel: cannot read ...", the summary) where they belong, and
// before the summary, when more than one file was tested, the list of
// damaged files, that of the files with warnings and the summary by type;
// --identify prints one line per file instead. The stream stays the
// caller's.
std::unique_ptr<ReportSink> MakeTextSink(std::FILE* out, TextStyle style);
// --quiet: one line per problem file, "PATH: OUTCOME: FIRST PROBLEM"
// (OUTCOME "errors", "warnings", "unreadable" or "failed"), then the
// summary.
std::unique_ptr<ReportSink> MakeQuietSink(std::FILE* out, TextStyle style);
// RFC 4180 CSV: a header row, then one row per file: path, outcome, errors,
// warnings, type (the modules, or the identification), first problem in
// the module's words, size, modified (UTC, ISO 8601); no summary row, but a
// last row of outcome "incomplete" when the run was cut short. Lines end
// with CR LF.
std::unique_ptr<ReportSink> MakeCsvSink(std::FILE* out);
// Passes on only the files IsProblem takes (--only-problems).
std::unique_ptr<ReportSink> OnlyProblems(std::unique_ptr<ReportSink> sink,
                                         const TextStyle& style);

// The first error of a result, else its first warning, else its message,
// in the module's own words. A tested file's message (its content changed under
// a kept size and time) comes before them all.
std::string FirstProblem(const FileResult& result);
// A CSV field as RFC 4180 writes it: quoted when it holds a comma, a quote,
// CR or LF, quotes doubled; one that starts with "=", "+", "-", "@", a tab
// or CR, which a spreadsheet would take for a formula, gets a "'" before
// it.
std::string CsvField(const std::string& text);

// Flushes the report stream; false when any write to it failed so far.
bool FlushReport(std::FILE* out);
// "" when every write of the report succeeded; otherwise, after a last
// flush, the reason the first failed write gave (errno then, not now).
std::string ReportWriteError(std::FILE* out);

// One JSON object per line and file: path (and path_bytes, base64, when the
// path is not UTF-8), outcome, errors, warnings, size, modified, module,
// problems in the module's words, the module's report lines with their
// kinds named, and message or type where there is one; then the summary
// record with the summary by type. With list_indices (a shard run), the
// n-th object also carries "index": list_indices[n], the file's place in
// the whole list. With frame_lines (a shard run too) the lines keep the
// header and footer lines that the configuration wraps around them.
std::unique_ptr<ReportSink> MakeJsonLinesSink(
    std::FILE* out, std::vector<uint64_t> list_indices = {},
    bool frame_lines = false);

// The modules that tested the file (or could not), by their own names
// ("MediaCheck, FlacCheck"); "" for an identification or a file no module
// tested.
std::string ModuleText(const FileResult& result);

// One HTML page that needs nothing but itself (no script, style, font or
// image from elsewhere, which its Content-Security-Policy forbids): the
// summary's counts, the counts by type as tables and as a bar chart of
// outcomes (inline SVG), and a table of the damaged, unreadable and failed
// files and those with warnings, with their problems folded below the
// first, which a small script of its own sorts and filters. The clean,
// ignored, untyped and skipped files are counted, not listed, so that the
// page of a large run opens quickly. Written whole with the summary.
std::unique_ptr<ReportSink> MakeHtmlSink(std::FILE* out);
// Text of outside origin as HTML text or attribute value: control
// characters shown as ShowControls escapes them, bytes that are not UTF-8
// as "\xff", and & < > " ' as character references.
std::string HtmlText(std::string_view text);

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text);
// RFC 4648 base64 with padding.
std::string Base64(const std::string& bytes);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_REPORT_SINK_H_
