// What MediaCheck found in one file, on its way to the checker's TOLogging:
// applies MaxErrors, IgnoreMessages and WarningsAsErrors, and places each
// problem at a stream and a time.
#ifndef QUORVEL_MODULES_MEDIA_CHECK_PROBLEM_LOG_H_
#define QUORVEL_MODULES_MEDIA_CHECK_PROBLEM_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel.h"
#include "quorvel_module_kit.h"

namespace media_check {

struct ProblemPolicy {
  // Lines of each kind (errors, warnings) reported per file; 0 for no limit.
  uint32_t max_lines = 20;
  bool warnings_as_errors = false;
  // Wildcard patterns ("*", "?"; ASCII case ignored) of messages to drop,
  // matched by qv::MatchesWildcard.
  std::vector<std::string> ignore_patterns;
};

// Splits a list of patterns separated by "|" or ";", trimming blanks.
std::vector<std::string> SplitPatterns(const std::string& list);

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
  // While a packet decodes, FFmpeg's lines are held; when the decoder says
  // the packet is damaged (an error result, error flags on its frames) they
  // are reported with it. Lines about a packet that decodes cleanly are
  // dropped (reported as errors with WarningsAsErrors), except error lines
  // on a few packets of a stream: those mark damage the decoder concealed.
  // Error lines on a quarter of a stream's packets or more, or in many
  // places apart, are an encoder's habit (as the "bits_left" lines of one
  // MP3 encoder's files): damage sits in one place or a few.
  void HoldLines();
  void ReleaseLines(bool packet_damaged);
  // Reports the error lines of clean packets that mark damage (above).
  void SettleQuietLines();
  // FFmpeg's warnings while a file is opened are guesses and notices about
  // its headers: dropped unless WarningsAsErrors.
  void SetQuietWarnings(bool quiet) { quiet_warnings_ = quiet; }
  // Problems of a side stream (a cover picture) are warnings, named so.
  void SetSideStream(const std::string& name) { side_stream_ = name; }
  // Nothing is reported while muted: decoding up to a seek target.
  void SetMuted(bool muted) { muted_ = muted; }
  bool muted() const { return muted_; }
  // While a decoder joins a stream at a keyframe, up to the next one, the
  // error lines of packets that decode cleanly are about pictures before
  // the keyframe that it never saw (an open group of pictures): dropped.
  void SetJoining(bool joining) { joining_ = joining; }
  bool joining() const { return joining_; }
  // A piece of a line that FFmpeg logged, at its level; a line is complete
  // at its line end. source names the FFmpeg component that logged it.
  void AddLogPiece(int level, const char* source, const char* piece);
  // Reports the lines, identical ones merged into one with their count,
  // and the counts of suppressed lines.
  void Finish();

  // Errors and warnings reported or suppressed (ignored ones excluded).
  uint32_t problem_count() const { return problem_count_; }
  uint32_t error_count() const { return error_count_; }

 private:
  enum class Kind { kError, kWarning, kMessage };
  struct Line {
    Kind kind;
    std::string text;
    uint32_t times;
  };
  struct HeldLine {
    bool is_error;
    Place place;
    std::string text;
  };
  // The error lines of a stream's cleanly decoded packets.
  struct QuietLines {
    int stream;
    uint64_t packets = 0;
    uint64_t packets_with_lines = 0;
    // Runs of packets with lines, and whether the latest packet had some.
    uint64_t places = 0;
    bool latest_had_lines = false;
    std::vector<HeldLine> lines;  // the first ones
  };
  void Report(Kind kind, const Place& place, const std::string& text);
  void FlushPending();
  quorvel::FindingLimits Limits() const;

  TOLogging* log_;
  const ProblemPolicy& policy_;
  Place place_;
  uint32_t problem_count_ = 0;
  uint32_t error_count_ = 0;
  std::vector<Line> lines_;
  bool holding_ = false;
  std::vector<HeldLine> held_;
  std::vector<QuietLines> quiet_;
  bool quiet_warnings_ = false;
  bool muted_ = false;
  bool joining_ = false;
  std::string side_stream_;
  // MaxErrors of each kind over the merged lines of Finish; the lines past
  // the bound of distinct lines are counted in it as left out.
  quorvel::FindingLimit limit_;
  bool pending_is_error_ = false;
  std::string pending_;
  size_t source_length_ = 0;  // of the "[source] " that pending_ starts with
};

}  // namespace media_check

#endif  // QUORVEL_MODULES_MEDIA_CHECK_PROBLEM_LOG_H_
