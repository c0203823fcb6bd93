// What the report sinks share: writing to the report stream with its first
// failure kept, the summary line, the colours of verdicts.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_SINK_OUTPUT_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_SINK_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "outcome.h"
#include "report/report_sink.h"

namespace quorvel_cli {

// Writes text; a failed write is kept for ReportWriteError.
void Put(std::FILE* out, const std::string& text);
void PutLine(std::FILE* out, const std::string& text);
// The summary's text, marked when the run was cut short, with the time the
// run took when there is one.
std::string SummaryLine(const RunSummary& summary);
// "0 B", "999 B", "1.00 kB", "12.3 MB", "456 GB": decimal units (1 kB =
// 1000 bytes), three significant digits.
std::string ByteCount(uint64_t bytes);
// Errors, or warnings when they count as errors.
bool IsDamaged(Outcome outcome, bool warnings_as_errors);

constexpr char kRed[] = "\033[31m";
constexpr char kYellow[] = "\033[33m";
constexpr char kBold[] = "\033[1m";

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_SINK_OUTPUT_H_
