// The report of each module call: which header and footer wrap its entries,
// or whether they are dropped; the report of a file that no pattern matched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "driver/checker_test.h"
#include "quorvel.h"
#include "support/host_support.h"

namespace qv {
namespace {

using testing::Line;
using Lines = std::vector<Line>;

// Every format names itself, so that each line shows where it came from.
constexpr char kFormats[] =
    "[Quorvel.Report]\n"
    "Format.File.Header=FH %T\n"
    "Format.File.Footer=FF %T\n"
    "Format.File.Message=M %x\n"
    "Format.File.WarningHeader=WH %T\n"
    "Format.File.WarningFooter=WF\n"
    "Format.File.Warning=W %x\n"
    "Format.File.ErrorHeader=EH %e\n"
    "Format.File.ErrorFooter=EF\n"
    "Format.File.Error=E %x\n"
    "Format.File.DiagnosticHeader=DH %T\n"
    "Format.File.DiagnosticFooter=DF %e\n"
    "Format.File.UnknownHeader=UH %w\n"
    "Format.File.UnknownFooter=UF %w\n"
    "Format.File.Unknown=U %w\n";

// Each test builds a checker with Create, hands it a file through TestBytes and compares
// writer_.lines with a literal list of pairs: the kind of the line, then its formatted text.
class FileReportTest : public testing::CheckerTest {};

// One call of module Alpha: its section is built from actions and result, and the rest is what the
// checker must make of it.
struct ModuleReportCase {
  const char* name;
  std::string dump_lines;  // lines of section Quorvel
  std::string actions;
  int result;
  // Kinds 0, 1 and 2 are message, warning and error entries. Headers are negative and even, and
  // each footer is its header plus one, as -6 and -5 around errors.
  Lines expected;
  // The counters do not count entries: warnings w1 and w2 of one call raise the warning count by
  // 1. They go up even where the dump flags drop the report.
  unsigned long errors;
  unsigned long warnings;
};

TEST_F(FileReportTest, ResultAndDumpFlagsChooseTheWrapping) {
  const ModuleReportCase cases[] = {
      {"pass, DumpSuccessful off by default",
       "",
       "message:m|warning:w|error:e",
       0,
       {},
       1,
       1},
      {"pass with an error, DumpSuccessful on",
       "DumpSuccessful=y\n",
       "message:m|error:e",
       0,
       {{-2, "FH Alpha"}, {0, "M m"}, {2, "E e"}, {-1, "FF Alpha"}},
       1,
       0},
      {"problems, warnings only",
       "",
       "warning:w1|message:m|warning:w2",
       1,
       {{-8, "WH Alpha"}, {1, "W w1"}, {0, "M m"}, {1, "W w2"}, {-7, "WF"}},
       0,
       1},
      {"problems with an error",
       "",
       "warning:w|error:e",
       1,
       {{-6, "EH 1"}, {1, "W w"}, {2, "E e"}, {-5, "EF"}},
       1,
       1},
      {"problems with an error, DumpErrors off",
       "DumpErrors=0\n",
       "warning:w|error:e",
       1,
       {{-8, "WH Alpha"}, {1, "W w"}, {2, "E e"}, {-7, "WF"}},
       1,
       1},
      {"problems without any entry",
       "",
       "",
       1,
       {{-8, "WH Alpha"}, {-7, "WF"}},
       0,
       0},
      {"problems, DumpErrors and DumpWarnings off",
       "DumpErrors=0\nDumpWarnings=0\n",
       "warning:w|error:e",
       1,
       {},
       1,
       1},
      {"problems with an error, only DumpWarnings off",
       "DumpWarnings=0\n",
       "error:e",
       1,
       {{-6, "EH 1"}, {2, "E e"}, {-5, "EF"}},
       1,
       0},
      {"test failed with 2",
       "",
       "message:m",
       2,
       {{-10, "DH Alpha"},
        {0, "M m"},
        {2, "E Testmodule Alpha failed"},
        {-9, "DF 0"}},
       0,
       0},
      {"test failed with -1",
       "",
       "",
       -1,
       {{-10, "DH Alpha"}, {2, "E Testmodule Alpha failed"}, {-9, "DF 0"}},
       0,
       0},
      {"test failed, DumpDiagnostic off",
       "DumpDiagnostic=0\n",
       "message:m",
       2,
       {},
       0,
       0},
  };
  for (const ModuleReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer is shared by the cases, so lines of the case before would otherwise stand in
    // front.
    writer_.lines.clear();
    Create(c.dump_lines,
           {{"Alpha", "*.alp",
             "TestActions=" + c.actions +
                 "\nTestResult=" + std::to_string(c.result) + "\n"}},
           kFormats);
    // The return value says that the test was carried out, not that the file passed: it is 1 for
    // results 0, 1, 2 and -1 alike.
    ASSERT_EQ(TestBytes("f.alp"), 1);
    // For a failed test the checker adds a line of kind 2 behind the module's own entries. That
    // line is not counted, hence the footer "DF 0" and no errors.
    EXPECT_EQ(writer_.lines, c.expected);
    EXPECT_EQ(QVGetErrorCount(checker()), c.errors);
    EXPECT_EQ(QVGetWarningCount(checker()), c.warnings);
  }
}

// The failure line is made even from an empty error format; empty headers
// and footers make no line.
TEST_F(FileReportTest, FailureLineStandsEvenWithAnEmptyErrorFormat) {
  // 3 is neither passed (0) nor problems found (1), so it counts as a failed test, like 2 and -1
  // above.
  Create("", {{"Alpha", "*.alp", "TestResult=3\n"}}, kFormats);
  ASSERT_EQ(QVSetReportFormat(checker(), QV_FORMAT_FILE_ERROR, ""), 1);
  ASSERT_EQ(QVSetReportFormat(checker(), QV_FORMAT_FILE_DIAGNOSTIC_FOOTER, ""),
            1);
  ASSERT_EQ(TestBytes("f.alp"), 1);
  // No line of kind -9 follows, since the footer's format is empty, while the failure line stays
  // with empty text.
  EXPECT_EQ(writer_.lines, (Lines{{-10, "DH Alpha"}, {2, ""}}));
}

// The name goes in as text: printf directives in it are never read.
TEST(FileReportDirectTest, ModuleNameInTheFailureLineIsPlainText) {
  CQuorveler checker;
  testing::RecordingWriter writer;
  ASSERT_EQ(checker.SetOutputWriter(&writer), 1);
  // The name reaches the line by two ways, within the entry text of %x and as the module name of
  // %T, so both are covered.
  checker.SetReportFormat(QV_FORMAT_FILE_ERROR, "[%x] %T");
  // BeginModule has to come first, as it names the module that FinishModuleReport then reports on;
  // result 2 makes the test a failed one.
  CheckerInspector::run(checker).BeginModule(testing::ModuleFile("100%s%d%n"));
  CheckerInspector::run(checker).FinishModuleReport(2);
  EXPECT_EQ(writer.lines,
            (Lines{{2, "[Testmodule 100%s%d%n failed] 100%s%d%n"}}));
}

// All four modules match the one file and are called in the order of the list. DumpSuccessful is
// needed only for epsilon, the one that passes.
TEST_F(FileReportTest, EachModuleWritesItsOwnReportAfterItsCall) {
  Create("DumpSuccessful=y\n",
         {{"Alpha", "*.alp", "TestActions=warning:from alpha\nTestResult=1\n"},
          {"beta", "*.alp", "TestActions=error:from beta\nTestResult=1\n"},
          {"Delta", "*.alp",
           "TestActions=message:from delta\n"
           "TestResult=2\n"},
          {"epsilon", "*.alp", "TestActions=message:from epsilon\n"}},
         kFormats);
  ASSERT_EQ(TestBytes("f.alp"), 1);
  // The counters are raised before the header is written, so beta shows "EH 1". Delta's "DF 1" is
  // beta's error still standing in the running count, not one of its own.
  EXPECT_EQ(writer_.lines, (Lines{{-8, "WH Alpha"},
                                  {1, "W from alpha"},
                                  {-7, "WF"},
                                  {-6, "EH 1"},
                                  {2, "E from beta"},
                                  {-5, "EF"},
                                  {-10, "DH Delta"},
                                  {0, "M from delta"},
                                  {2, "E Testmodule Delta failed"},
                                  {-9, "DF 1"},
                                  {-2, "FH epsilon"},
                                  {0, "M from epsilon"},
                                  {-1, "FF epsilon"}}));
  EXPECT_EQ(QVGetErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);
}

// The warning count goes up between the entry and the footer.
TEST_F(FileReportTest, UnmatchedFileIsReportedAndCountedAsAWarning) {
  Create("", {{"Alpha", "*.alp"}}, kFormats);
  ASSERT_EQ(TestBytes("x.zzz"), 1);
  // With DumpUnknown unset, the unmatched file is reported.
  EXPECT_EQ(writer_.lines, (Lines{{-12, "UH 0"}, {3, "U 0"}, {-11, "UF 1"}}));
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);
  EXPECT_EQ(QVGetLastWarningCount(checker()), 1u);
  EXPECT_EQ(QVGetFileCount(checker()), 1u);
  EXPECT_EQ(QVGetErrorCount(checker()), 0u);

