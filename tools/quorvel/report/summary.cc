#include "report/summary.h"

namespace quorvel_cli {

namespace {

std::string Plural(uint64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

void Totals::Count(const FileResult& result) {
  ++files;
  errors += result.errors;
  warnings += result.warnings;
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
    line = Plural(totals.tested(), "file") + " tested, " +
           std::to_string(totals.ignored) + " ignored";
    if (style.warnings_as_errors) {
      line += ", " + Plural(totals.errors + totals.warnings, "error") +
              " (warnings counted as errors)";
    } else {
      line += ", " + Plural(totals.errors, "error") + ", " +
              Plural(totals.warnings, "warning");
    }
    if (totals.untyped > 0) {
      line +=
          ", " + std::to_string(totals.untyped) + " of a type no module checks";
    }
    if (style.cache) {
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
  const bool found = totals.errors > 0 || totals.unreadable > 0 ||
                     totals.failed > 0 ||
                     (style.warnings_as_errors && totals.warnings > 0);
  return found ? kExitFound : kExitClean;
}

}  // namespace quorvel_cli
