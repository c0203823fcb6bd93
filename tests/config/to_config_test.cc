/*
 * Asks a checker for its settings through TOConfig, the interface a module is given, and checks
 * how text from the file becomes a flag, number, string or time. Each test gets its own
 * configuration file and checker from the fixture. Lookups go to the section of the current
 * module, so a test calls Select first unless it can do with Delta, which has no section. A
 * missing key yields the caller's default, in a form that depends on the getter, while a flag or
 * number that is present but unreadable gives 0.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "common/file_time.h"
#include "platform/platform.h"
#include "support/local_clock.h"
#include "support/test_support.h"

namespace qv {
namespace {

// Modules Alpha (its section holds the keys below), beta (three keys) and
// Delta (no section). Set-up leaves Delta's section current: it is the last
// module initialised.
constexpr char kSections[] =
    "[Alpha]\n"
    "B_y=y\nB_Y2=Y\nB_t=T\nB_on=On\nB_ON2=ON\nB_1=1\n"
    "B_yes=yes\nB_true=true\nB_2=2\nB_0=0\nB_n=n\nB_empty=\n"
    "I_kB=17 kB\nI_hex=0x10\nI_neg=-5\nI_plus=+12abc\nI_abc=abc\nI_empty=\n"
    "I_max=2147483647\nI_min=-2147483648\nI_over=2147483648\n"
    "I_huge=99999999999\nI_tiny=-99999999999\n"
    "F_exp=2.5e3\nF_point=.5x\nF_comma=1,5\nF_abc=abc\nF_hex=0x10\nF_empty=\n"
    "S_val=hello world\nS_empty=\n"
    "D_full=2001-07-04 09:30:00\nD_date=2001-07-04\nD_hour=2001-07-04 09\n"
    "D_t=2001-07-04T09:30\nD_spaced=  2001-07-04   09:30:15\n"
    "D_leap=2000-02-29 12:00:00\n"
    "D_feb30=2001-02-30\nD_nonleap=1900-02-29\nD_1600=1600-12-31\n"
    "D_30828=30828-01-01\nD_hour24=2001-07-04 24:00:00\n"
    "D_min60=2001-07-04 10:60:00\nD_month13=2001-13-01\n"
    "D_slash=2001/07/04\nD_empty=\n"
    "[beta]\nFirst=1\nSecond=\nThird=three\n";

class ToConfigTest : public ::testing::Test {
 protected:
  ToConfigTest() : trace_(scratch_.File("trace.txt")) {
    const std::string ini = scratch_.File("quorvel.ini");
    testing::WriteFile(
        ini, "[Quorvel]\nModPath=" + testing::FixtureDir() +
                 "\n[Quorvel.Modules]\n" + testing::ModuleFile("Alpha") +
                 "=*.a\n" + testing::ModuleFile("beta") + "=*.b\n" +
                 testing::ModuleFile("Delta") + "=*.d\n" + kSections);
    handle_.reset(QVCreate(ini.c_str()));
  }

  void SetUp() override {
    // Checked here because a fatal ASSERT cannot be used in the constructor; when it fails,
    // GoogleTest skips the test body, which uses handle_ without asking.
    ASSERT_NE(handle_, nullptr)
        << QVGetLastError() << " " << QVGetLastErrorCode();
  }

  CQuorveler* checker() { return static_cast<CQuorveler*>(handle_.get()); }
  // The interface as a module holds it.
  TOConfig* config() { return static_cast<TOConfig*>(checker()); }
  void Select(const char* module) {
    CheckerInspector::run(*checker()).BeginModule(testing::ModuleFile(module));
  }

  // Order matters: trace_ takes its path from scratch_, and members are destroyed in reverse, so
  // the checker goes first, then the trace, then the folder.
  testing::ScratchDir scratch_;
  testing::ScopedTraceFile trace_;
  testing::CheckerPtr handle_;
};

TEST_F(ToConfigTest, MissingSectionGivesDefaults) {
  TOConfig* c = config();  // Delta's section, which the file lacks
  EXPECT_EQ(c->GetKeyCount(), 0);
  EXPECT_EQ(c->HasKey("B_y"), 0);
  EXPECT_EQ(c->GetBool("B_y", 0), 0);
  EXPECT_EQ(c->GetBool("B_y", 1), 1);
  EXPECT_EQ(c->GetInteger("I_neg", 42), 42);
  EXPECT_EQ(static_cast<float>(c->GetFloat("F_exp", 1.25f)), 1.25f);
  const char* def = "mine";
  EXPECT_EQ(c->GetString("S_val", def), def);
  const char* key = "unset";
  const char* value = "unset";
  // 0 is returned here as well as on success, so the untouched pointers are the sign that nothing
  // was stored.
  EXPECT_EQ(c->GetKeyAt(0, &key, &value), 0);
  EXPECT_STREQ(key, "unset");
  EXPECT_STREQ(value, "unset");
}

TEST_F(ToConfigTest, GetBool) {
  Select("Alpha");
  struct BoolCase {
    const char* key;
    int32_t def;
    int32_t expected;
  };
  // y, t, on and 1 in either case mean 1; other text means 0, even "yes" and "true". Where the key
  // exists, the default is the opposite of the expected value, so a getter that fell back to it
  // would fail. A default is reduced to 0 or 1: -7 gives 1.
  const BoolCase cases[] = {
      {"B_y", 0, 1},     {"B_Y2", 0, 1},    {"B_t", 0, 1},
      {"B_on", 0, 1},    {"B_ON2", 0, 1},   {"b_1", 0, 1},
      {"B_yes", 1, 0},   {"B_true", 1, 0},  {"B_2", 1, 0},
      {"B_0", 1, 0},     {"B_n", 1, 0},     {"B_empty", 1, 0},
      {"missing", 1, 1}, {"missing", 0, 0}, {"missing", -7, 1},
  };
  for (const BoolCase& c : cases) {
    EXPECT_EQ(config()->GetBool(c.key, c.def), c.expected)
        << c.key << " default " << c.def;
  }
}

TEST_F(ToConfigTest, GetInteger) {
  Select("Alpha");
  struct IntegerCase {
    const char* key;
    uint32_t def;
    int32_t expected;
  };
  // Digits are read after an optional sign up to the first other character: "17 kB" is 17, "0x10"
  // is 0. Text without digits gives 0, not the default. Values past the range are held at its
  // ends, and so is the unsigned default: 3000000000 becomes 2147483647 instead of turning
  // negative.
  const IntegerCase cases[] = {
      {"I_kB", 0, 17},
      {"I_hex", 9, 0},
      {"I_neg", 9, -5},
      {"I_plus", 9, 12},
      {"I_abc", 9, 0},
      {"I_empty", 42, 0},
      {"I_max", 0, INT32_MAX},
      {"I_min", 0, INT32_MIN},
      {"I_over", 0, INT32_MAX},
      {"I_huge", 0, INT32_MAX},
      {"I_tiny", 0, INT32_MIN},
      {"missing", 42, 42},
      {"missing", 0, 0},
      {"missing", 2147483647u, INT32_MAX},
      {"missing", 3000000000u, INT32_MAX},
      {"missing", UINT32_MAX, INT32_MAX},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(config()->GetInteger(c.key, c.def), c.expected)
        << c.key << " default " << c.def;
  }
}

TEST_F(ToConfigTest, GetFloatReadsTheTextAndKeepsSinglePrecisionDefaults) {
  Select("Alpha");
  EXPECT_EQ(config()->GetFloat("F_exp", 1.0f), 2500.0);
  EXPECT_EQ(config()->GetFloat("F_point", 1.0f), 0.5);
  EXPECT_EQ(config()->GetFloat("F_comma", 0.0f), 1.0);
  EXPECT_EQ(config()->GetFloat("F_abc", 1.0f), 0.0);
  EXPECT_EQ(config()->GetFloat("F_hex", 1.0f), 0.0);
  EXPECT_EQ(config()->GetFloat("F_empty", 1.0f), 0.0);

  // The default goes through ten significant digits of text.
  EXPECT_EQ(config()->GetFloat("missing", 0.1f), 0.1000000015);
  // Ten digits are more than the nine that tell two floats apart, so casting the result back gives
  // the very default, from the smallest denormal, 1e-45f, to FLT_MAX.
  for (const float def :
       {0.1f, -2.5f, 0.0f, 3.14159274f, 1e-20f, FLT_MIN, FLT_MAX, -FLT_MAX,
        1e-45f, 16777215.0f, 123456.789f}) {
    EXPECT_EQ(static_cast<float>(config()->GetFloat("missing", def)), def)
        << def;
  }
}

TEST_F(ToConfigTest, GetStringAndHasKey) {
  Select("Alpha");
  EXPECT_STREQ(config()->GetString("S_val", nullptr), "hello world");
  EXPECT_EQ(config()->GetString("s_VAL", nullptr),
            config()->GetString("S_val", "other"))
      << "the same text in the store";
  EXPECT_STREQ(config()->GetString("S_empty", "def"), "");
  EXPECT_EQ(config()->GetString("missing", nullptr), nullptr);
  const char* def = "def";
  EXPECT_EQ(config()->GetString("missing", def), def);
  EXPECT_EQ(config()->HasKey("S_EMPTY"), 1);
  EXPECT_EQ(config()->HasKey("missing"), 0);
}

TEST_F(ToConfigTest, GetDateTimeReadsLocalTime) {
  Select("Alpha");
  const int64_t offset_ticks =
      testing::UtcOffsetNowSeconds() * testing::kTicksPerSecond;
  // 2001-07-04 00:00 UTC.
  const uint64_t midnight = testing::FileTimeFromUnix(994204800);
  const uint64_t second = testing::kTicksPerSecond;
  struct DateCase {
    const char* key;
    uint64_t local;
  };
  // Each time is the text taken as UTC; the check then subtracts the local offset. With an offset
  // of +2 hours, 09:30 becomes 07:30 UTC. One offset serves the July and the February dates alike.
  // "D_hour" needs no minutes, and the "T" in "D_t" ends the reading after the date, which leaves
  // midnight.
  const DateCase cases[] = {
      {"D_full", midnight + (9 * 3600 + 30 * 60) * second},
      {"D_date", midnight},
      {"D_hour", midnight + 9 * 3600 * second},
      {"D_t", midnight},
      {"D_spaced", midnight + (9 * 3600 + 30 * 60 + 15) * second},
      {"D_leap", testing::FileTimeFromUnix(951825600)},  // 2000-02-29 12:00
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(FileTimeTicks(config()->GetDateTime(c.key, nullptr)),
              c.local - offset_ticks)
        << c.key;
  }
}

TEST_F(ToConfigTest, GetDateTimeFallsBackToTheCurrentTime) {
  Select("Alpha");
  // Full precision: the fallback is the clock itself.
  for (const char* key :
       {"D_feb30", "D_nonleap", "D_1600", "D_30828", "D_hour24", "D_min60",
        "D_month13", "D_slash", "D_empty"}) {
    const uint64_t before = platform::SystemTimeAsFileTime();
    const uint64_t got = FileTimeTicks(config()->GetDateTime(key, nullptr));
    const uint64_t after = platform::SystemTimeAsFileTime();
    EXPECT_GE(got, before) << key;
    EXPECT_LE(got, after) << key;
  }

  // The default text of a missing key holds whole seconds only.
  const uint64_t second = testing::kTicksPerSecond;
  // A FILETIME with its top bit set cannot be converted to a calendar date, so this default is
  // treated like none at all.
  const FILETIME unconvertible = TicksToFileTime(uint64_t{1} << 63);
  for (const FILETIME* def :
       {static_cast<const FILETIME*>(nullptr), &unconvertible}) {
    const uint64_t before = platform::SystemTimeAsFileTime();
    const uint64_t got = FileTimeTicks(config()->GetDateTime("missing", def));
    const uint64_t after = platform::SystemTimeAsFileTime();
    EXPECT_EQ(got % second, 0u);
    // The fallback has lost its fraction, so it may lie before the first reading: 12.7 s gives 12
    // s. The lower bound is cut to the second for that reason.
    EXPECT_GE(got, before - before % second);
    EXPECT_LE(got, after);
  }
}

TEST_F(ToConfigTest, GetDateTimeDefaultLosesItsFractionOfASecond) {
  Select("Alpha");
  const uint64_t whole = testing::FileTimeFromUnix(994237503);
  // The fraction is cut, not rounded: 9999999 ticks is one short of a second and still gives
  // whole. No offset is subtracted, since the default is an instant and returns as the same one.
  for (const uint64_t fraction : {0u, 1u, 7654321u, 9999999u}) {
    const FILETIME def = TicksToFileTime(whole + fraction);
    EXPECT_EQ(FileTimeTicks(config()->GetDateTime("missing", &def)), whole)
        << fraction;
  }
}

TEST_F(ToConfigTest, KeysInFileOrder) {
  Select("beta");
  TOConfig* c = config();
  ASSERT_EQ(c->GetKeyCount(), 3);
  const char* expected[][2] = {
      {"First", "1"}, {"Second", ""}, {"Third", "three"}};
  for (uint32_t i = 0; i < 3; ++i) {
    const char* key = nullptr;
    const char* value = nullptr;
    EXPECT_EQ(c->GetKeyAt(i, &key, &value), 0);
    ASSERT_NE(key, nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(key, expected[i][0]);
    EXPECT_STREQ(value, expected[i][1]);
  }
  // Either pointer may be null when just the other half is wanted.
  const char* key = nullptr;
  EXPECT_EQ(c->GetKeyAt(2, &key, nullptr), 0);
  EXPECT_STREQ(key, "Third");
  const char* value = nullptr;
  EXPECT_EQ(c->GetKeyAt(0, nullptr, &value), 0);
  EXPECT_STREQ(value, "1");
  EXPECT_EQ(c->GetKeyAt(1, nullptr, nullptr), 0);
}

TEST_F(ToConfigTest, KeyAtOrPastTheCountStoresNothing) {
  Select("beta");
  // 3 is the count itself, the first index out of range. The last two would be negative as
  // int32_t.
  for (const uint32_t index : {3u, 4u, 0x7FFFFFFFu, 0x80000000u, UINT32_MAX}) {
    const char* key = "unset";
    const char* value = "unset";
    EXPECT_EQ(config()->GetKeyAt(index, &key, &value), 0);
    EXPECT_STREQ(key, "unset") << index;
    EXPECT_STREQ(value, "unset") << index;
  }
}

TEST_F(ToConfigTest, TestModeAndFile) {
  EXPECT_EQ(config()->GetPartialTestMode(), 1);
  QVSetFullTestMode(handle_.get(), 1);
  EXPECT_EQ(config()->GetPartialTestMode(), 0);
  QVSetFullTestMode(handle_.get(), 0);
  EXPECT_EQ(config()->GetPartialTestMode(), 1);

  EXPECT_STREQ(config()->GetFileName(), "");
  // Taken before a file is tested and read after the call below: the address stays while the
  // contents change to 3 bytes and 12345.
  const _TO_FILE_INFORMATION* info = config()->GetFileInfo();
  const unsigned char data[3] = {1, 2, 3};
  const _TO_FILE_INFORMATION host_info = testing::FileInfo(3, 12345);
  // "clip.zz" fits none of the patterns *.a, *.b and *.d, yet its name and information are
  // recorded.
  ASSERT_EQ(
      QVTestFileEx(handle_.get(), "clip.zz", data, sizeof data, &host_info), 1);
  EXPECT_STREQ(config()->GetFileName(), "clip.zz");
  EXPECT_EQ(config()->GetFileInfo(), info) << "the checker's own copy";
  EXPECT_NE(config()->GetFileInfo(), &host_info);
  EXPECT_EQ(info->nFileSizeLow, 3u);
  EXPECT_EQ(info->ftLastWriteTime.dwLowDateTime, 12345u);
}

}  // namespace
}  // namespace qv
