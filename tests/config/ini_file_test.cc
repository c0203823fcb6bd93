#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace qv {
namespace {

struct ReadCase {
  const char* name;
  std::string contents;
  int32_t result;
};

// Files that must fail, with the code of their first bad line.
TEST(IniFileReadTest, BadFilesFailWithTheirCode) {
  const ReadCase cases[] = {
      {"header without closing bracket", "[Quorvel\n", 1},
      {"blank inside brackets", "[ Quorvel ]\n", 1},
      {"comment after header", "[Quorvel] ; main\n", 1},
      {"brace in section name", "[Quor{vel}]\n", 1},
      {"tab in section name", "[Quor\tvel]\n", 1},
      {"space inside key", "[A]\nKey Name = 1\n", 1},
      {"brace in key", "[A]\nKey{1}=2\n", 1},
      {"entry without equals", "[A]\njust text\n", 1},
      {"entry before any header", "x=1\n[A]\n", 2},
      {"text before any header", "just text\n", 2},
      {"duplicate key", "[A]\nk=1\nK=2\n", 3},
      {"duplicate key across repeated header", "[A]\nk=1\n[B]\n[a]\nK=2\n",
       3},
      {"first fault wins", "[A]\nk=1\nk=2\nno equals here\n", 3},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CIniFile ini;
    platform::SetThreadErrorCode(0);
    EXPECT_EQ(ini.Parse(c.contents), c.result);
    EXPECT_EQ(platform::ThreadErrorCode(), 13u);
    EXPECT_EQ(ini.GetKeyCount("A"), 0) << "a failed read empties the store";
  }
}

TEST(IniFileReadTest, FailedReadDropsSectionsAboveTheBadLine) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[Good]\nk=v\n[Bad\n"), 1);
  EXPECT_EQ(ini.GetKeyCount("Good"), 0);
  EXPECT_EQ(ini.GetValue("Good", "k", nullptr), nullptr);
}

TEST(IniFileReadTest, EmptyAndCommentOnlyFilesReadClean) {
  for (const char* contents : {"", "\n\n", "; comment\n  ;another\n\t\n"}) {
    CIniFile ini;
    EXPECT_EQ(ini.Parse(contents), 0);
    EXPECT_EQ(ini.GetKeyCount("Quorvel"), 0);
  }
}

TEST(IniFileReadTest, EntriesKeepFileOrderAndTrimmedText) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("  [Quorvel]  \n"
                      "ModPath = .;modules\n"
                      "Key=\n"
                      "=x\n"
                      "a=1=2\n"
                      "Format.File.Error = %x ; see log\n"
                      "last = no line feed"),
            0);
  EXPECT_EQ(ini.GetKeyCount("quorvel"), 6);
  const char* expected[][2] = {{"ModPath", ".;modules"},
                               {"Key", ""},
                               {"", "x"},
                               {"a", "1=2"},
                               {"Format.File.Error", "%x ; see log"},
                               {"last", "no line feed"}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(ini.GetKeyName("QUORVEL", i), expected[i][0]);
    EXPECT_STREQ(ini.GetKeyValue("Quorvel", i), expected[i][1]);
  }
}

TEST(IniFileReadTest, RepeatedHeaderContinuesTheSection) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[A]\nk=1\n[B]\n[a]\nm=2\n"), 0);
  EXPECT_EQ(ini.GetKeyCount("a"), 2);
  EXPECT_STREQ(ini.GetKeyName("A", 0), "k");
  EXPECT_STREQ(ini.GetKeyName("A", 1), "m");
  EXPECT_STREQ(ini.GetValue("a", "M", nullptr), "2");
  EXPECT_EQ(ini.GetKeyCount("B"), 0);
}

TEST(IniFileReadTest, SectionNamesAreTakenAsWritten) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[]\nk=empty\n[a[b]]\nk=nested\n"), 0);
  EXPECT_STREQ(ini.GetValue("", "k", nullptr), "empty");
  EXPECT_STREQ(ini.GetValue("a[b]", "k", nullptr), "nested");
}

