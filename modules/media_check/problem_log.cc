/*
 * Gathers problems reported directly and lines pieced together from FFmpeg's log, merges repeats
 * and writes the result out in Finish. AddLogPiece builds a line and FlushPending cleans it, then
 * either holds it or reports it at once. Between HoldLines and ReleaseLines the lines of one
 * packet wait until the caller knows whether that packet was damaged. Errors from undamaged
 * packets wait longer, per stream, until SettleQuietLines judges whether they are rare enough to
 * report. Report is the common gate that filters, counts and merges.
 */
#include "problem_log.h"

#include <libavutil/log.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/wildcard.h"

namespace media_check {
namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A negative stream or time counts as unknown and is left out; stream 1 at 2.5 gives "stream 1 at
// 2.500 s: ".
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

// FFmpeg's line without what changes from run to run or says nothing
// about the file: context addresses ("[aac @ 0x7f35c0023f10]") and the
// requests to upgrade FFmpeg or send in a sample. Empty: drop the line.
std::string CleanFfmpegLine(std::string line) {
  // Each pass removes at least the five characters searched for, so the loop ends; "[aac @
  // 0x7f35]" becomes "[aac]".
  for (size_t at; (at = line.find(" @ 0x")) != std::string::npos;) {
    size_t end = at + 5;
    while (end < line.size() &&
           std::isxdigit(static_cast<unsigned char>(line[end]))) {
      ++end;
    }
    line.erase(at, end - at);
  }
  const size_t upgrade = line.find(" Update your FFmpeg version");
  if (upgrade != std::string::npos) line.erase(upgrade);
  if (line.find("If you want to help, upload a sample") != std::string::npos) {
    return "";
  }
  return line;
}

// FFmpeg lines that say nothing about the file (its own guesses), or that
// repeat what the module reports from the packet's flags ("Packet
// corrupt" is the demuxer's corrupt flag).
constexpr const char* kNotices[] = {"Estimating duration from bitrate*",
                                    "Packet corrupt*"};

template <size_t N>
bool MatchesAny(const char* const (&patterns)[N], const std::string& text) {
  for (const char* pattern : patterns) {
    if (qv::MatchesWildcard(text.c_str(), pattern)) return true;
  }
  return false;
}

// "3 more errors not shown (MaxErrors is 20)", as a message.
quorvel::Finding SumUpNotShown(quorvel::Finding::Level level, size_t left_out,
                               size_t max_findings) {
  // MaxErrors 0 is no limit.
  const size_t max_errors =
      max_findings == quorvel::FindingLimits::kNoLimit ? 0 : max_findings;
  return {quorvel::Finding::kNote,
          std::to_string(left_out) + " more " +
              (level == quorvel::Finding::kError ? "errors" : "warnings") +
              " not shown (MaxErrors is " + std::to_string(max_errors) + ")"};
}

}  // namespace

