// What checking one file produced, as the program passes it around: between
// threads, between a worker process and its parent, and to the report.
#ifndef QUORVEL_TOOLS_QUORVEL_OUTCOME_H_
#define QUORVEL_TOOLS_QUORVEL_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel_cli {

// One report line as the library handed it to the writer.
struct ReportLine {
  int32_t kind = 0;
  std::string text;
};

enum class Outcome : uint8_t {
  kClean,         // tested, no error and no warning
  kWarnings,      // tested, warnings but no error
  kErrors,        // tested, at least one error
  kIgnored,       // the name matched an ignore pattern
  kUnreadable,    // the file could not be opened or read
  kFailed,        // the test itself failed: a module threw, crashed, hung
                  // or could not test the file
  kSkipped,       // unchanged since a clean check (cache)
  kIdentified,    // --identify: a module recognised the file
  kUnrecognised,  // --identify: no module recognised the file
  kUntyped,       // no module's pattern matches the file's name
  kVerified,      // unchanged since a clean check, its digest read again
                  // and found the same (cache, --verify)
  kNotFollowed,   // a symbolic link met in a folder, not followed: skipped
};
constexpr Outcome kLastOutcome = Outcome::kNotFollowed;

// Whether a module tested the file: clean, with warnings or with errors.
inline bool IsTested(Outcome outcome) {
  return outcome == Outcome::kClean || outcome == Outcome::kWarnings ||
         outcome == Outcome::kErrors;
}

// An error or a warning in the module's own words, beside the report line
// that the configuration's format made of it.
struct Problem {
  int32_t kind = 0;    // QV_FORMAT_FILE_ERROR or QV_FORMAT_FILE_WARNING
  std::string module;  // the module's own name: "MediaCheck"
  std::string text;
};

// Whether the outcome is an answer of --identify.
inline bool IsIdentification(Outcome outcome) {
  return outcome == Outcome::kIdentified || outcome == Outcome::kUnrecognised;
}

struct MemberResult;

struct FileResult {
  Outcome outcome = Outcome::kClean;
  uint32_t errors = 0;
  uint32_t warnings = 0;
  std::vector<ReportLine> lines;
  std::vector<Problem> problems;
  std::string message;  // why the file failed or could not be read
  // The identification answer; for a test, the module files that tested
  // the file ("MediaCheck.so, FlacCheck.so").
  std::string type;
  // The file's size in bytes and its modification time in UTC
  // ("2027-01-02T13:26:16Z", "" when unknown), as the run found them.
  uint64_t size = 0;
  std::string modified;
  // Unreadable because a name the user gave is not there.
  bool missing = false;
  // --into-archives: the archive's members, reported as files after it.
  std::vector<MemberResult> members;
};

// A member of an archive, named ARCHIVE/MEMBER.
struct MemberResult {
  std::string name;
  FileResult result;
};

// "2027-01-02T13:26:16Z": a time in seconds since 1970 in UTC, as the
// reports write times; "" for one the C library cannot convert.
std::string UtcTimestampOf(int64_t unix_seconds);
// The size and modification time of the file at path into the result;
// left as they are when the file cannot be looked at.
void NoteFileFacts(const std::string& path, FileResult* result);

// "clean", "warnings", ... as the JSON output and the cache spell them.
const char* OutcomeName(Outcome outcome);
// The outcome of that name; none for a name OutcomeName never gives.
std::optional<Outcome> OutcomeFromName(const std::string& name);
// "error", "file-header", ... for a report line kind; "kind-N" for a kind
// that the library does not define.
std::string LineKindName(int32_t kind);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_OUTCOME_H_
