/*
 * Gives small texts to CIniFile::Parse, and files to Read, then asks the store by name or by index
 * what it kept. The result code tells the fault: 1 for a malformed line, 2 for text before the
 * first header, 3 for a repeated key, 4 for a path that cannot be read, 0 for none. A failed Parse
 * leaves the store empty, while a Read that ends in 4 keeps what was there. Names are looked up
 * without regard to ASCII case.
 */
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
  int line;  // of the first bad line
};

// Files that must fail, with the code of their first bad line.
TEST(IniFileReadTest, BadFilesFailWithTheirCode) {
  const ReadCase cases[] = {
      {"header without closing bracket", "[Quorvel\n", 1, 1},
      {"blank inside brackets", "[ Quorvel ]\n", 1, 1},
      {"comment after header", "[Quorvel] ; main\n", 1, 1},
      {"brace in section name", "[Quor{vel}]\n", 1, 1},
      {"tab in section name", "[Quor\tvel]\n", 1, 1},
      {"space inside key", "[A]\nKey Name = 1\n", 1, 2},
      {"brace in key", "[A]\nKey{1}=2\n", 1, 2},
      {"entry without equals", "[A]\njust text\n", 1, 2},
      {"entry before any header", "x=1\n[A]\n", 2, 1},
      {"text before any header", "just text\n", 2, 1},
      {"duplicate key", "[A]\nk=1\nK=2\n", 3, 3},
      {"duplicate key across repeated header", "[A]\nk=1\n[B]\n[a]\nK=2\n", 3,
       5},
      {"first fault wins", "[A]\nk=1\nk=2\nno equals here\n", 3, 3},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    CIniFile ini;
    // Cleared first, so that the 13 below has to come from this Parse.
    platform::SetThreadErrorCode(0);
    EXPECT_EQ(ini.Parse(c.contents), c.result);
    EXPECT_EQ(platform::ThreadErrorCode(), 13u);
    EXPECT_EQ(ini.failure().rfind("line " + std::to_string(c.line) + ": ", 0),
              0u)
        << ini.failure();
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
  // An entry is split at its first "=", so "a=1=2" is key a with value "1=2". A ";" starts a
  // comment at the head of a line, but inside a value it is kept as text.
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
  // Indexes run on across the repeated header: k from [A] is 0, m from [a] is 1.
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
  // The byte 0x1A ends the text: the line after it has no "=" and would otherwise give 1. Carriage
  // returns go with the line ends, so k is "1".
  ASSERT_EQ(ini.Parse("[A]\r\nk=1\r\nm=2\r\n\x1a"
                      "this is past the end and would fail\n"),
            0);
  EXPECT_STREQ(ini.GetValue("A", "k", nullptr), "1");
  EXPECT_STREQ(ini.GetValue("A", "m", nullptr), "2");
}

TEST(IniFileReadTest, ZeroByteCutsTheLine) {
  CIniFile ini;
  // The length is given because a plain literal would end at its zero byte: 4 + 4 + 23 + 4 = 35
  // bytes. The rest of the cut line is dropped up to its line feed, and m=2 is still read.
  ASSERT_EQ(
      ini.Parse(std::string("[A]\nk=1\0garbage without equals\nm=2\n", 35)), 0);
  EXPECT_STREQ(ini.GetValue("A", "k", nullptr), "1");
  EXPECT_STREQ(ini.GetValue("A", "m", nullptr), "2");
}

// A line is one line however long: the tail of a long comment or value is
// never read as a setting of its own.
TEST(IniFileReadTest, LongLinesAreOneLine) {
  const std::string long_text(70000, 'v');
  {
    SCOPED_TRACE("a long value is kept whole");
    CIniFile ini;
    ASSERT_EQ(ini.Parse("[A]\nk=" + long_text + "\nm=2\n"), 0);
    EXPECT_EQ(std::string(ini.GetValue("A", "k", "")), long_text);
    EXPECT_STREQ(ini.GetValue("A", "m", nullptr), "2");
    EXPECT_EQ(ini.GetKeyCount("A"), 2);
  }
  for (const size_t comment_length :
       {size_t{1022}, size_t{1023}, size_t{5000}}) {
    SCOPED_TRACE("a comment of " + std::to_string(comment_length));
    CIniFile ini;
    // The setting begins exactly comment_length characters into the line. A reader that took lines
    // in pieces of that size would see "DumpSuccessful=1" as a line of its own, without the
    // leading ";".
    const std::string comment =
        ";" + std::string(comment_length - 1, ' ') + "DumpSuccessful=1";
    ASSERT_EQ(ini.Parse("[Quorvel]\n" + comment + "\nk=1\n"), 0);
    EXPECT_FALSE(ini.HasKey("Quorvel", "DumpSuccessful"));
    EXPECT_EQ(ini.GetKeyCount("Quorvel"), 1);
  }
  {
    SCOPED_TRACE("a long line without equals fails once, on its own line");
    CIniFile ini;
    EXPECT_EQ(ini.Parse("[A]\n" + long_text + "\n"), 1);
    EXPECT_EQ(ini.failure().rfind("line 2: ", 0), 0u) << ini.failure();
  }
}

TEST(IniFileLookupTest, MissingThingsGiveTheDefaults) {
  CIniFile ini;
  ASSERT_EQ(ini.Parse("[A]\nk=1\n"), 0);
  const char* def = "default";
  // These compare pointers, not text: the caller's own default comes back, a null one included.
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
  // In Latin-1, 0xC4 and 0xE4 are the two cases of one letter. "KEY" is found as "key", but the
  // section is not found when 0xE4 is asked for.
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
  // One store meets both bad paths, a missing file and a folder, after a good read; k must still
  // be there after each.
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