  writer_.lines.clear();
  ASSERT_EQ(QVSetReportFormat(checker(), QV_FORMAT_FILE_UNKNOWN_HEADER, ""), 1);
  ASSERT_EQ(TestBytes("y.zzz"), 1);
  // %w is the running total, 1 before this file's warning and 2 after it, while the last warning
  // count below covers this file alone.
  EXPECT_EQ(writer_.lines, (Lines{{3, "U 1"}, {-11, "UF 2"}}));
  EXPECT_EQ(QVGetLastWarningCount(checker()), 1u);
  EXPECT_TRUE(Calls().empty());
}

// Unlike DumpErrors and DumpWarnings, which hide a report but leave its counts, DumpUnknown also
// keeps the warning from being counted. The file itself still counts.
TEST_F(FileReportTest,
       UnmatchedFileWithDumpUnknownOffIsNeitherWrittenNorCounted) {
  Create("DumpUnknown=n\n", {{"Alpha", "*.alp"}}, kFormats);
  ASSERT_EQ(TestBytes("x.zzz"), 1);
  EXPECT_TRUE(writer_.lines.empty());
  EXPECT_EQ(QVGetWarningCount(checker()), 0u);
  EXPECT_EQ(QVGetLastWarningCount(checker()), 0u);
  EXPECT_EQ(QVGetFileCount(checker()), 1u);
}

}  // namespace
}  // namespace qv
