// The platform layer's services as both sides must give them.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/local_clock.h"
#include "support/test_support.h"

namespace qv::platform {
namespace {

// The separator is a wchar_t on Windows and a char elsewhere. The cast makes one narrow string of
// both, so the same expectations can be built on either platform.
std::string Sep() {
  return std::string(
      1, static_cast<char>(std::filesystem::path::preferred_separator));
}

// Both ways of opening a file, ReadWholeFile and MappedFile, must leave the same code for the same
// cause.
TEST(PlatformErrorTest, FailedOpensGiveWin32Codes) {
  testing::ScratchDir scratch;
  testing::WriteFile(scratch.File("plain.txt"), "x");
  struct ErrorCase {
    std::string path;
    uint32_t code;
  };
  // A missing file and a missing directory are both ENOENT on POSIX but have separate codes here.
  // A plain file used as a directory counts as a bad path, and opening a directory itself is
  // denied.
  const ErrorCase cases[] = {
      {scratch.File("missing.txt"), kErrorFileNotFound},
      {scratch.File("missing") + Sep() + "file.txt", kErrorPathNotFound},
      {scratch.File("plain.txt") + Sep() + "file.txt", kErrorPathNotFound},
      {scratch.path().string(), kErrorAccessDenied},
  };
  for (const ErrorCase& c : cases) {
    std::string contents;
    // The code is cleared before each call, so that one left by the previous step cannot pass for
    // the result of this one.
    SetThreadErrorCode(0);
    EXPECT_FALSE(ReadWholeFile(c.path, &contents)) << c.path;
    EXPECT_EQ(ThreadErrorCode(), c.code) << c.path;

    MappedFile mapped;
    SetThreadErrorCode(0);
    EXPECT_FALSE(mapped.Open(c.path.c_str())) << c.path;
    EXPECT_EQ(ThreadErrorCode(), c.code) << c.path;
    // A failed Open must leave no mapping to read from.
    EXPECT_EQ(mapped.data(), nullptr);
  }
}

TEST(PlatformPathTest, FullPathNameResolvesAgainstTheBaseDirectory) {
  testing::ScratchDir scratch;
  std::string base;
  // The scratch path goes through FullPathName first, so the expected texts below start from the
  // form that the function itself returns.
  ASSERT_TRUE(FullPathName(scratch.path().string(), "", &base));
  std::string full;
  // The text is "sub/.././x.ini" with the platform's separator: "sub" and ".." cancel each other,
  // "." vanishes, and only "x.ini" is added to the base.
  ASSERT_TRUE(FullPathName("sub" + Sep() + ".." + Sep() + "." + Sep() + "x.ini",
                           base, &full));
  EXPECT_EQ(full, base + Sep() + "x.ini");
  ASSERT_TRUE(
      FullPathName(base + Sep() + "a" + Sep() + ".." + Sep() + "b", "", &full));
  EXPECT_EQ(full, base + Sep() + "b");
  // An empty path is an error and does not stand for the base directory.
  EXPECT_FALSE(FullPathName("", base, &full));
}

TEST(PlatformPathTest, FullPathNameHoldsThePlatformsLimit) {
  testing::ScratchDir scratch;
  std::string base;
  ASSERT_TRUE(FullPathName(scratch.path().string(), "", &base));
  const std::string prefix = base + Sep();
  // The subtraction below is unsigned and would wrap if the prefix were longer than the limit. A
  // scratch directory with a very long path stops the test here instead.
  ASSERT_LT(prefix.size(), 200u);
  // Prefix and padding together have exactly kMaxPathChars characters, so the single letter added
  // for over_limit decides between success and failure.
  const std::string at_limit =
      prefix + std::string(kMaxPathChars - prefix.size(), 'p');
  const std::string over_limit = at_limit + "p";
  // The marker shows whether the call wrote to its output: success must replace it, failure must
  // leave it as it was.
  std::string full = "untouched";
  ASSERT_TRUE(FullPathName(at_limit, "", &full));
  EXPECT_EQ(full, at_limit);
  full = "untouched";
  EXPECT_FALSE(FullPathName(over_limit, "", &full));
  EXPECT_EQ(full, "untouched");
}

TEST(PlatformPathTest, JoinPath) {
  testing::ScratchDir scratch;
  std::string base;
  ASSERT_TRUE(FullPathName(scratch.path().string(), "", &base));
  std::string joined;
  ASSERT_TRUE(JoinPath(base, "Alpha.mod", &joined));
  EXPECT_EQ(joined, base + Sep() + "Alpha.mod");
  // A directory that already ends in a separator must not get a second one.
  ASSERT_TRUE(JoinPath(base + Sep(), "Alpha.mod", &joined));
  EXPECT_EQ(joined, base + Sep() + "Alpha.mod");
  ASSERT_TRUE(JoinPath(base, "sub" + Sep() + "Gamma.mod", &joined));
  EXPECT_EQ(joined, base + Sep() + "sub" + Sep() + "Gamma.mod");

  const std::string prefix = base + Sep();
  // Directory, separator and name add up to kMaxPathChars, so the limit applies to the joined path
  // and not to the name alone.
  const std::string name_at_limit(kMaxPathChars - prefix.size(), 'n');
  ASSERT_TRUE(JoinPath(base, name_at_limit, &joined));
  EXPECT_EQ(joined, prefix + name_at_limit);
  // As with FullPathName, a refused join leaves the caller's string unchanged.
  joined = "untouched";
  EXPECT_FALSE(JoinPath(base, name_at_limit + "n", &joined));
  EXPECT_EQ(joined, "untouched");
}

// The name is matched as one text from its first to its last character, without being split at
// separators.
TEST(PlatformMatchTest, MatchesSpecComparesTheWholeName) {
  struct MatchCase {
    std::string name;
    const char* pattern;
    bool expected;
  };
  // "*" and "?" also take separators, so "/music/a.mp3" fits "*.mp3" but not "a*.mp3", which must
  // begin at the first character. "abcabd" against "*abd" needs a retry: the first "ab" is
  // followed by 'c', so the star has to grow to "abc". An empty pattern matches nothing, not even
  // an empty name.
  const MatchCase cases[] = {
      {"clip.mp3", "*.mp3", true},
      {"CLIP.MP3", "*.mp3", true},
      {"clip.mp3", "*.MP3", true},
      {"Clip.Mp3", "cLIP.mP3", true},
      {"clip.mp3", "*", true},
      {"clip.mp3", "clip.mp", false},
      {"clip.mp3.bak", "*.mp3", false},
      {"x.tar.gz", "*.gz", true},
      {"/music/a.mp3", "*.mp3", true},
      {"music" + Sep() + "a.mp3", "*.mp3", true},
      {"/music/a.mp3", "a*.mp3", false},
      {"music" + Sep() + "a.mp3", "a*.mp3", false},
      {"a.mp3", "a*.mp3", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"abc", "a?", false},
      {"a/b", "a?b", true},
      {"abcabd", "*abd", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {"[x].avi", "[x].avi", true},
      {"y.avi", "[xy].avi", false},
      // "*.*" takes every name, also one without a dot; other patterns with
      // a dot need one.
      {"noext", "*.*", true},
      {"", "*.*", true},
      {"a.b", "*.*", true},
      {".hidden", "*.*", true},
      {"noext", "**.*", false},
      {"noext", "*.**", false},
      {"abc", "a*.*", false},
      {"x.", "*.", true},
      {"abc", "*.", false},
      {".hidden", ".*", true},
      {"a.b.c", "*.*.*", true},
      {"a.b", "*.*.*", false},
      {"a", "?.*", false},
      {"", "*", true},
      {"", "", false},
      {"a", "", false},
      {"a.tar.gz", "*.tar.gz", true},
      {"a.mp3", "*mp3", true},
      {"axbxc", "a*b*c", true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(MatchesSpec(c.name.c_str(), c.pattern), c.expected)
        << c.name << " against " << c.pattern;
  }
}

// Shortens the tables below. The day of the week is no parameter, since the round trip expects it
// to come out of the conversion and not from the input.
CalendarTime Fields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                    uint16_t minute, uint16_t second,
                    uint16_t milliseconds = 0) {
  CalendarTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.milliseconds = milliseconds;
  return t;
}

// Local fields become UTC with the offset in force now, and come back.
TEST(PlatformCalendarTest, LocalFieldsRoundTrip) {
  // The offset is local time minus UTC, brought to ticks so that it can be subtracted from the
  // local reading directly.
  const int64_t offset =
      testing::UtcOffsetNowSeconds() * testing::kTicksPerSecond;
  struct RoundTripCase {
    CalendarTime local;
    uint64_t local_ticks;  // the fields read as UTC
    uint16_t day_of_week;
  };
  // 250 milliseconds are 2500000 ticks, and weekdays count from Sunday as 0. The 2038 entry is the
  // first second that a signed 32-bit time cannot hold. The earliest entry is 1601-01-02 and not
  // the 1st, because an offset east of UTC is subtracted and would take the first hours of the
  // range below zero.
  const RoundTripCase cases[] = {
      {Fields(2001, 7, 4, 9, 30, 15, 250),
       testing::FileTimeFromUnix(994239015) + 2500000, 3},
      {Fields(2000, 2, 29, 12, 0, 0), testing::FileTimeFromUnix(951825600), 2},
      {Fields(1970, 1, 1, 0, 0, 0), testing::FileTimeFromUnix(0), 4},
      {Fields(2038, 1, 19, 3, 14, 8), testing::FileTimeFromUnix(2147483648LL),
       2},
      {Fields(1601, 1, 2, 0, 0, 0), 86400ULL * testing::kTicksPerSecond, 2},
      {Fields(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ULL, 5},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.local.year);
    uint64_t utc = 0;
    ASSERT_TRUE(LocalCalendarToFileTime(c.local, &utc));
    // A negative offset, west of UTC, becomes a large unsigned number here, and the wrapping
    // subtraction then adds its size as intended.
    EXPECT_EQ(utc, c.local_ticks - offset);
    CalendarTime back;
    // The UTC value goes back in, so both directions must use the same offset for the fields to
    // agree.
    ASSERT_TRUE(FileTimeToLocalCalendar(utc, &back));
    EXPECT_EQ(back.year, c.local.year);
    EXPECT_EQ(back.month, c.local.month);
    EXPECT_EQ(back.day, c.local.day);
    EXPECT_EQ(back.hour, c.local.hour);
    EXPECT_EQ(back.minute, c.local.minute);
    EXPECT_EQ(back.second, c.local.second);
    EXPECT_EQ(back.milliseconds, c.local.milliseconds);
    EXPECT_EQ(back.day_of_week, c.day_of_week);
  }
}

TEST(PlatformCalendarTest, InvalidFieldsAreRefused) {
  // Each entry breaks one rule and is otherwise valid. 1900 is no leap year, being divisible by
  // 100 but not by 400, while 2000 is one and fails only at day 30. Hour 24 and second 60 are
  // refused, not carried over.
  const CalendarTime refused[] = {
      Fields(1600, 12, 31, 12, 0, 0), Fields(30828, 1, 1, 0, 0, 0),
      Fields(2001, 0, 1, 0, 0, 0),    Fields(2001, 13, 1, 0, 0, 0),
      Fields(2001, 1, 0, 0, 0, 0),    Fields(2001, 1, 32, 0, 0, 0),
      Fields(2001, 4, 31, 0, 0, 0),   Fields(2001, 2, 29, 0, 0, 0),
      Fields(1900, 2, 29, 0, 0, 0),   Fields(2000, 2, 30, 0, 0, 0),
      Fields(2001, 7, 4, 24, 0, 0),   Fields(2001, 7, 4, 23, 60, 0),
      Fields(2001, 7, 4, 23, 59, 60), Fields(2001, 7, 4, 23, 59, 59, 1000),
  };
  for (const CalendarTime& t : refused) {
    uint64_t utc = 12345;
    EXPECT_FALSE(LocalCalendarToFileTime(t, &utc))
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":"
        << t.minute << ":" << t.second << "." << t.milliseconds;
  }
  // These stand right beside refused dates: 29 February in leap years and the last day of a month
  // with 30 or 31 days. They catch a check that is too strict.
  const CalendarTime accepted[] = {
      Fields(2000, 2, 29, 0, 0, 0), Fields(2004, 2, 29, 23, 59, 59, 999),
      Fields(2001, 12, 31, 0, 0, 0), Fields(2001, 4, 30, 0, 0, 0)};
  for (const CalendarTime& t : accepted) {
    uint64_t utc = 0;
    EXPECT_TRUE(LocalCalendarToFileTime(t, &utc)) << t.year << "-" << t.month;
  }
}

TEST(PlatformCalendarTest, FileTimesWithTheTopBitSetDoNotConvert) {
  // The smallest and the largest value with bit 63 set. Read as signed 64-bit numbers both are
  // negative.
  for (const uint64_t ticks : {uint64_t{1} << 63, ~uint64_t{0}}) {
    CalendarTime local;
    EXPECT_FALSE(FileTimeToLocalCalendar(ticks, &local));
  }
}

// LocalClock is read between two readings of the system clock, and those two decide whether the
// comparison is fair.
TEST(PlatformCalendarTest, ClocksAgree) {
  const int64_t offset = testing::UtcOffsetNowSeconds();
  // Read again when a minute ended between the two readings of the clock.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::tm before =
        testing::ShiftedFields(SystemTimeAsFileTime(), offset);
    const CalendarTime local = LocalClock();
    const std::tm after =
        testing::ShiftedFields(SystemTimeAsFileTime(), offset);
    // If both outer readings fall in the same minute, the reading between them does too, and so do
    // its hour and date. Otherwise it could belong to either minute, and the attempt is repeated.
    if (before.tm_min != after.tm_min) continue;
    // std::tm counts years from 1900 and months from 0. Seconds are not compared, since they may
    // advance between the readings.
    EXPECT_EQ(local.year, before.tm_year + 1900);
    EXPECT_EQ(local.month, before.tm_mon + 1);
    EXPECT_EQ(local.day, before.tm_mday);
    EXPECT_EQ(local.hour, before.tm_hour);
    EXPECT_EQ(local.minute, before.tm_min);
    EXPECT_EQ(local.day_of_week, before.tm_wday);
    return;
  }
  // Reached only when all three attempts met a change of minute.
  ADD_FAILURE() << "the clock never held still for a minute";
}

}  // namespace
}  // namespace qv::platform
