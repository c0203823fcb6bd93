// One run over the work list: the engines check the files in parallel, the
// results are reported in the order of the list.
#ifndef QUORVEL_TOOLS_QUORVEL_RUN_H_
#define QUORVEL_TOOLS_QUORVEL_RUN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "cache.h"
#include "checker.h"
#include "inputs.h"
#include "report_sink.h"

namespace quorvel_cli {

struct Totals {
  uint64_t tested = 0;  // clean, with warnings or with errors
  uint64_t ignored = 0;
  uint64_t skipped = 0;  // unchanged since a clean check
  uint64_t unreadable = 0;
  uint64_t failed = 0;
  uint64_t identified = 0;
  uint64_t unrecognised = 0;
  uint64_t errors = 0;
  uint64_t warnings = 0;
};

struct RunSetup {
  std::vector<WorkItem> items;
  // One per thread; the first also writes the report header and footer.
  std::vector<std::unique_ptr<Engine>> engines;
  ReportSink* sink = nullptr;
  std::FILE* report_stream = nullptr;  // flushed after every file
  Cache* cache = nullptr;              // may be null
  bool report_frame = true;  // the report header and footer are written
  bool show_progress = false;
};

Totals RunChecks(RunSetup& setup);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_RUN_H_
