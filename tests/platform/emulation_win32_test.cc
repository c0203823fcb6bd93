// The portable emulations that the POSIX side runs, against the Win32
// functions they stand for: one table each, a mismatch is a fault of the
// emulation. Built for Windows only, run under wine.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <windows.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/calendar.h"
#include "common/number_text.h"
#include "common/path_text.h"
#include "common/wildcard.h"

namespace qv {
namespace {

// Each pattern is tried on each name, and the shell's own answer is the expected value. A new
// entry in either table therefore needs no result written beside it.
TEST(EmulationTest, WildcardAnswersAsPathMatchSpec) {
  // Most entries turn on how a dot behaves next to a wildcard. "[ab]" shows whether brackets stand
  // for themselves, and the last entry puts a separator inside the pattern.
  const char* const patterns[] = {
      "*.*",   "*",    "*.",   ".*",       "*.mp3", "*.MP3",   "a*",
      "?",     "??",   "*?",   "?*",       "a?c",   "*.m?3",   "**",
      "*.*.*", "a.b",  "**.*", "*.tar.gz", "*mp3",  "a*.*",    "*.**",
      "?.*",   "*.?*", "x*.*", "*a*b*c*",  "[ab]",  "*\\*.mp3"};
  // The empty name and the names without a dot are the ones on which "*.*" and its near relatives
  // can part. The last name holds bytes above 0x7F.
  const char* const names[] = {
      "a",     "a.mp3",    "music\\a.MP3", "abc",
      "a.b.c", "noext",    ".hidden",      "x.",
      "",      "a.tar.gz", "ab",           "axbxc",
      "[ab]",  "b",        "dir\\x.mp3",   "\xc9t\xe9.MP3"};
  for (const char* pattern : patterns) {
    for (const char* name : names) {
      // PathMatchSpecA returns a BOOL, in which any nonzero value means true, so it is reduced to
      // a bool before the comparison.
      EXPECT_EQ(MatchesSpec(name, pattern),
                ::PathMatchSpecA(name, pattern) != FALSE)
          << "'" << name << "' against '" << pattern << "'";
    }
  }
}

TEST(EmulationTest, PathTextAnswersAsTheShell) {
  // The table covers trailing separators, a dot in a directory name, a leading or final dot, and a
  // blank after the last dot, besides the empty path.
  const char* const paths[] = {"a\\b\\c.txt",
                               "c.txt",
                               "a\\b\\",
                               "\\x",
                               "a.b\\c",
                               "a\\.hidden",
                               "file.",
                               "a b.c d",
                               "a.b c",
                               "x.tar.gz",
                               "dir\\",
                               "\\",
                               "",
                               "..\\x",
                               "a\\b.c\\",
                               "sub\\Mp3Check.dll",
                               "a.b.dll",
                               "\\mods\\x.y.z"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // The two Find functions return a pointer into the given text and leave it unchanged, so they
    // can work on the table entry itself.
    EXPECT_EQ(FileNameOf(path, '\\'), ::PathFindFileNameA(path));
    EXPECT_EQ(ExtensionOf(path, '\\'), ::PathFindExtensionA(path));
    // PathRemoveFileSpecA cuts its argument in place, so it needs a writable copy. MAX_PATH is the
    // buffer size these shell functions count on.
    char directory[MAX_PATH];
    std::snprintf(directory, sizeof directory, "%s", path);
    ::PathRemoveFileSpecA(directory);
    EXPECT_EQ(DirectoryOf(path, '\\'), directory);
    // A fresh copy is needed because the first one has lost its file name by now. Stripping the
    // path and then the extension turns "sub\Mp3Check.dll" into "Mp3Check.dll" and then
    // "Mp3Check".
    char section[MAX_PATH];
    std::snprintf(section, sizeof section, "%s", path);
    ::PathStripPathA(section);
    ::PathRemoveExtensionA(section);
    EXPECT_EQ(SectionNameOf(path, '\\'), section);
  }
}

TEST(EmulationTest, NumberTextAnswersAsTheRuntime) {
  // The expected values come from an explicit "C" locale, so the decimal point is '.' whatever
  // locale the process has set. That decides how "1,5" reads.
  _locale_t c_locale = _create_locale(LC_ALL, "C");
  ASSERT_NE(c_locale, nullptr);
  for (const uint32_t value : {0u, 7u, 10u, 65535u, 2147483648u, 4294967295u}) {
    // The longest value, 4294967295, takes ten digits and a terminator.
    char text[16];
    ::_ultoa(value, text, 10);
    EXPECT_EQ(UnsignedToDecimal(value), text);
  }
  // The entries on both sides of 2147483647 and below -2147483648 test the clamping to the range
  // of a 32-bit long. The others test leading white space, signs and trailing text.
  const char* const integers[] = {
      "12",         " 42x",       "-7",          "+8",
      "2147483647", "2147483648", "99999999999", "-2147483649",
      "0x10",       "\t 3",       "- 5",         "\v9",
      "\n-3",       "",           "abc",         "007"};
  for (const char* text : integers) {
    EXPECT_EQ(TextToInt32(text), ::_atol_l(text, c_locale))
        << "'" << text << "'";
  }
  // Several entries stop in the middle of a number, such as "1e" and "1e+", where the reader must
  // fall back to the digits before the exponent. "1e400" and "1e-400" lie outside the range of a
  // double.
  const char* const doubles[] = {"1.5",      " 2e3",
                                 "0x10",     "inf",
                                 "nan",      ".5",
                                 "5.",       "-1e-2",
                                 "1e",       "1e+",
                                 "abc",      "1,5",
                                 "  -.5e1x", "1e400",
                                 "-1e400",   "1e-400",
                                 "0x1p3",    ".e1",
                                 "+.5",      "5e-1x",
                                 "\v2",      "123456789012345678901234567890",
                                 "0.1",      "3.14159265358979"};
  for (const char* text : doubles) {
    // The comparison is exact, with no tolerance: a result off by one in the last bit fails.
    EXPECT_EQ(TextToDouble(text), ::_atof_l(text, c_locale))
        << "'" << text << "'";
  }
  // _gcvt writes a three-digit exponent where ours has two: compared by the
  // value the text reads back as, which is all that TOConfig uses.
  for (const double value :
       {0.0, 1.0, -1.0, 0.5, 123456789.0, 1234567890.0, 12345678901.0, 1e-5,
        0.1, 1.5e300, 3.14159265358979, 1e10, 0.1f + 0.0}) {
    // Ten significant digits are asked for, so 12345678901.0 has one too many and is rounded,
    // while 1234567890.0 just fits. 0.1f widened to double shows its error in the tenth digit, as
    // 0.1000000015.
    char text[64];
    ::_gcvt(value, 10, text);
    EXPECT_EQ(TextToDouble(DoubleToText10(value).c_str()),
              ::_atof_l(text, c_locale))
        << value << ": " << DoubleToText10(value) << " / " << text;
  }
  _free_locale(c_locale);
}

TEST(EmulationTest, CalendarAnswersAsTheSystem) {
  // A tick is 100 ns, so a day has 86400 * 10000000 ticks.
  const int64_t kDay = 864000000000LL;
  // Ticks count from 1601-01-01. The entries around kDay lie on both sides of the first midnight,
  // and the fraction 12345678 adds 1 second and 234 whole milliseconds, with the rest below the
  // resolution of the fields.
  const int64_t ticks_cases[] = {
      0,
      1,
      kDay - 1,
      kDay,
      59 * kDay,                        // 1601-03-01
      125911584000000000LL,             // 2000-01-01
      126227808000000000LL + 12345678,  // 2001-01-01, with a fraction
      130000000000000000LL,
      2650467743999999999LL,  // 9999-12-31 23:59:59.999
      0x7FFF35F4F06C7FFFLL,   // 30827-12-31, the last day
  };
  for (const int64_t ticks : ticks_cases) {
    SCOPED_TRACE(ticks);
    FILETIME file_time;
    file_time.dwLowDateTime = static_cast<DWORD>(ticks);
    // The shift is done on the unsigned value, and the two halves together keep all 64 bits.
    file_time.dwHighDateTime =
        static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    SYSTEMTIME system;
    // Without a valid system answer the field comparisons below would mean nothing, so the test
    // stops here.
    ASSERT_TRUE(::FileTimeToSystemTime(&file_time, &system));
    const CalendarTime t = CalendarFromTicks(ticks);
    EXPECT_EQ(t.year, system.wYear);
    EXPECT_EQ(t.month, system.wMonth);
    EXPECT_EQ(t.day, system.wDay);
    EXPECT_EQ(t.day_of_week, system.wDayOfWeek);
    EXPECT_EQ(t.hour, system.wHour);
    EXPECT_EQ(t.minute, system.wMinute);
    EXPECT_EQ(t.second, system.wSecond);
    EXPECT_EQ(t.milliseconds, system.wMilliseconds);

    // The way back is compared with the system's result and not with ticks, because the fields end
    // at milliseconds. One tick, for example, comes back as 0 on both sides.
    FILETIME back;
    ASSERT_TRUE(::SystemTimeToFileTime(&system, &back));
    int64_t ours = 0;
    ASSERT_TRUE(TicksFromCalendar(t, &ours));
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 would be
    // undefined.
    EXPECT_EQ(static_cast<uint64_t>(ours),
              (static_cast<uint64_t>(back.dwHighDateTime) << 32) |
                  back.dwLowDateTime);
  }
}

}  // namespace
}  // namespace qv
