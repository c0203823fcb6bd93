// The example module TextCheck, loaded by a real checker from where the
// build puts it.
#include <filesystem>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_checker.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The path is relative to the working directory, so the tests must run from a sibling of lib.
// absolute doesn't check that the directory exists; the tests therefore assert handle() before
// they use a checker.
std::string ExampleDir() {
  return std::filesystem::absolute("../lib/quorvel/examples")
      .make_preferred()
      .string();
}

struct TextCase {
  const char* name;
  std::string bytes;
  // Whole report lines with their "W " prefix, compared in order; an empty list means that none
  // may appear.
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  const char* footer;
};

class TextCheckTest : public ::testing::Test {
 protected:
  // Built anew for each test. The low limits keep the cases short: a line may have 10 characters,
  // and two long lines are named before the rest are counted.
  ModuleChecker checker_{ExampleDir(), "TextCheck", "*.txt",
                         "MaxLineLength = 10\nMaxWarnings = 2"};
};

TEST_F(TextCheckTest, ReportsNulBytesAndLongLines) {
  ASSERT_NE(checker_.handle(), nullptr) << QVGetLastError();
  // The limit is inclusive: ten digits pass, eleven warn. A last line without a line end counts as
  // a line, but a final "\n" opens no further one. The NUL bytes of "a\0b\0\n" are at 1 and 3,
  // hence two with the first at 1. Four long lines under MaxWarnings = 2 give two lines and "2
  // more".
  const TextCase cases[] = {
      {"clean", "short\nlines\n", {}, {}, "Text||2 lines"},
      {"empty", "", {}, {}, "Text||0 lines"},
      {"limit exactly, CR not counted",
       "0123456789\r\n",
       {},
       {},
       "Text||1 lines"},
      {"nul bytes",
       std::string("a\0b\0\n", 5),
       {},
       {"E 2 NUL byte(s), the first at offset 1"},
       "Text||1 lines"},
      {"long line",
       "0123456789A\nok\n",
       {"W line 1 is 11 characters long (limit 10)"},
       {},
       "Text||2 lines"},
      {"long last line without line end",
       "ok\n01234567890",
       {"W line 2 is 11 characters long (limit 10)"},
       {},
       "Text||2 lines"},
      {"warnings beyond MaxWarnings summed up",
       "aaaaaaaaaaa\nbbbbbbbbbbbb\ncccccccccccc\ndddddddddddd\n",
       {"W line 1 is 11 characters long (limit 10)",
        "W line 2 is 12 characters long (limit 10)", "W ... 2 more long lines"},
       {},
       "Text||4 lines"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One loaded module takes all cases in turn, so a count left over from the file before would
    // show up here.
    const FileReport report = checker_.Test("notes.txt", c.bytes);
    // The result is 1 for files with findings as well; those show in the texts and counters.
    EXPECT_EQ(report.result, 1);
    EXPECT_THAT(report.Texts(QV_FORMAT_FILE_WARNING),
                ElementsAreArray(c.warnings));
    EXPECT_THAT(report.Texts(QV_FORMAT_FILE_ERROR), ElementsAreArray(c.errors));
    // The counter is 1 however many lines were reported: the last case has three warning lines and
    // still expects 1.
    EXPECT_EQ(report.warnings, c.warnings.empty() ? 0u : 1u);
    EXPECT_EQ(report.errors, c.errors.empty() ? 0u : 1u);
    EXPECT_EQ(report.Footer(), c.footer);
  }
}

TEST_F(TextCheckTest, IdentifiesTextWithoutNulBytes) {
  ASSERT_NE(checker_.handle(), nullptr) << QVGetLastError();
  EXPECT_EQ(checker_.Identify("a.txt", "plain text\n"), "Text");
  // The length 7 keeps the part behind the NUL in the string. The name ends in .txt, so the
  // content alone rules the file out.
  EXPECT_EQ(checker_.Identify("a.txt", std::string("bin\0ary", 7)), "");
  EXPECT_EQ(checker_.Identify("a.txt", ""), "");
}

// No settings are passed, so this pins the default and its edge: 120 characters pass, 121 warn.
TEST(TextCheckDefaultsTest, AllowsLinesUpTo120Characters) {
  ModuleChecker checker(ExampleDir(), "TextCheck", "*.txt");
  ASSERT_NE(checker.handle(), nullptr) << QVGetLastError();
  EXPECT_THAT(checker.Test("a.txt", std::string(120, 'x'))
                  .Texts(QV_FORMAT_FILE_WARNING),
              IsEmpty());
  EXPECT_THAT(
      checker.Test("a.txt", std::string(121, 'x'))
          .Texts(QV_FORMAT_FILE_WARNING),
      ElementsAreArray({"W line 1 is 121 characters long (limit 120)"}));
}

}  // namespace
}  // namespace qv::testing