TEST(IniFileReadTest, TextModeLineEnds) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[A]\r\nk=1\r\nm=2\r\n\x1a"
                      "this is past the end and would fail\n"),
            0);
  EXPECT_STREQ(ini.GetValue("A", "k", nullptr), "1");
  EXPECT_STREQ(ini.GetValue("A", "m", nullptr), "2");
}

TEST(IniFileReadTest, ZeroByteCutsTheLine) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse(std::string("[A]\nk=1\0garbage without equals\nm=2\n",
                                  35)),
            0);
  EXPECT_STREQ(ini.GetValue("A", "k", nullptr), "1");
  EXPECT_STREQ(ini.GetValue("A", "m", nullptr), "2");
}

TEST(IniFileReadTest, LongLinesAreReadInPiecesOf1023) {
  const std::string key = "k=";
  {
    SCOPED_TRACE("exactly 1023 characters read whole");
    CIniFile ini;
    const std::string value(1023 - key.size(), 'v');
    ASSERT_EQ(ini.Parse("[A]\n" + key + value + "\nm=2\n"), 0);
    EXPECT_EQ(std::string(ini.GetValue("A", "k", "")), value);
    EXPECT_STREQ(ini.GetValue("A", "m", nullptr), "2");
  }
  {
    SCOPED_TRACE("the rest of a longer line is the next line");
    CIniFile ini;
    const std::string value(1023 - key.size(), 'v');
    ASSERT_EQ(ini.Parse("[A]\n" + key + value + "n=3\n"), 0);
    EXPECT_EQ(std::string(ini.GetValue("A", "k", "")), value);
    EXPECT_STREQ(ini.GetValue("A", "n", nullptr), "3");
  }
  {
    SCOPED_TRACE("a rest without equals fails");
    CIniFile ini;
    EXPECT_EQ(ini.Parse("[A]\n" + key + std::string(1100, 'v') + "\n"), 1);
  }
}

TEST(IniFileLookupTest, MissingThingsGiveTheDefaults) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[A]\nk=1\n"), 0);
  const char* def = "default";
  EXPECT_EQ(ini.GetValue("A", "missing", def), def);
  EXPECT_EQ(ini.GetValue("Missing", "k", def), def);
  EXPECT_EQ(ini.GetValue("A", "missing", nullptr), nullptr);
  EXPECT_TRUE(ini.HasKey("a", "K"));
  EXPECT_FALSE(ini.HasKey("A", "k "));
  EXPECT_EQ(ini.GetKeyName("A", -1), nullptr);
  EXPECT_EQ(ini.GetKeyName("A", 1), nullptr);
  EXPECT_EQ(ini.GetKeyValue("Missing", 0), nullptr);
}

TEST(IniFileLookupTest, CaseFoldsAsciiOnly) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[Sect\xc4]\nKEY\xe4=1\n"), 0);
  EXPECT_STREQ(ini.GetValue("sect\xc4", "key\xe4", nullptr), "1");
  EXPECT_EQ(ini.GetValue("sect\xe4", "key\xe4", nullptr), nullptr)
      << "bytes above 127 are not folded";
}

TEST(IniFileReadFromDiskTest, UnreadablePathsLeaveTheStoreAlone) {
  testing::ScratchDir dir;
  CIniFile ini;
  const std::string good = dir.File("good.ini");
  testing::WriteFile(good, "[A]\nk=1\n");
  ASSERT_EQ(ini.Read(good), 0);
  for (const std::string& bad :
       {dir.File("missing.ini"), dir.path().string()}) {
    SCOPED_TRACE(bad);
    platform::SetThreadErrorCode(0);
    EXPECT_EQ(ini.Read(bad), 4);
    EXPECT_EQ(platform::ThreadErrorCode(), 110u);
    EXPECT_STREQ(ini.GetValue("A", "k", nullptr), "1");
  }
}

}  // namespace
}  // namespace qv
