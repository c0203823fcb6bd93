// What a run found, counted as the files are reported, and how the summary
// line and the exit status tell it.
#ifndef QUORVEL_TOOLS_QUORVEL_REPORT_SUMMARY_H_
#define QUORVEL_TOOLS_QUORVEL_REPORT_SUMMARY_H_

#include <cstdint>
#include <string>

#include "outcome.h"

namespace quorvel_cli {

constexpr int kExitClean = 0;
constexpr int kExitFound = 1;
constexpr int kExitSetup = 2;
// A run ended by a signal exits with 128 plus its number, as shells do.
constexpr int kExitSignalBase = 128;

// The files of a run by outcome: every count is of files (an archive's
// members are files of their own). The library's counts of module runs
// stay where the configuration's report formats ask for them (%e, %w).
struct Totals {
  uint64_t files = 0;  // every file reported, whatever its outcome
  uint64_t clean = 0;
  uint64_t with_warnings = 0;  // warnings, no error
  uint64_t with_errors = 0;    // damaged
  uint64_t ignored = 0;
  // Not tested by choice: unchanged since a clean check, or a symbolic
  // link not followed (counted in not_followed too).
  uint64_t skipped = 0;
  uint64_t not_followed = 0;
  uint64_t unreadable = 0;
  uint64_t missing = 0;  // of the unreadable: named and not there
  uint64_t failed = 0;
  uint64_t identified = 0;
  uint64_t unrecognised = 0;
  uint64_t untyped = 0;   // of a type no module checks
  uint64_t verified = 0;  // unchanged since a clean check, digest and all

  void Count(const FileResult& result);
};

// The choices of the run that the summary reflects.
struct SummaryStyle {
  bool identify = false;
  bool warnings_as_errors = false;
  bool cache = false;   // the count of files skipped as unchanged is shown
  bool verify = false;  // and the count of files verified unchanged
};

// "6 files: 2 clean, 1 damaged, 1 with warnings, 1 of a type no module
// checks, 1 ignored, 0 could not be read, 0 failed", without the program's
// name; the untyped files are named only when there are any, the skipped
// ones with a cache.
std::string SummaryText(const SummaryStyle& style, const Totals& totals);

// kExitSetup when a name given is not there; else kExitFound when a file is
// damaged (or has warnings, when they count as errors), could not be read
// or failed; kExitClean otherwise.
int ExitStatus(const SummaryStyle& style, const Totals& totals);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_SUMMARY_H_
