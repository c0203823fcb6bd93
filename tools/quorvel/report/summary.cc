/*
 * Counts file results by outcome and turns the counts into the summary line and the exit status.
 * Totals::Count is called once per file; SummaryText and ExitStatus then read the finished totals
 * together with the run's SummaryStyle. Both leave the totals unchanged.
 */
#include "report/summary.h"

namespace quorvel_cli {

namespace {

std::string Plural(uint64_t count, const char* word) {
  // Only 1 is singular: "0 files", "1 file", "2 files".
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

void Totals::Count(const FileResult& result) {
  ++files;
  switch (result.outcome) {
    case Outcome::kClean:
      ++clean;
      break;
    case Outcome::kWarnings:
      ++with_warnings;
      break;
    case Outcome::kErrors:
      ++with_errors;
      break;
    case Outcome::kIgnored:
      ++ignored;
      break;
    case Outcome::kSkipped:
      ++skipped;
      break;
    case Outcome::kUnreadable:
      ++unreadable;
      // A missing file is counted in unreadable as well, so the summary needs no separate figure,
      // while ExitStatus can tell it apart.
      if (result.missing) ++missing;
      break;
    case Outcome::kFailed:
      ++failed;
      break;
    case Outcome::kIdentified:
      ++identified;
      break;
    case Outcome::kUnrecognised:
      ++unrecognised;
      break;
    case Outcome::kUntyped:
      ++untyped;
      break;
    case Outcome::kVerified:
      ++verified;
      break;
    case Outcome::kNotFollowed:
      // Raises both counters, so not_followed never exceeds skipped; the subtraction in
      // SummaryText relies on that.
      ++skipped;
      ++not_followed;
      break;
  }
}

std::string SummaryText(const SummaryStyle& style, const Totals& totals) {
  std::string line;
  if (style.identify) {
    line = Plural(totals.identified, "file") + " identified, " +
           std::to_string(totals.unrecognised) + " not recognised";
  } else {
    line = Plural(totals.files, "file") + ": " + std::to_string(totals.clean) +
           " clean, " + std::to_string(totals.with_errors) + " damaged, " +
           std::to_string(totals.with_warnings) + " with warnings";
    // The damaged figure does not include these files: one with errors and two with warnings read
    // "1 damaged, 2 with warnings (counted as damaged)".
    if (style.warnings_as_errors) line += " (counted as damaged)";
    if (totals.untyped > 0) {
      line +=
          ", " + std::to_string(totals.untyped) + " of a type no module checks";
    }
    line += ", " + std::to_string(totals.ignored) + " ignored";
    if (totals.not_followed > 0) {
      line +=
          ", " + Plural(totals.not_followed, "symbolic link") + " not followed";
    }
    if (style.cache) {
      // Links have their own figure above: 5 skipped, 2 of them links, gives "3 skipped as
      // unchanged".
      line += ", " + std::to_string(totals.skipped - totals.not_followed) +
              " skipped as unchanged";
    }

    if (style.verify || totals.verified > 0) {
      line += ", " + std::to_string(totals.verified) + " verified unchanged";
    }
  }
  line += ", " + std::to_string(totals.unreadable) + " could not be read, " +
          std::to_string(totals.failed) + " failed";
  return line;
}

int ExitStatus(const SummaryStyle& style, const Totals& totals) {
  // Comes before the findings, so one missing name gives kExitSetup even when other files are
  // damaged.
  if (totals.missing > 0) return kExitSetup;
  const bool found = totals.with_errors > 0 || totals.unreadable > 0 ||
                     totals.failed > 0 ||
                     (style.warnings_as_errors && totals.with_warnings > 0);
  return found ? kExitFound : kExitClean;
}

}  // namespace quorvel_cli
