/*
 * Maps a format name to the function that makes its sink. Lookup, name list and help text walk the
 * same table, so a new row reaches all three. The makers share one signature, and each takes from
 * SinkSettings just what its sink needs.
 */
#include "report/report_formats.h"

#include <utility>

namespace quorvel_cli {

namespace {

std::unique_ptr<ReportSink> MakeText(SinkSettings&& settings) {
  return settings.quiet ? MakeQuietSink(settings.out, settings.style)
                        : MakeTextSink(settings.out, settings.style);
}

std::unique_ptr<ReportSink> MakeJsonLines(SinkSettings&& settings) {
  // The index list is moved out, so settings.list_indices must not be read after this; shard is
  // passed as frame_lines.
  return MakeJsonLinesSink(settings.out, std::move(settings.list_indices),
                           settings.shard);
}

std::unique_ptr<ReportSink> MakeCsv(SinkSettings&& settings) {
  return MakeCsvSink(settings.out);
}

std::unique_ptr<ReportSink> MakeHtml(SinkSettings&& settings) {
  return MakeHtmlSink(settings.out);
}

}  // namespace

const std::vector<ReportFormat>& ReportFormats() {
  // Built on the first call and kept for the program's life. The bool is report_frame, true for
  // text alone.
  static const std::vector<ReportFormat> formats = {
      {"text", "the report as the configuration formats it", true, MakeText},
      {"jsonl", "one JSON object per file, then a summary record", false,
       MakeJsonLines},
      {"csv",
       "one row per file (path, outcome, errors, warnings, type, first "
       "problem, size, modified)",
       false, MakeCsv},
      {"html",
       "one page to open in a browser: the summary, counts by type with a "
       "chart, and the problem files in a table to sort and filter",
       false, MakeHtml},
  };
  return formats;
}

const ReportFormat* FindReportFormat(const std::string& name) {
  for (const ReportFormat& format : ReportFormats()) {
    // Points into the static table, so the caller never frees it. The match is exact: "JSONL"
    // finds nothing.
    if (name == format.name) return &format;
  }
  return nullptr;
}

std::vector<std::string> ReportFormatNames() {
  std::vector<std::string> names;
  for (const ReportFormat& format : ReportFormats()) {
    names.emplace_back(format.name);
  }
  return names;
}

std::string ReportFormatHelp() {
  std::string help;
  for (const ReportFormat& format : ReportFormats()) {
    if (!help.empty()) help += "; ";
    help += std::string(format.name) + ": " + format.description;
  }
  return help;
}

}  // namespace quorvel_cli
