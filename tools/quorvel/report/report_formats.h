// The report formats of --format, one table for quorvel and quorvel merge:
// adding a format is a row here and its sink.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_REPORT_FORMATS_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_REPORT_FORMATS_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "report/report_sink.h"

namespace quorvel_cli {

// What a format's sink is made with.
struct SinkSettings {
  std::FILE* out = nullptr;  // stays the caller's
  TextStyle style;
  bool quiet = false;  // --quiet: one line per problem file
  // A shard run's places of its files in the whole list.
  std::vector<uint64_t> list_indices;
  // A shard run: its report keeps what quorvel merge needs to write the
  // text report again.
  bool shard = false;
};

struct ReportFormat {
  const char* name;
  const char* description;  // what --help says of it
  // The configuration's report header and footer belong in it (not with
  // --quiet or --identify).
  bool report_frame;
  std::unique_ptr<ReportSink> (*make)(SinkSettings&& settings);
};

// The formats, the default first.
const std::vector<ReportFormat>& ReportFormats();
// The format of that name; null for a name not in the table.
const ReportFormat* FindReportFormat(const std::string& name);
std::vector<std::string> ReportFormatNames();
// "NAME: DESCRIPTION; NAME: ..." for --help.
std::string ReportFormatHelp();

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_REPORT_FORMATS_H_
