// What MediaCheck found in one file, on its way to the checker's TOLogging:
// applies MaxErrors, IgnoreMessages and WarningsAsErrors, and places each
// problem at a stream and a time.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_PROBLEM_LOG_H_
#define QUORVEL_MODULES_MEDIA_CHECK_PROBLEM_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"

namespace media_check {

struct ProblemPolicy {
  // Lines of each kind (errors, warnings) reported per file; 0 for no limit.
  uint32_t max_lines = 20;
  bool warnings_as_errors = false;
  // Wildcard patterns ("*", "?"; ASCII case ignored) of messages to drop.
  std::vector<std::string> ignore_patterns;
};

// Splits a list of patterns separated by "|" or ";", trimming blanks.
std::vector<std::string> SplitPatterns(const std::string& list);

// Whether text matches the wildcard pattern as a whole.
bool WildcardMatch(const char* pattern, const char* text);

// A place in the file: a stream index (or none, for the demuxer) and a time.
struct Place {
  int stream = -1;
  double seconds = -1;  // below 0: before the first timestamp
};

class ProblemLog {
 public:
  // log may be null: problems are then only counted (identification,
  // fuzzing).
  ProblemLog(TOLogging* log, const ProblemPolicy& policy);

  void Error(const Place& place, const std::string& text);
  void Warning(const Place& place, const std::string& text);
  void Message(const std::string& text);

  // The place that FFmpeg's lines are attributed to.
  void SetPlace(const Place& place) { place_ = place; }
  // A piece of a line that FFmpeg logged, at its level; a line is complete
  // at its line end. source names the FFmpeg component that logged it.
  void AddLogPiece(int level, const char* source, const char* piece);
  // Reports a pending unfinished line and the counts of suppressed lines.
  void Finish();

  // Errors and warnings reported or suppressed (ignored ones excluded).
  uint32_t problem_count() const { return problem_count_; }

 private:
  enum class Kind { kError, kWarning };
  void Report(Kind kind, const Place& place, const std::string& text);
  void FlushPending();

  TOLogging* log_;
  const ProblemPolicy& policy_;
  Place place_;
  uint32_t problem_count_ = 0;
  uint32_t error_lines_ = 0;
  uint32_t warning_lines_ = 0;
  uint32_t suppressed_errors_ = 0;
  uint32_t suppressed_warnings_ = 0;
  bool pending_is_error_ = false;
  std::string pending_;
  size_t source_length_ = 0;  // of the "[source] " that pending_ starts with
};

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_PROBLEM_LOG_H_
