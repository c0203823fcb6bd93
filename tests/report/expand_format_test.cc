/*
 * Checks how report format strings become lines of text, and how a host replaces those formats.
 * One group of tests takes a file up in a checker, sets its counters and texts, and compares the
 * expansion of "%" placeholders with fixed strings, covering padding, file data, dates and the two
 * length limits. Date checks compute their expectations from the UTC offset in force during the
 * run, so they hold in different time zones. The other group creates its checker from an ini file
 * through the C interface, changes formats by id, and reads them back or logs messages through
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "common/file_time.h"
#include "errors/last_error.h"
#include "platform/platform.h"
#include "support/local_clock.h"
#include "support/test_support.h"

namespace qv {
namespace {

// The expected text is a std::string so that cases can be put together at run time as well as from
// literals.
struct ExpandCase {
  const char* format;
  std::string expected;
};

// The separator that the platform's own paths use.
std::string NativeSeparator() {
  // preferred_separator is a wide character on Windows, hence the cast to a one-character narrow
  // string.
  return std::string(
      1, static_cast<char>(std::filesystem::path::preferred_separator));
}

// Fixture with a checker of its own for each test, so counters and texts start fresh. The order of
// the members matters: trace_ is built from a path in scratch_, and destruction in reverse order
// ends the checker first, then the trace, then the directory.
class ExpandFormatTest : public ::testing::Test {
 protected:
  ExpandFormatTest() : trace_(scratch_.File("trace.txt")) {}

  // A checker without modules takes the file up, counts it and reports it
  // as unmatched (one warning); the name and record become current.
  void TakeUpFile(const std::string& name, const _TO_FILE_INFORMATION& info) {
    // The tests look at name, record and counters, not at these four bytes.
    const unsigned char data[4] = {1, 2, 3, 4};
    // A failed ASSERT leaves only this helper, not the test that called it. The test then goes on
    // with the file taken up before, if there was one.
    ASSERT_EQ(checker_.TestData(name.c_str(), data, sizeof data, &info), 1);
  }

  // Expands without a message, so "%x" becomes empty text.
  std::string Expand(const std::string& format) {
    return checker_.ExpandFormat(format, nullptr, nullptr);
  }

  // Takes the message as a printf format with its arguments and passes them on as a va_list. The
  // types of the arguments must fit message_format, since the compiler does not check them here.
  std::string ExpandWithMessage(const std::string& format,
                                const char* message_format, ...) {
    va_list args;
    va_start(args, message_format);
    // The result is stored first because va_end has to follow the last use of args and come before
    // the return.
    std::string line = checker_.ExpandFormat(format, message_format, &args);
    va_end(args);
    return line;
  }

  testing::ScratchDir scratch_;
  testing::ScopedTraceFile trace_;
  CQuorveler checker_;
};

// Counters 3 errors, 2 warnings, 1 file; texts set by the module "Mp3Check".
TEST_F(ExpandFormatTest, PlaceholdersWidthsAndAlignment) {
  // Taking the file up already gives the first of the two warnings; LogWarning below adds the
  // second.
  TakeUpFile("clip.avi", testing::FileInfo(1234));
  for (int run = 0; run < 3; ++run) {
    CheckerInspector::run(checker_).BeginModule("");
    checker_.LogError("e");
  }
  CheckerInspector::run(checker_).BeginModule("");
  checker_.LogWarning("w");
  // The module is named with its extension, while "%T" is expected to show "Mp3Check" alone.
  CheckerInspector::run(checker_).BeginModule("Mp3Check.dll");
  checker_.SetTypeText("MPEG %d", 1);
  checker_.SetDText("d-text");
  // The text itself contains "%e". The cases with "%v" expect it unchanged, so inserted values are
  // not searched for placeholders again.
  checker_.SetVText("%s", "50%e");

  // A number after "%" is a minimum width: it pads with blanks, on the right after '-', and does
  // not cut a longer value, as "%1v" shows. A zero in front is just part of the number, so "%05e"
  // pads with blanks too. An unknown letter stays in the text with its "%" and both are padded
  // together: "%3Q" gives " %Q". A width at the end of the format pads the "%" itself, so "%4"
  // gives three blanks and "%".
  const ExpandCase cases[] = {
      {"", ""},
      {"no placeholder here", "no placeholder here"},
      {"%%", "%"},
      {"100%", "100%"},
      {"100%-3", "100%  "},
      {"%4", "   %"},
      {"%5e", "    3"},
      {"%-5e", "3    "},
      {"%0e", "3"},
      {"%-0e", "3"},
      {"%--5e", "3"},
      {"% 5e", "    3"},
      {"%+5e", "    3"},
      {"%-+5e", "3    "},
      {"%- 5e", "3    "},
      {"%05e", "    3"},
      {"%--e", "%-e"},
      {"%5%", "    %"},
      {"%-3%|", "%  |"},
      {"%3Q", " %Q"},
      {"%-3Q", "%Q "},
      {"%Q", "%Q"},
      {"% e", "% e"},
      {"%+e", "%+e"},
      {"%\xE9", "%\xE9"},
      {"%e/%w/%n", "3/2/1"},
      {"%2e|%-2w|%n", " 3|2 |1"},
      {"%T", "Mp3Check"},
      {"%t|%d|%v", "MPEG 1|d-text|50%e"},
      {"%1v", "50%e"},
      {"%F %S", "clip.avi 1234"},
      {"[%x]", "[]"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(Expand(c.format), c.expected) << "format: " << c.format;
  }
}

TEST_F(ExpandFormatTest, MessageText) {
  EXPECT_EQ(ExpandWithMessage("[%x]", ""), "[]");
  // A va_list can be read through only once, yet both placeholders must show the same text. The
  // message therefore has to be formatted once, or from a copy of the arguments.
  EXPECT_EQ(ExpandWithMessage("%x%x", "n=%d", 7), "n=7n=7");
  EXPECT_EQ(ExpandWithMessage("%-6x|%4x", "%d", 42), "42    |  42");
  EXPECT_EQ(ExpandWithMessage("<%x>", "%s", "%e%%"), "<%e%%>")
      << "placeholders inside the message are not expanded";
  EXPECT_EQ(ExpandWithMessage("no message", "%d", 1), "no message");
  // A message without arguments (the driver's own) goes in as plain text.
  EXPECT_EQ(checker_.ExpandFormat("[%x]", "100% failed", nullptr),
            "[100% failed]");
}

// One checker takes up all the names in turn, and each new file must replace the parts of the one
// before.
TEST_F(ExpandFormatTest, PathParts) {
  const std::string sep = NativeSeparator();
  struct PathCase {
    std::string name;
    std::string file_name;
    std::string directory;
    std::string extension;
  };
  // A file directly under the root keeps the separator as its directory. A blank after the last
  // dot means there is no extension, so "my clip.a b" gives an empty one. "50%.avi" shows that a
  // percent sign in a name is plain text.
  const PathCase cases[] = {
      {"clip.avi", "clip.avi", "", ".avi"},
      {"media" + sep + "clip.avi", "clip.avi", "media", ".avi"},
      {sep + "clip.avi", "clip.avi", sep, ".avi"},
      {"media.d" + sep + "clip", "clip", "media.d", ""},
      {"50%.avi", "50%.avi", "", ".avi"},
      {"clip.tar.gz", "clip.tar.gz", "", ".gz"},
      {"my clip.a b", "my clip.a b", "", ""},
  };
  for (const PathCase& c : cases) {
    TakeUpFile(c.name, testing::FileInfo(1));
    EXPECT_EQ(Expand("%F"), c.name);
    EXPECT_EQ(Expand("%N"), c.file_name) << c.name;
    EXPECT_EQ(Expand("%P"), c.directory) << c.name;
    EXPECT_EQ(Expand("%E"), c.extension) << c.name;
  }
}

TEST_F(ExpandFormatTest, Size) {
  struct SizeCase {
    uint32_t high;
    uint32_t low;
    const char* expected;
  };
  // The size is high * 2^32 + low. The third entry is the largest that fits the low half; the last
  // is 2^32 + 2^30 bytes, which gets a fixed text in place of a number.
  const SizeCase cases[] = {
      {0, 0, "0"},
      {0, 1234, "1234"},
      {0, 0xFFFFFFFFu, "4294967295"},
      {1, 1u << 30, "<SIZE TOO LARGE>"},  // 5 GiB
  };
  for (const SizeCase& c : cases) {
    _TO_FILE_INFORMATION info = testing::FileInfo(c.low);
    info.nFileSizeHigh = c.high;
    TakeUpFile("sized.bin", info);
    EXPECT_EQ(Expand("%S"), c.expected);
  }
}

// Local dates and times use the offset in force now, whatever the season
// of the stamped date.
TEST_F(ExpandFormatTest, FileDatesAndTimesInLocalTime) {
  // 2001-07-04 09:05:03.75, 2001-01-15 23:59:59 and 1999-12-31 22:30 UTC.
  const uint64_t creation = testing::FileTimeFromUnix(994237503) + 7500000;
  const uint64_t access = testing::FileTimeFromUnix(979603199);
  const uint64_t write = testing::FileTimeFromUnix(946679400);
  // The three stamps differ in date and in time, so a placeholder that reads the wrong one shows
  // up.
  _TO_FILE_INFORMATION info = testing::FileInfo(10);
  info.ftCreationTime = TicksToFileTime(creation);
  info.ftLastAccessTime = TicksToFileTime(access);
  info.ftLastWriteTime = TicksToFileTime(write);
  TakeUpFile("dated.bin", info);

  // One offset serves all three stamps. In a zone that has UTC+1 in winter and UTC+2 in summer, a
  // run in July shows the January stamp 23:59:59 as 01:59:59 of the next day.
  const int64_t offset = testing::UtcOffsetNowSeconds();
  const std::tm c = testing::ShiftedFields(creation, offset);
  const std::tm a = testing::ShiftedFields(access, offset);
  const std::tm m = testing::ShiftedFields(write, offset);
  EXPECT_EQ(Expand("%C %c"),
            testing::DateText(c) + " " + testing::ClockText(c));
  EXPECT_EQ(Expand("%A %a"),
            testing::DateText(a) + " " + testing::ClockText(a));
  EXPECT_EQ(Expand("%M %m"),
            testing::DateText(m) + " " + testing::ClockText(m));
  // The clock text has eight characters, so a width of 12 with '-' adds four blanks after it.
  EXPECT_EQ(Expand("%-12m|"), testing::ClockText(m) + "    |");
}

TEST_F(ExpandFormatTest, UnconvertibleFileTimes) {
  // All three values have bit 63 set, the range that the platform layer refuses to convert.
  for (const uint64_t ticks :
       {uint64_t{1} << 63, ~uint64_t{0}, (uint64_t{1} << 63) + 12345}) {
    _TO_FILE_INFORMATION info = testing::FileInfo(10);
    info.ftCreationTime = TicksToFileTime(ticks);
    info.ftLastAccessTime = TicksToFileTime(ticks);
    info.ftLastWriteTime = TicksToFileTime(ticks);
    TakeUpFile("bad-times.bin", info);
    // Date and time fall back separately, each to its own text, and the rest of the line is still
    // expanded.
    EXPECT_EQ(Expand("%C|%c"), "<INVALID DATE>|<INVALID TIME>");
    EXPECT_EQ(Expand("%A|%a"), "<INVALID DATE>|<INVALID TIME>");
    EXPECT_EQ(Expand("%M|%m"), "<INVALID DATE>|<INVALID TIME>");
  }
}

// Whether text has the shape, in which "9" stands for any digit.
bool HasShape(const std::string& text, const std::string& shape) {
  // Equal lengths are required first, which also keeps the index into shape valid below.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // At a '9' the text needs a digit, elsewhere the very same character: "12:30" has the shape
    // "99:99", but "12-30" does not.
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

TEST_F(ExpandFormatTest, CurrentDateAndTime) {
  using ::testing::AnyOf;
  // The expansions lie between two readings of the clock, which give the bounds for what they may
  // show.
  const std::time_t before = testing::NowSeconds();
  const std::string date = Expand("%y");
  const std::string clock = Expand("%z");
  const std::time_t after = testing::NowSeconds();
  EXPECT_TRUE(HasShape(date, "9999-99-99")) << date;
  EXPECT_TRUE(HasShape(clock, "99:99:99")) << clock;
  // Midnight may pass between the readings, so the date of either one is accepted.
  EXPECT_THAT(date, AnyOf(testing::DateText(*std::localtime(&before)),
                          testing::DateText(*std::localtime(&after))));
  // The clock reads the local time: within the seconds the calls took.
  const std::string clock_before = testing::ClockText(*std::localtime(&before));
  const std::string clock_after = testing::ClockText(*std::localtime(&after));
  // Texts of the form HH:MM:SS sort in the order of time within one day. If midnight fell in
  // between, for example 23:59:59 and then 00:00:00, the bounds are reversed and the check is left
  // out.
  if (clock_before <= clock_after) {
    EXPECT_GE(clock, clock_before);
    EXPECT_LE(clock, clock_after);
  }
}

// A host that writes a report after the fact fixes the moment that %y and
// %z show (in local time, as file dates); NULL returns them to the clock.
TEST_F(ExpandFormatTest, ReportTimeFixedByTheHost) {
  // 2001-07-04 09:05:03 UTC, and a moment that does not convert.
  const uint64_t moment = testing::FileTimeFromUnix(994237503);
  const std::tm local =
      testing::ShiftedFields(moment, testing::UtcOffsetNowSeconds());
  struct Case {
    std::optional<uint64_t> time;
    std::string expected;  // of "%y %-9z|%10y"
  };
  // The width 9 adds one blank to the eight characters of the clock, and the width 10 adds none to
  // the date. The fallback texts are longer than both widths and appear whole.
  const Case cases[] = {
      {moment, testing::DateText(local) + " " + testing::ClockText(local) +
                   " |" + testing::DateText(local)},
      {uint64_t{1} << 63, "<INVALID DATE> <INVALID TIME>|<INVALID DATE>"},
  };
  for (const Case& c : cases) {
    const FILETIME time = TicksToFileTime(*c.time);
    ASSERT_EQ(QVSetReportTime(&checker_, &time), 1);
    EXPECT_EQ(Expand("%y %-9z|%10y"), c.expected);
  }
  ASSERT_EQ(QVSetReportTime(&checker_, nullptr), 1);
  // The fixed moment lies in 2001, so today's date cannot equal it once the clock is back in use.
  EXPECT_NE(Expand("%y"), testing::DateText(local)) << "the clock again";
  // Without a checker there is nothing to set, and the call answers 0 instead of 1.
  EXPECT_EQ(QVSetReportTime(nullptr, nullptr), 0);
}

TEST_F(ExpandFormatTest, LineIsCutAt2047Characters) {
  TakeUpFile("cut.bin", testing::FileInfo(10));
  CheckerInspector::run(checker_).BeginModule("");
  checker_.LogError("e");  // ErrorCount 1
  // Leaves room for exactly one more character, so the cases below show what happens to a value at
  // the edge.
  const std::string a2046(2046, 'a');
  EXPECT_EQ(Expand(std::string(2047, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(Expand(std::string(2048, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(Expand(std::string(5000, 'a')), std::string(2047, 'a'));
  EXPECT_EQ(Expand(a2046 + "%e"), a2046 + "1");
  // The first value fills the line and the second is dropped.
  EXPECT_EQ(Expand(a2046 + "%e%e"), a2046 + "1");
  // The padded value is four blanks and "1". Only its first blank still fits, so a value can be
  // cut in the middle.
  EXPECT_EQ(Expand(a2046 + "%5e"), a2046 + " ");
  // Each value is held to 1023 characters, so two of them make 2046 and the third adds a single
  // one.
  EXPECT_EQ(Expand("%2000e%2000e%2000e").size(), 2047u);
  // 1023 + 1023 + 1 is exactly 2047, so the final bar is still there.
  EXPECT_EQ(Expand("%1023e%1023e|"),
            std::string(1022, ' ') + "1" + std::string(1022, ' ') + "1|");
}

TEST_F(ExpandFormatTest, ValueIsCutAt1023Characters) {
  TakeUpFile("cut.bin", testing::FileInfo(10));
  CheckerInspector::run(checker_).BeginModule("");
  checker_.LogError("e");  // ErrorCount 1
  EXPECT_EQ(Expand("%1022e"), std::string(1021, ' ') + "1");
  EXPECT_EQ(Expand("%1023e"), std::string(1022, ' ') + "1");
  // A width of 1024 acts like 1023. The padding is shortened and the digit at its end survives, as
  // the bar directly after it shows.
  EXPECT_EQ(Expand("%1024e|"), std::string(1022, ' ') + "1|");
  EXPECT_EQ(Expand("%-2000e|"), "1" + std::string(1022, ' ') + "|");
  // A width far beyond the range of an integer is held to the same 1023 and must not wrap to a
  // small or negative one. The next check does the same for left alignment.
  EXPECT_EQ(Expand("%99999999999999999999e|"), std::string(1022, ' ') + "1|");
  EXPECT_EQ(Expand("%-99999999999999999999e|"),
            "1" + std::string(1022, ' ') + "|");

  const std::string x1023(1023, 'x');
  EXPECT_EQ(ExpandWithMessage("[%x]", "%s", x1023.c_str()), "[" + x1023 + "]");
  // The message is one character too long and loses its last one, while the bracket from the
  // format still follows.
  EXPECT_EQ(ExpandWithMessage("[%x]", "%s", (x1023 + "y").c_str()),
            "[" + x1023 + "]");
  EXPECT_EQ(ExpandWithMessage("[%x]", "%s%s", x1023.c_str(), x1023.c_str()),
            "[" + x1023 + "]");
  // Twice 1023 and the bar make 2047, so both limits are reached and nothing is lost.
  EXPECT_EQ(ExpandWithMessage("%x|%x", "%s", x1023.c_str()),
            x1023 + "|" + x1023);

  // The limit holds for file names too. This one is cut inside the run of 'n' and its extension
  // does not appear.
  const std::string long_name = std::string(1500, 'n') + ".avi";
  TakeUpFile(long_name, testing::FileInfo(10));
  EXPECT_EQ(Expand("[%F]"), "[" + long_name.substr(0, 1023) + "]");
  const std::string name1023(1023, 'm');
  TakeUpFile(name1023, testing::FileInfo(10));
  EXPECT_EQ(Expand("[%F]"), "[" + name1023 + "]");
}

// Fixture that creates the checker through QVCreate with an ini file, as a host would, so a format
// read from the file is there to be replaced.
class SetReportFormatTest : public ::testing::Test {
 protected:
  SetReportFormatTest() : trace_(scratch_.File("trace.txt")) {
    const std::string ini = scratch_.File("quorvel.ini");
    testing::WriteFile(ini,
                       "[Quorvel.Report]\nFormat.File.Message=from file\n");
    // The ini file has to be written before this call, which takes its path.
    checker_.reset(QVCreate(ini.c_str()));
  }

  // The interface pointer is cast down to reach Format. This holds because QVCreate makes a
  // CQuorveler.
  const std::string& FormatOf(int32_t id) {
    return static_cast<CQuorveler*>(checker_.get())->Format(id);
  }

  testing::ScratchDir scratch_;
  testing::ScopedTraceFile trace_;
  testing::CheckerPtr checker_;
};

TEST_F(SetReportFormatTest, EveryIdFromMinus12To4IsAccepted) {
  ASSERT_NE(checker_, nullptr);
  // Confirms that the value from the ini file is in place, so the loop below is seen to replace
  // it.
  EXPECT_EQ(FormatOf(QV_FORMAT_FILE_MESSAGE), "from file");
  for (long id = -12; id <= 4; ++id) {
    EXPECT_EQ(QVSetReportFormat(checker_.get(), id,
                                ("F" + std::to_string(id)).c_str()),
              1)
        << id;
  }
  // Reading starts only after all seventeen ids are set. If two ids shared one slot, the later
  // text would show up under the earlier id.
  for (int32_t id = -12; id <= 4; ++id) {
    EXPECT_EQ(FormatOf(id), "F" + std::to_string(id));
  }
  // An empty format is a valid value and is stored, unlike a null pointer, which the next test
  // expects to be refused.
  EXPECT_EQ(QVSetReportFormat(checker_.get(), QV_FORMAT_FILE_ERROR, ""), 1);
  EXPECT_EQ(FormatOf(QV_FORMAT_FILE_ERROR), "");
}

TEST_F(SetReportFormatTest, OtherIdsAndNullArgumentsAreRefused) {
  ASSERT_NE(checker_, nullptr);
  // Gives all valid ids one known text, so that a refused call which still wrote somewhere would
  // be noticed.
  for (int32_t id = -12; id <= 4; ++id) {
    QVSetReportFormat(checker_.get(), id, "kept");
  }
  // Puts a known text in place as the last error. The check at the end shows that the refusals
  // report only through their return value.
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  // -13 and 5 lie just outside the range. Where long has 64 bits, cutting LONG_MAX to 32 bits
  // gives -1 and LONG_MIN gives 0, both accepted ids, so the range must be checked before the id
  // is narrowed.
  for (const long id : {-13L, 5L, LONG_MIN, LONG_MAX, -1000L, 1000L}) {
    EXPECT_EQ(QVSetReportFormat(checker_.get(), id, "changed"), 0) << id;
  }
  EXPECT_EQ(QVSetReportFormat(nullptr, 0, "changed"), 0);
  EXPECT_EQ(QVSetReportFormat(checker_.get(), 0, nullptr), 0);
  for (int32_t id = -12; id <= 4; ++id) {
    EXPECT_EQ(FormatOf(id), "kept") << id;
  }
  EXPECT_STREQ(QVGetLastError(), kInvalidIniFile) << "no last-error text";
}

TEST_F(SetReportFormatTest, NewFormatTakesEffectAtTheNextExpansion) {
  ASSERT_NE(checker_, nullptr);
  auto* checker = static_cast<CQuorveler*>(checker_.get());
  // The format from the ini file has no "%x", so this entry reads "from file" and the word "one"
  // does not appear.
  checker->LogMessage("one");
  ASSERT_EQ(QVSetReportFormat(checker_.get(), QV_FORMAT_FILE_MESSAGE, "<%x>"),
            1);
  checker->LogMessage("two");
  // front() and back() below need entries to exist, and exactly two of them make these the first
  // and the second message.
  ASSERT_EQ(CheckerInspector::report_entries(*checker).size(), 2u);
  // The first entry keeps its old text: a line is expanded when it is logged, and a later change
  // of format does not reach back to it.
  EXPECT_EQ(CheckerInspector::report_entries(*checker).front().Text,
            "from file");
  EXPECT_EQ(CheckerInspector::report_entries(*checker).back().Text, "<two>");
}

}  // namespace
}  // namespace qv
