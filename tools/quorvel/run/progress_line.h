// The text of the progress line, from the run's counts and the terminal's
// width: pure functions, so that every width and name can be tried.
#ifndef QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_LINE_H_
#define QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel_cli {

struct ProgressState {
  size_t files_done = 0;
  size_t files_total = 0;
  // Of the files to be tested: those answered by the cache or known to be
  // unreadable count in the files only.
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  double seconds = 0;  // since the run started
  std::string file;    // the file shown; "" for none
  // Shown after the file when it has been in test a while, so that the
  // line moves while a big file is tested.
  bool file_long = false;
  uint64_t file_size = 0;
  double file_seconds = 0;  // in test so far
};

// A file in test this long is shown with its size and its time so far.
constexpr double kLongFileSeconds = 1.0;

// "[3/40] 35%  1.23 GB / 3.51 GB  41.0 MB/s  2.5 files/s  0:52 left  PATH",
// and " (4.20 GB, 0:12)" after a file long in test, in fewer columns than
// width, so that the terminal never wraps it (a wrapped line could not be
// erased). The path is shortened in its middle; when the width is short,
// files/s, then MB/s, the bytes and the time left make room for it, in
// that order. Percent and time left go by bytes, or by files when there
// are no bytes to test. Control characters and bytes that are not UTF-8
// read as "?".
std::string ProgressLine(const ProgressState& state, size_t width);

// The columns text takes on a terminal: wide (East Asian, emoji)
// characters take two, combining marks none. text is well-formed UTF-8
// (TerminalText).
size_t Columns(std::string_view text);
// The text in at most columns columns: whole when it fits, else its start,
// "..." and its end, cut between characters. The last part of a path (the
// file name) is kept whole when it fits with "..." before it; a name too
// long for that keeps its start and its end.
std::string ShortenMiddle(std::string_view text, size_t columns);
// Text of outside origin made safe to measure and show on a terminal:
// control characters, the characters that reorder a line, tabs and bytes
// that are not UTF-8 become "?".
std::string TerminalText(std::string_view text);

// "0:07", "12:34", "1:02:03".
std::string ClockTime(double seconds);
// The time a run took, for its summary: "0.42 s", "59.99 s", "3 min 05 s",
// "2 h 05 min".
std::string ElapsedText(double seconds);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_RUN_PROGRESS_LINE_H_
