#include "problem_log.h"

#include <libavutil/log.h>

#include <cstdio>

namespace media_check {
namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string PlaceText(const Place& place) {
  char text[64];
  if (place.stream >= 0 && place.seconds >= 0) {
    std::snprintf(text, sizeof text, "stream %d at %.3f s: ", place.stream,
                  place.seconds);
  } else if (place.stream >= 0) {
    std::snprintf(text, sizeof text, "stream %d: ", place.stream);
  } else if (place.seconds >= 0) {
    std::snprintf(text, sizeof text, "at %.3f s: ", place.seconds);
  } else {
    text[0] = '\0';
  }
  return text;
}

// FFmpeg warnings that mean the data is damaged, not merely odd.
constexpr const char* kDamageWarnings[] = {"Packet corrupt*"};
// FFmpeg warnings about its own guesses, which say nothing about the file.
constexpr const char* kNotices[] = {"Estimating duration from bitrate*"};

template <size_t N>
bool MatchesAny(const char* const (&patterns)[N], const std::string& text) {
  for (const char* pattern : patterns) {
    if (WildcardMatch(pattern, text.c_str())) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> SplitPatterns(const std::string& list) {
  std::vector<std::string> patterns;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = list.find_first_of("|;", start);
    const std::string pattern = Trim(list.substr(
        start, end == std::string::npos ? std::string::npos : end - start));
    if (!pattern.empty()) patterns.push_back(pattern);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return patterns;
}

bool WildcardMatch(const char* pattern, const char* text) {
  // Iterative matching with one backtrack point: the latest "*".
  const char* star = nullptr;
  const char* star_text = nullptr;
  while (*text != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      star_text = text;
    } else if (*pattern == '?' || FoldAscii(*pattern) == FoldAscii(*text)) {
      ++pattern;
      ++text;
    } else if (star != nullptr) {
      pattern = star + 1;
      text = ++star_text;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

ProblemLog::ProblemLog(TOLogging* log, const ProblemPolicy& policy)
    : log_(log), policy_(policy) {}

void ProblemLog::Error(const Place& place, const std::string& text) {
  Report(Kind::kError, place, text);
}

void ProblemLog::Warning(const Place& place, const std::string& text) {
  Report(policy_.warnings_as_errors ? Kind::kError : Kind::kWarning, place,
         text);
}

void ProblemLog::Message(const std::string& text) {
  if (log_ != nullptr) log_->LogMessage("%s", text.c_str());
}

void ProblemLog::Report(Kind kind, const Place& place,
                        const std::string& text) {
  for (const std::string& pattern : policy_.ignore_patterns) {
    if (WildcardMatch(pattern.c_str(), text.c_str())) return;
  }
  ++problem_count_;
  uint32_t& lines = kind == Kind::kError ? error_lines_ : warning_lines_;
  if (policy_.max_lines != 0 && lines >= policy_.max_lines) {
    ++(kind == Kind::kError ? suppressed_errors_ : suppressed_warnings_);
    return;
  }
  ++lines;
  if (log_ == nullptr) return;
  const std::string line = PlaceText(place) + text;
  if (kind == Kind::kError) {
    log_->LogError("%s", line.c_str());
  } else {
    log_->LogWarning("%s", line.c_str());
  }
}

void ProblemLog::AddLogPiece(int level, const char* source, const char* piece) {
  if (pending_.empty()) {
    // Only errors and warnings matter; a line's first piece decides.
    if (level > AV_LOG_WARNING || *piece == '\0') return;
    pending_is_error_ = level <= AV_LOG_ERROR;
    pending_ = std::string("[") + source + "] ";
    source_length_ = pending_.size();
  }
  pending_ += piece;
  if (pending_.back() == '\n') FlushPending();
}

void ProblemLog::FlushPending() {
  const std::string line = Trim(pending_);
  const std::string message = pending_.substr(source_length_);
  pending_.clear();
  if (pending_is_error_ || MatchesAny(kDamageWarnings, message)) {
    Error(place_, line);
  } else if (!MatchesAny(kNotices, message)) {
    Warning(place_, line);
  }
}

void ProblemLog::Finish() {
  if (!pending_.empty()) FlushPending();
  char text[128];
  if (suppressed_errors_ > 0) {
    std::snprintf(text, sizeof text,
                  "%u more errors not shown (MaxErrors is %u)",
                  suppressed_errors_, policy_.max_lines);
    Message(text);
  }
  if (suppressed_warnings_ > 0) {
    std::snprintf(text, sizeof text,
                  "%u more warnings not shown (MaxErrors is %u)",
                  suppressed_warnings_, policy_.max_lines);
    Message(text);
  }
  suppressed_errors_ = suppressed_warnings_ = 0;
}

}  // namespace media_check
