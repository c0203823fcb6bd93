// One run over the work list: the engines check the files in parallel, the
// results are reported in the order of the list, and the report ends with
// the summary, also when the run is cut short.
#ifndef QUORVEL_TOOLS_QUORVEL_RUN_RUN_H_
#define QUORVEL_TOOLS_QUORVEL_RUN_RUN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cache/cache.h"
#include "checker.h"
#include "inputs.h"
#include "report/report_sink.h"
#include "report/summary.h"

namespace quorvel_cli {

// What the cache knows of each item of the list: the stamp a new verdict is
// stored under, whether the file is unchanged since a clean check (with
// --verify: its content too) and the digest that check stored.
struct CacheVerdicts {
  std::vector<std::optional<FileStamp>> stamps;
  std::vector<bool> clean;
  std::vector<std::string> digests;
  // --verify: the content read again was found the same (verified) or
  // different while its size and time were not (changed_unseen).
  std::vector<bool> verified;
  std::vector<bool> changed_unseen;
};

struct CacheLookup {
  bool verify = false;  // read every unchanged file and compare
  // Clean verdicts checked at this time (seconds since 1970) or earlier do
  // not count; a verdict stored without a date is of time 0.
  int64_t checked_since = -1;
  unsigned jobs = 1;  // files read at once by --verify
  // The stored digests are kept (for --verify and --write-digests only:
  // a fully cached run of many files has no use for them).
  bool keep_digests = false;
};

// Looked up once, before the run: whether any module is needed depends on
// it. Empty verdicts for every item when cache is null.
CacheVerdicts LookUpCache(const std::vector<WorkItem>& items, Cache* cache,
                          const CacheLookup& how);

struct RunSetup {
  std::vector<WorkItem> items;
  CacheVerdicts cache_verdicts;  // from LookUpCache over items
  // One per thread; the first also writes the report header and footer.
  std::vector<std::unique_ptr<Engine>> engines;
  ReportSink* sink = nullptr;
  std::FILE* report_stream = nullptr;  // flushed after every file
  Cache* cache = nullptr;              // may be null
  // The digest of every file tested is taken (with a cache always), and
  // kept in digests with those of the files the cache answered for.
  bool take_digests = false;
  std::vector<std::string> digests;
  bool report_frame = true;  // the report header and footer are written
  bool show_progress = false;
  // The problems of files and the summary also go to standard error, for
  // a report that the user does not see as it is written.
  bool echo_to_stderr = true;
  // The report's summary ends with the time the run took (a report on a
  // terminal).
  bool elapsed_in_report = false;
  SummaryStyle summary_style;
  std::string shard;   // "K/N" for a shard run, named in the summary
  std::string run_id;  // of a shard run, named in the summary
  // When the run started, as UtcTimestamp writes it; in a shard's summary.
  std::string started;
  std::chrono::steady_clock::time_point start;
};

// "2027-01-02T13:26:16Z": a time in UTC to the second, as the shards'
// summaries record their start and end.
std::string UtcTimestamp(std::chrono::system_clock::time_point time);
// The file time (100 ns ticks since 1601, UTC) of a text UtcTimestamp
// writes; none for any other text.
std::optional<uint64_t> FileTimeOfUtcTimestamp(const std::string& text);

// Runs the checks and returns the exit status. A run cut short by SIGINT or
// SIGTERM (see BlockStopSignals), or by a test module that ends the process,
// still ends its report with the summary of what was done, then ends the
// process itself.
int RunChecks(RunSetup& setup);

// Blocks SIGINT and SIGTERM in the calling thread, and so in the threads it
// starts later, and starts the thread that handles them: until RunChecks
// runs, and on a second signal, the process ends at once with 128 plus the
// signal's number. Called once, before any other thread starts.
void BlockStopSignals();

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_RUN_RUN_H_
