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

struct Totals {
  uint64_t files = 0;  // every file reported, whatever its outcome
  uint64_t clean = 0;
  uint64_t with_warnings = 0;
  uint64_t with_errors = 0;
  uint64_t ignored = 0;
  // Not tested by choice: unchanged since a clean check, or a symbolic
  // link not followed (counted in not_followed too).
  uint64_t skipped = 0;
  uint64_t not_followed = 0;
  uint64_t unreadable = 0;
  uint64_t failed = 0;
  uint64_t identified = 0;
  uint64_t unrecognised = 0;
  uint64_t untyped = 0;   // of a type no module checks
  uint64_t verified = 0;  // unchanged since a clean check, digest and all
  // Module runs that reported errors, warnings: the library's counts.
  uint64_t errors = 0;
  uint64_t warnings = 0;

  // Files the checker took: the untyped ones too, as it counts them.
  uint64_t tested() const {
    return clean + with_warnings + with_errors + untyped;
  }
  void Count(const FileResult& result);
};

// The choices of the run that the summary reflects.
struct SummaryStyle {
  bool identify = false;
  bool warnings_as_errors = false;
  bool cache = false;   // the count of files skipped as unchanged is shown
  bool verify = false;  // and the count of files verified unchanged
};

// "5 files tested, 1 ignored, 1 error, 2 warnings, 1 of a type no module
// checks, 0 could not be read, 0 failed", without the program's name; the
// untyped files are named only when there are any.
std::string SummaryText(const SummaryStyle& style, const Totals& totals);

// kExitFound when anything was found, kExitClean otherwise.
int ExitStatus(const SummaryStyle& style, const Totals& totals);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_REPORT_SUMMARY_H_