// Splits at "|" or ";", trims each part and drops empty ones: "a | b;;c" gives a, b and c.
std::vector<std::string> SplitPatterns(const std::string& list) {
  std::vector<std::string> patterns;
  size_t start = 0;
  // start may equal the size after a trailing separator; substr then yields an empty string, which
  // is dropped.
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

// policy_ has to be initialised before limit_, because Limits() reads it.
ProblemLog::ProblemLog(TOLogging* log, const ProblemPolicy& policy)
    : log_(log), policy_(policy), limit_(Limits()) {}

quorvel::FindingLimits ProblemLog::Limits() const {
  return {policy_.max_lines == 0 ? quorvel::FindingLimits::kNoLimit
                                 : size_t{policy_.max_lines},
          true, SumUpNotShown};
}

void ProblemLog::Error(const Place& place, const std::string& text) {
  Report(Kind::kError, place, text);
}

void ProblemLog::Warning(const Place& place, const std::string& text) {
  Report(policy_.warnings_as_errors ? Kind::kError : Kind::kWarning, place,
         text);
}

// Goes straight to the list: muting, ignore patterns, counters and merging don't apply.
void ProblemLog::Message(const std::string& text) {
  lines_.push_back({Kind::kMessage, text, 1});
}

void ProblemLog::Report(Kind kind, const Place& place,
                        const std::string& text) {
  if (muted_) return;
  std::string line = text;
  if (!side_stream_.empty()) {
    // Applies to warnings raised to errors by the policy too, so a side stream never adds to
    // error_count_.
    if (kind == Kind::kError) kind = Kind::kWarning;
    line = side_stream_ + ": " + line;
  }
  // Patterns see the side stream's prefix but not the place, which is added only afterwards.
  for (const std::string& pattern : policy_.ignore_patterns) {
    if (qv::MatchesWildcard(line.c_str(), pattern.c_str())) return;
  }
  // Counted before merging and before the bound below, so repeats and lines left out still count,
  // while ignored ones don't.
  ++problem_count_;
  if (kind == Kind::kError) ++error_count_;
  line = PlaceText(place) + line;
  // The place is part of the text, so the same complaint at another time is a line of its own.
  for (Line& seen : lines_) {
    if (seen.kind == kind && seen.text == line) {
      ++seen.times;
      return;
    }
  }
  // Distinct lines are kept up to a bound far above any MaxErrors in use;
  // past it they are only counted.
  constexpr size_t kMaxDistinctLines = 4096;
  if (lines_.size() >= kMaxDistinctLines) {
    limit_.LeaveOut(kind == Kind::kError ? quorvel::Finding::kError
                                         : quorvel::Finding::kWarning);
    return;
  }
  lines_.push_back({kind, std::move(line), 1});
}

void ProblemLog::HoldLines() {
  holding_ = true;
  held_.clear();
}

void ProblemLog::ReleaseLines(bool packet_damaged) {
  // An unfinished line belongs to this packet, so it is flushed while holding_ still sends it to
  // held_.
  if (!pending_.empty()) FlushPending();
  holding_ = false;
  auto quiet = std::find_if(quiet_.begin(), quiet_.end(), [&](const auto& q) {
    return q.stream == place_.stream;
  });
  if (quiet == quiet_.end()) {
    quiet_.push_back({place_.stream, 0, 0, 0, false, {}});
    quiet = quiet_.end() - 1;
  }
  // Packets without lines count as well; SettleQuietLines needs the total for its ratio.
  ++quiet->packets;
  bool counted = false;
  for (const HeldLine& line : held_) {
    if (packet_damaged) {
      Report(line.is_error ? Kind::kError : Kind::kWarning, line.place,
             line.text);
    } else if (policy_.warnings_as_errors ||
               (line.is_error && !side_stream_.empty())) {
      // A cover is one picture: what its decoder complains of is said (as a
      // warning, since covers decide no verdict).
      Report(Kind::kError, line.place, line.text);
    } else if (line.is_error && !muted_ && !joining_) {
      // A packet counts once however many lines it has, and places counts runs of such packets:
      // lines in packets 1, 2 and 4 make three packets but two places.
      if (!counted) {
        ++quiet->packets_with_lines;
        if (!quiet->latest_had_lines) ++quiet->places;
      }
      counted = true;
      constexpr size_t kMaxQuietLines = 256;
      // Past the bound only the text is lost; the counts stay exact.
      if (quiet->lines.size() < kMaxQuietLines) quiet->lines.push_back(line);
    }
  }
  // Set for packets without lines too, as that is what ends a run.
  quiet->latest_had_lines = counted;
  held_.clear();
}

// Reports a stream's kept errors only if under a quarter of its packets had lines, in fewer than
// four places. Of 100 packets, 24 in three places are reported (96 < 100), while 25 are taken as
// the decoder's habit and dropped.
void ProblemLog::SettleQuietLines() {
  for (const QuietLines& quiet : quiet_) {
    constexpr uint64_t kHabitPlaces = 4;
    if (quiet.packets_with_lines * 4 >= quiet.packets ||
        quiet.places >= kHabitPlaces) {
      continue;
    }
    for (const HeldLine& line : quiet.lines) {
      Report(Kind::kError, line.place, line.text);
    }
  }
  quiet_.clear();
}

void ProblemLog::AddLogPiece(int level, const char* source, const char* piece) {
  if (pending_.empty()) {
    // Only errors and warnings matter; a line's first piece decides.
    if (level > AV_LOG_WARNING || *piece == '\0') return;
    // FFmpeg's levels fall as severity rises, so errors and anything graver pass this test.
    pending_is_error_ = level <= AV_LOG_ERROR;
    pending_ = std::string("[") + source + "] ";
    // Remembers where the message starts, so FlushPending can match notices without the source
    // prefix.
    source_length_ = pending_.size();
  }
  pending_ += piece;
  // A line is complete only when a piece ends in a newline; until then further pieces are appended
  // whatever their level.
  if (pending_.back() == '\n') FlushPending();
}

void ProblemLog::FlushPending() {
  const std::string line = CleanFfmpegLine(Trim(pending_));
  const std::string message = pending_.substr(source_length_);
  pending_.clear();
  if (line.empty() || MatchesAny(kNotices, message)) return;
  const bool is_error = pending_is_error_;
  if (holding_) {
    // The place is stored with the line, since it is reported only later.
    held_.push_back({is_error, place_, line});
  } else if (!is_error && !quiet_warnings_) {
    // With quiet_warnings_ set, a warning is dropped here unless the policy turns warnings into
    // errors.
    Warning(place_, line);
  } else if (is_error || policy_.warnings_as_errors) {
    Error(place_, line);
  }
}

// The first three steps may still add lines through Report, so they must come before lines_ is
// taken. A packet still on hold is treated as undamaged.
void ProblemLog::Finish() {
  if (!pending_.empty()) FlushPending();
  if (holding_) ReleaseLines(false);
  SettleQuietLines();
  std::vector<Line> lines;
  lines.swap(lines_);
  std::vector<quorvel::Finding> findings;
  for (const Line& line : lines) {
    const quorvel::Finding::Level level =
        line.kind == Kind::kError     ? quorvel::Finding::kError
        : line.kind == Kind::kWarning ? quorvel::Finding::kWarning
                                      : quorvel::Finding::kNote;
    std::string text = line.text;
    if (line.times > 1) text += " (" + std::to_string(line.times) + " times)";
    if (limit_.Keep(level)) findings.emplace_back(level, std::move(text));
  }
  limit_.Finish(&findings);
  // A fresh limit and the emptied list let the next round start anew; problem_count_ and
  // error_count_ are left as they are.
  limit_ = quorvel::FindingLimit(Limits());
  // Checked last, so a null log still leaves the state reset.
  if (log_ == nullptr) return;
  for (const quorvel::Finding& finding : findings) {
    quorvel::LogFinding(finding, log_);
  }
}

}  // namespace media_check
