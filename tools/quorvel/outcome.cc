/*
 * Puts the results of checking a file into the words and times that reports use. Outcomes
 * translate both ways, with OutcomeFromName searching the names that OutcomeName gives, so the two
 * cannot drift apart. Line kinds are only turned into names. NoteFileFacts fills in a result's
 * size and time, the latter through UtcTimestampOf.
 */
#include "outcome.h"

#include <ctime>

#include "platform/host.h"
#include "quorvel.h"

namespace quorvel_cli {

// 90061 seconds, a day, an hour, a minute and a second, give "1970-01-02T01:01:01Z". gmtime_r
// fails when the year does not fit its int, and strftime returns 0 when the text does not fit the
// buffer.
std::string UtcTimestampOf(int64_t unix_seconds) {
  const auto seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  char text[32] = {};
  if (::gmtime_r(&seconds, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    return std::string();
  }
  return text;
}

void NoteFileFacts(const std::string& path, FileResult* result) {
  host::FileFacts st;
  if (host::PathFacts(path, &st) != 0) return;
  result->size = st.size;
  // The whole seconds are taken from a time in nanoseconds, so the fraction is lost. When the time
  // cannot be converted, modified becomes empty while size is still set.
  result->modified = UtcTimestampOf(host::WholeSeconds(st.mtime_ns));
}

// Each name must differ from the others, or OutcomeFromName would find only the first outcome that
// has it.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kClean:
      return "clean";
    case Outcome::kWarnings:
      return "warnings";
    case Outcome::kErrors:
      return "errors";
    case Outcome::kIgnored:
      return "ignored";
    case Outcome::kUnreadable:
      return "unreadable";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kSkipped:
      return "skipped";
    case Outcome::kIdentified:
      return "identified";
    case Outcome::kUnrecognised:
      return "unrecognised";
    case Outcome::kUntyped:
      return "untyped";
    case Outcome::kVerified:
      return "verified";
    case Outcome::kNotFollowed:
      return "not-followed";
  }
  // Reached only by a value outside the enumeration, such as one cast from a number.
  return "unknown";
}

std::optional<Outcome> OutcomeFromName(const std::string& name) {
  // Relies on the enumerators running from 0 without gaps and on kLastOutcome being the last; one
  // added after it would not be found. "errors" is met at value 2, after "clean" and "warnings".
  for (int value = 0; value <= static_cast<int>(kLastOutcome); ++value) {
    const Outcome outcome = static_cast<Outcome>(value);
    if (name == OutcomeName(outcome)) return outcome;
  }
  return std::nullopt;
}

// Returns a string rather than a literal because the default case builds its text from the number.
std::string LineKindName(int32_t kind) {
  switch (kind) {
    case QV_FORMAT_FILE_UNKNOWN_HEADER:
      return "unknown-header";
    case QV_FORMAT_FILE_UNKNOWN_FOOTER:
      return "unknown-footer";
    case QV_FORMAT_FILE_DIAGNOSTIC_HEADER:
      return "diagnostic-header";
    case QV_FORMAT_FILE_DIAGNOSTIC_FOOTER:
      return "diagnostic-footer";
    case QV_FORMAT_FILE_WARNING_HEADER:
      return "warning-header";
    case QV_FORMAT_FILE_WARNING_FOOTER:
      return "warning-footer";
    case QV_FORMAT_FILE_ERROR_HEADER:
      return "error-header";
    case QV_FORMAT_FILE_ERROR_FOOTER:
      return "error-footer";
    case QV_FORMAT_REPORT_HEADER:
      return "report-header";
    case QV_FORMAT_REPORT_FOOTER:
      return "report-footer";
    case QV_FORMAT_FILE_HEADER:
      return "file-header";
    case QV_FORMAT_FILE_FOOTER:
      return "file-footer";
    case QV_FORMAT_FILE_MESSAGE:
      return "message";
    case QV_FORMAT_FILE_WARNING:
      return "warning";
    case QV_FORMAT_FILE_ERROR:
      return "error";
    case QV_FORMAT_FILE_UNKNOWN:
      return "unknown";
    case QV_FORMAT_FILE_DIAGNOSTIC:
      return "diagnostic";
    default:
      return "kind-" + std::to_string(kind);
  }
}

}  // namespace quorvel_cli
