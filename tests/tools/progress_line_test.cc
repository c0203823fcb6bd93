// The progress line from its counts: the fields, the widths, long and
// multibyte names cut between characters, zero totals; and the units.
#include "run/progress_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report/report_sink.h"
#include "report/sink_output.h"

namespace quorvel_cli {
namespace {

TEST(ProgressLineTest, UnitsAndTimes) {
  struct ByteCase {
    uint64_t bytes;
    const char* text;
  };
  // Below 1000 the count is in whole bytes, above it in three digits. 9995 is 9.995 kB, which
  // rounds to 10.00 and loses a decimal. 999'600 would round to 1000 kB, so the unit has to be
  // chosen after rounding.
  const ByteCase bytes[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1234, "1.23 kB"},
      {9995, "10.0 kB"},  // rounds up into three digits, not four
      {999'499, "999 kB"},
      {999'600, "1.00 MB"},  // not "1000 kB"
      {12'345'678, "12.3 MB"},
      {4'200'000'000, "4.20 GB"},
      {std::numeric_limits<uint64_t>::max(), "18.4 EB"},
  };
  for (const ByteCase& c : bytes) {
    EXPECT_EQ(ByteCount(c.bytes), c.text) << c.bytes;
  }

  struct TimeCase {
    double seconds;
    const char* clock;
    const char* elapsed;
  };
  // The clock cuts fractions off while the elapsed text rounds: 59.996 is 0:59 on the one and 1
  // min 00 s on the other. From an hour on the elapsed text drops the seconds: 3723 = 3600 + 2 *
  // 60 + 3 gives "1 h 02 min". Negative and NaN inputs count as zero.
  const TimeCase times[] = {
      {0, "0:00", "0.00 s"},
      {0.424, "0:00", "0.42 s"},
      {7.9, "0:07", "7.90 s"},
      {59.99, "0:59", "59.99 s"},
      {59.996, "0:59", "1 min 00 s"},  // not "60.00 s"
      {185, "3:05", "3 min 05 s"},
      {754, "12:34", "12 min 34 s"},
      {3723, "1:02:03", "1 h 02 min"},
      {7500, "2:05:00", "2 h 05 min"},
      {360000, "100:00:00", "100 h 00 min"},
      {-1, "0:00", "0.00 s"},
      {std::nan(""), "0:00", "0.00 s"},
  };
  for (const TimeCase& c : times) {
    EXPECT_EQ(ClockTime(c.seconds), c.clock) << c.seconds;
    EXPECT_EQ(ElapsedText(c.seconds), c.elapsed) << c.seconds;
  }
}

TEST(ProgressLineTest, ColumnsAndTerminalText) {
  struct Case {
    std::string text;
    size_t columns;
  };
  // Some literals are split after a hex escape because C++ would read a following "e" as one more
  // hex digit of it.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"Stra\xc3\x9f"
       "e",
       6},                              // ß: two bytes, one column
      {"cafe\xcc\x81", 4},              // e and a combining acute accent
      {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // 日本: wide
      {"\xf0\x9f\x8e\xb5", 2},          // an emoji
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Columns(c.text), c.columns) << c.text;
  }

  struct Shown {
    std::string text;
    std::string terminal;
  };
  // Control characters become "?", so a file name cannot send the terminal a command such as ESC
  // [2J. Bytes that are not UTF-8 give one "?" each, while the override character, three bytes but
  // valid, gives a single one.
  const Shown shown[] = {
      {"plain \xc3\xa9", "plain \xc3\xa9"},
      {"tab\there", "tab?here"},  // a tab's width depends on its column
      {"\x1b[2Jevil\n.mp3", "?[2Jevil?.mp3"},
      {"bad \xff\xc3 bytes", "bad ?? bytes"},
      {"\xe2\x80\xae"
       "3pm.exe",
       "?3pm.exe"},  // right-to-left override
  };
  for (const Shown& c : shown) {
    EXPECT_EQ(TerminalText(c.text), c.terminal) << c.text;
  }
}

TEST(ProgressLineTest, PathsAreShortenedInTheMiddleAndKeepTheName) {
  struct Case {
    std::string path;
    size_t columns;
    std::string shown;
  };
  // At 30 columns the name with its "/" takes 13 and "..." takes 3, which leaves 14 for
  // "/home/user/Mus". A name too long shares the room, the odd column going to the start: 20 - 3 =
  // 17 is 9 and 8. Wide characters are not halved, so the case of 17 columns fills only 15. With
  // no room for more than the dots, as in 3 columns, the end of the path is shown without them.
  const Case cases[] = {
      {"a/b.mp3", 20, "a/b.mp3"},
      {"a/b.mp3", 7, "a/b.mp3"},
      {"/home/user/Music/Artist/Album/01 intro.mp3", 30,
       "/home/user/Mus.../01 intro.mp3"},
      // A name too long for the room keeps its start and its end.
      {"dir/a-very-long-file-name-indeed.flac", 20, "a-very-lo...eed.flac"},
      {"abcdefghij", 7, "ab...ij"},
      {"abc/defgh/", 8, "abc...h/"},
      // Cut between characters: Ä is two bytes.
      {"\xc3\x84rger/\xc3\x9c"
       "bermut/Stra\xc3\x9f"
       "e.flac",
       16,
       "\xc3\x84.../Stra\xc3\x9f"
       "e.flac"},
      // 音楽/日本語の歌.mp3: wide characters take two columns each.
      {"\xe9\x9f\xb3\xe6\xa5\xbd/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81"
       "\xae\xe6\xad\x8c.mp3",
       18,
       ".../\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\xad\x8c.mp3"},
      {"\xe9\x9f\xb3\xe6\xa5\xbd/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81"
       "\xae\xe6\xad\x8c.mp3",
       17, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e...\xe6\xad\x8c.mp3"},
      // A combining mark stays with its letter.
      {"dir/cafe\xcc\x81-and-more.txt", 10, "cafe\xcc\x81...txt"},
      {"abcdef", 3, "def"},
      {"abcdef", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortenMiddle(c.path, c.columns), c.shown)
        << c.path << " in " << c.columns;
  }

  // Every width: the text fits, stays UTF-8, and ends with the name when
  // the name fits with "..." before it.
  const std::string paths[] = {
      "/srv/archive/2019/holidays/IMG_0001.JPG",
      "M\xc3\xbcsik/\xc3\x84rzte/\xc3\x9c"
      "berall \xc3\xa4ndern.flac",
      "\xe9\x9f\xb3\xe6\xa5\xbd/\xe6\xad\x8c\xe6\x89\x8b/"
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.mp3",
      "x/\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb6 party mix.ogg",
  };
  for (const std::string& path : paths) {
    // Starts at the "/", so each of these paths must contain one.
    const std::string name = path.substr(path.rfind('/'));
    // Goes two columns past the full width, where the path has to come back whole.
    for (size_t width = 0; width <= Columns(path) + 2; ++width) {
      const std::string shown = ShortenMiddle(path, width);
      EXPECT_LE(Columns(shown), width) << path << " in " << width;
      EXPECT_TRUE(IsUtf8(shown)) << path << " in " << width;
      if (Columns(name) + 3 <= width) {
        EXPECT_EQ(shown.substr(shown.size() - name.size()), name)
            << path << " in " << width;
      }
    }
  }
}

TEST(ProgressLineTest, FieldsByTheRunsCounts) {
  ProgressState start;
  start.files_total = 3;
  start.bytes_total = 3'000'000;
  start.seconds = 0.5;
  start.file = "music/a.flac";

  // One of three megabytes in 2 seconds: 500 kB/s, so the two that remain need 4 seconds, shown as
  // "0:04 left".
  ProgressState midway = start;
  midway.files_done = 1;
  midway.bytes_done = 1'000'000;
  midway.seconds = 2;

  ProgressState big_file = midway;
  big_file.file = "video/b.mkv";
  // Adds the size and the time spent on the file after its name; 12.5 seconds show as 0:12.
  big_file.file_long = true;
  big_file.file_size = 4'200'000'000;
  big_file.file_seconds = 12.5;

  // With a byte total of zero, the percentage and the time left come from the files: 5 of 10 in 5
  // seconds leaves 5 more.
  ProgressState no_bytes;  // empty files, or all answered by the cache
  no_bytes.files_total = 10;
  no_bytes.files_done = 5;
  no_bytes.seconds = 5;
  no_bytes.file = "e";

  ProgressState done = midway;
  done.files_done = 3;
  done.bytes_done = 3'000'000;
  // With no current file the line ends after the time left.
  done.file.clear();

  ProgressState hostile = start;
  hostile.file = "dir/\x1b[2Jevil\n\xff.mp3";

  ProgressState long_path = midway;
  long_path.file =
      "/home/someone/Music/Some Artist/Some Album (Deluxe Edition)/01 - "
      "Opening Song.flac";

  struct Case {
    const char* what;
    ProgressState state;
    size_t width;
    std::string line;
  };
  // As the width shrinks, fields give way in order: files/s, the byte rate and byte counts, the
  // time left. Then the name itself is shortened, next it is dropped, and last the percentage. One
  // column stays free: at width 36 the line takes 35.
  const Case cases[] = {
      {"nothing to do", ProgressState(), 80, "[0/0] 0%"},
      {"at the start", start, 80,
       "[0/3] 0%  0 B / 3.00 MB  0 B/s  0.0 files/s  music/a.flac"},
      {"a third done", midway, 80,
       "[1/3] 33%  1.00 MB / 3.00 MB  500 kB/s  0.5 files/s  0:04 left  "
       "music/a.flac"},
      {"a big file in test", big_file, 100,
       "[1/3] 33%  1.00 MB / 3.00 MB  500 kB/s  0.5 files/s  0:04 left  "
       "video/b.mkv (4.20 GB, 0:12)"},
      {"by files when there are no bytes", no_bytes, 80,
       "[5/10] 50%  1.0 files/s  0:05 left  e"},
      {"all done", done, 80,
       "[3/3] 100%  3.00 MB / 3.00 MB  1.50 MB/s  1.5 files/s  0:00 left"},
      {"a hostile name", hostile, 80,
       "[0/3] 0%  0 B / 3.00 MB  0 B/s  0.0 files/s  dir/?[2Jevil??.mp3"},
      // files/s gives way so that the name fits.
      {"a long path on 80 columns", long_path, 80,
       "[1/3] 33%  1.00 MB / 3.00 MB  500 kB/s  0:04 left  /h.../01 - "
       "Opening Song.flac"},
      {"the rate and the bytes give way", long_path, 60,
       "[1/3] 33%  0:04 left  /home/someo.../01 - Opening Song.flac"},
      {"then the time left", long_path, 44,
       "[1/3] 33%  /home/.../01 - Opening Song.flac"},
      {"a name longer than the room", long_path, 36,
       "[1/3] 33%  01 - Openin... Song.flac"},
      {"no room for the name", midway, 12, "[1/3] 33%"},
      {"no room at all", midway, 6, "[1/3]"},
      {"no width", midway, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine(c.state, c.width), c.line) << c.what;
  }

  // At every width the line stays inside the terminal (a wrapped line could
  // not be erased) and is UTF-8.
  ProgressState wide_name = big_file;
  wide_name.file = "\xe9\x9f\xb3\xe6\xa5\xbd/\xe6\x97\xa5\xe6\x9c\xac.mp3";
  // Starts at width 1, as an empty line is not narrower than 0 columns.
  for (const ProgressState& state : {start, big_file, hostile, wide_name}) {
    for (size_t width = 1; width <= 130; ++width) {
      const std::string line = ProgressLine(state, width);
      // Strictly less, so that the last column of the terminal stays empty.
      EXPECT_LT(Columns(line), width) << state.file << " in " << width;
      EXPECT_TRUE(IsUtf8(line)) << state.file << " in " << width;
    }
  }
}

}  // namespace
}  // namespace quorvel_cli
