// Where the report goes: the library's text lines, or one JSON object per
// file.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_SINK_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_SINK_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "outcome.h"

namespace quorvel_cli {

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Whether the report header and footer belong in this output.
  virtual bool WantsReportFrame() const = 0;
  virtual void ReportFrame(const std::vector<ReportLine>& lines) = 0;
  virtual void File(const std::string& path, const FileResult& result) = 0;
};

// The report as text, one line per report line; --identify prints one line
// per file instead. The stream stays the caller's.
std::unique_ptr<ReportSink> MakeTextSink(std::FILE* out);
// One JSON object per line and file: path, outcome, errors, warnings, the
// report lines with their kinds named, and message or type where there is
// one. With list_indices (a shard run), the n-th object also carries
// "index": list_indices[n], the file's place in the whole list.
std::unique_ptr<ReportSink> MakeJsonLinesSink(
    std::FILE* out, std::vector<uint64_t> list_indices = {});

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_SINK_H_
