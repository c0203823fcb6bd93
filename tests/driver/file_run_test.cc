// The run of a file: ignore patterns, pattern matching and order, module
// calls, counters and the run's trace lines.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/checker_test.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::Line;
using testing::ModuleFile;
using testing::ReadLines;
using Lines = std::vector<std::string>;

class TestDriverTest : public testing::CheckerTest {
 protected:
  // The path is the same for every call within a test, so a test can start the trace with it and
  // read the lines back through it.
  std::string TraceFile() const { return scratch_.File("trace.txt"); }
};

// The name a.alp fits both *.alp and a*, and a module is called once per matching pattern, not
// once per file. The file therefore counts once while its error counts twice. The number in front
// of an output line tells its kind: 2 for an error, 1 for a warning and 3 for an unmatched file.
TEST_F(TestDriverTest, ModuleOfTwoMatchingPatternsIsCalledForEach) {
  Create("", {{"Alpha", "*.alp a*", "TestActions=error:bad\nTestResult=1\n"}},
         "[Quorvel.Report]\nFormat.File.Error=E %x\n");
  EXPECT_EQ(TestBytes("a.alp"), 1);
  EXPECT_EQ(Calls(), (Lines{Call("Alpha", "Test", "a.alp"),
                            Call("Alpha", "Test", "a.alp")}));
  EXPECT_EQ(QVGetFileCount(checker()), 1u);
  EXPECT_EQ(QVGetErrorCount(checker()), 2u);
  EXPECT_EQ(QVGetLastErrorCount(checker()), 2u);
  EXPECT_EQ(writer_.lines, (std::vector<Line>{{2, "E bad"}, {2, "E bad"}}));
}

TEST_F(TestDriverTest, IgnoredFileOnlyResetsTheLastCounters) {
  // Alpha claims every name, so only the ignore list can keep x.LOG away from it. The match with
  // *.log also shows that ignore patterns disregard case.
  Create("IgnoreExt=*.tmp;*.log\n",
         {{"Alpha", "*", "TestActions=error:bad|warning:odd\nTestResult=1\n"}},
         "[Quorvel.Report]\nFormat.File.Error=E\nFormat.File.Unknown=U\n");
  // The first file leaves nonzero last counters behind; without it the zeros expected later would
  // prove nothing.
  ASSERT_EQ(TestBytes("first.alp"), 1);
  ASSERT_EQ(QVGetLastErrorCount(checker()), 1u);
  ASSERT_EQ(QVGetLastWarningCount(checker()), 1u);
  writer_.lines.clear();

  // Tracing starts after the first file, so the trace holds the ignored file's lines alone. The
  // single "Testing" line shows that no pattern was tried.
  testing::ScopedTraceFile trace(TraceFile());
  EXPECT_EQ(TestBytes("x.LOG"), 1);
  EXPECT_EQ(QVGetLastErrorCount(checker()), 0u);
  EXPECT_EQ(QVGetLastWarningCount(checker()), 0u);
  EXPECT_EQ(QVGetFileCount(checker()), 1u);
  EXPECT_EQ(QVGetErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);
  EXPECT_EQ(Calls(), Lines{Call("Alpha", "Test", "first.alp")});
  EXPECT_TRUE(writer_.lines.empty());
  EXPECT_EQ(ReadLines(TraceFile()), Lines{"Testing x.LOG"});
}

TEST_F(TestDriverTest, TraceShowsEveryPatternTriedAndEveryModuleCalled) {
  // The modules are listed out of order on purpose. *.a is tried before *.b, and under *.b Alpha
  // is called before beta. The pattern the two modules share is tried once and leads to both.
  Create("", {{"beta", "*.b"}, {"Alpha", "*.a *.b"}});
  testing::ScopedTraceFile trace(TraceFile());
  ASSERT_EQ(TestBytes("f.b"), 1);
  EXPECT_EQ(
      ReadLines(TraceFile()),
      (Lines{"Testing f.b", "   Try match *.a", "   Try match *.b",
             "      Matching *.b", "      Testing with " + ModuleFile("Alpha"),
             "      Testing with " + ModuleFile("beta")}));
}

// Patterns meet the whole name: a pattern made of a file name's first
// letters matches the bare name but not the full path.
TEST_F(TestDriverTest, PatternIsMatchedAgainstTheWholePath) {
  Create("", {{"Alpha", "clip*"}},
         "[Quorvel.Report]\nFormat.File.Unknown=U %F\n");
  // The full path begins with the scratch directory, so clip* cannot match it. The file is then
  // reported as unknown and raises the warning count.
  const std::string path = scratch_.File("clip.avi");
  testing::WriteFile(path, "data");
  EXPECT_EQ(QVTestFile(checker(), path.c_str()), 1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(writer_.lines, (std::vector<Line>{{3, "U " + path}}));
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);

  // The bare name starts with the pattern's letters, and the capitals do not matter. The file
  // count reaches 2 because the unmatched file was counted as well.
  EXPECT_EQ(TestBytes("CLIP.avi"), 1);
  EXPECT_EQ(Calls(), Lines{Call("Alpha", "Test", "CLIP.avi")});
  EXPECT_EQ(QVGetFileCount(checker()), 2u);
}

TEST_F(TestDriverTest, ErrorsAndWarningsCountOncePerModuleCall) {
  Create("",
         {{"Alpha", "*.alp",
           "TestActions=error:one|error:two|warning:w1|error:three|"
           "warning:w2\nTestResult=1\n"}},
         "[Quorvel.Report]\nFormat.File.Error=E %x\n"
         "Format.File.Warning=W %x\n");
  // One call reports three errors and two warnings, yet each counter rises by one. All five lines
  // are still written, in the order the module sent them.
  ASSERT_EQ(TestBytes("a.alp"), 1);
  EXPECT_EQ(QVGetErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetLastErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);
  EXPECT_EQ(QVGetLastWarningCount(checker()), 1u);
  EXPECT_EQ(writer_.lines, (std::vector<Line>{{2, "E one"},
                                              {2, "E two"},
                                              {1, "W w1"},
                                              {2, "E three"},
                                              {1, "W w2"}}));
  // A second file tells the two kinds of counter apart: the totals go on to 2, while the last
  // counters start afresh and show 1.
  ASSERT_EQ(TestBytes("b.alp"), 1);
  EXPECT_EQ(QVGetErrorCount(checker()), 2u);
  EXPECT_EQ(QVGetLastErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetWarningCount(checker()), 2u);
  EXPECT_EQ(QVGetLastWarningCount(checker()), 1u);
}

// The warning is counted before its line is made.
TEST_F(TestDriverTest, WarningFormatCountsTheRunInProgress) {
  Create("",
         {{"Alpha", "*.alp", "TestActions=warning(5):at %d\nTestResult=1\n"}},
         "[Quorvel.Report]\nFormat.File.Warning=W%w %x\n");
  // If the count rose after the line was made, the first line would read W0 instead of W1. The 5
  // comes from the code in warning(5).
  ASSERT_EQ(TestBytes("a.alp"), 1);
  ASSERT_EQ(TestBytes("b.alp"), 1);
  EXPECT_EQ(writer_.lines, (std::vector<Line>{{1, "W1 at 5"}, {1, "W2 at 5"}}));
}

// Case-sensitive order would call Alpha, Delta, beta for *.x and try AB*
// before a*.
TEST_F(TestDriverTest, PatternsAndTheirModulesGoInCaseInsensitiveOrder) {
  // Ignoring case, a* sorts before AB* because the star precedes the letter b. *.x and *.X become
  // one pattern shared by Alpha, beta and Delta. beta is called twice, once under *.x and once
  // under a*.
  Create(
      "",
      {{"Avi", "AB*"}, {"beta", "a* *.x"}, {"Delta", "*.x"}, {"Alpha", "*.X"}});
  testing::ScopedTraceFile trace(TraceFile());
  ASSERT_EQ(TestBytes("abc.x"), 1);
  EXPECT_EQ(
      Calls(),
      (Lines{Call("Alpha", "Test", "abc.x"), Call("beta", "Test", "abc.x"),
             Call("Delta", "Test", "abc.x"), Call("beta", "Test", "abc.x"),
             Call("Avi", "Test", "abc.x")}));
  Lines tried;
  // Only the attempts are kept, since the order of the module calls has been checked through the
  // record.
  for (const std::string& line : ReadLines(TraceFile())) {
    if (line.find("Try match") != std::string::npos) tried.push_back(line);
  }
  EXPECT_EQ(tried,
            (Lines{"   Try match *.x", "   Try match a*", "   Try match AB*"}));
}

TEST_F(TestDriverTest, ZeroBytesReachTheModules) {
  Create("", {{"Alpha", "*.alp"}});
  EXPECT_EQ(TestBytes("empty.alp", ""), 1);
  const _TO_FILE_INFORMATION info = testing::FileInfo(0);
  // A null pointer is accepted here because the length is zero; with a nonzero length the same
  // pointer is refused.
  EXPECT_EQ(QVTestFileEx(checker(), "null.alp", nullptr, 0, &info), 1);
  EXPECT_EQ(Calls(), (Lines{Call("Alpha", "Test", "empty.alp", ""),
                            Call("Alpha", "Test", "null.alp", "")}));
  EXPECT_EQ(QVGetFileCount(checker()), 2u);
}

// A module registered without patterns is loaded but never tested with.
TEST_F(TestDriverTest, ModuleWithoutPatternsIsNeverCalled) {
  Create("", {{"Alpha", ""}, {"beta", "*.bet"}},
         "[Quorvel.Report]\nFormat.File.Unknown=U %F\n");
  // Alpha is present but has no pattern to lead to it, so a.alp ends as unknown, while b.bet still
  // finds its module.
  EXPECT_EQ(TestBytes("a.alp"), 1);
  EXPECT_EQ(TestBytes("b.bet"), 1);
  EXPECT_EQ(Calls(), Lines{Call("beta", "Test", "b.bet")});
  EXPECT_EQ(writer_.lines, (std::vector<Line>{{3, "U a.alp"}}));
}

TEST_F(TestDriverTest, NoPatternsAtAllMakeEveryFileUnmatched) {
  // With no modules configured the checker is still created, and an unmatched file still counts as
  // one file and one warning.
  Create("", {}, "[Quorvel.Report]\nFormat.File.Unknown=U %F\n");
  EXPECT_EQ(TestBytes("a.alp"), 1);
  EXPECT_EQ(QVGetFileCount(checker()), 1u);
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);
  EXPECT_EQ(writer_.lines, (std::vector<Line>{{3, "U a.alp"}}));
}

// Arguments that the driver cannot use: the call fails before it starts.
TEST_F(TestDriverTest, UnusableArgumentsFailAndChangeNothing) {
  // Alpha claims every name, so a call that slipped past the argument checks would show up in the
  // record.
  Create("", {{"Alpha", "*"}});
  const _TO_FILE_INFORMATION info = testing::FileInfo(4);
  const unsigned char data[] = {'d', 'a', 't', 'a'};
  struct Case {
    const char* name;
    const char* file;
    const unsigned char* data;
    unsigned long length;
    const _TO_FILE_INFORMATION* info;
  };
  // Each case spoils one argument and keeps the others usable, so a failure points to that
  // argument.
  std::vector<Case> cases = {
      {"null name", nullptr, data, 4, &info},
      {"null information", "a.alp", data, 4, nullptr},
      {"null data with a length", "a.alp", nullptr, 4, &info},
  };
  // Where unsigned long has 32 bits the length cannot be expressed, so the case is added only
  // where the type is wider. The buffer holds just four bytes, so the call has to be refused
  // before the data is read.
  if (sizeof(unsigned long) > sizeof(uint32_t)) {
    cases.push_back(
        {"length beyond 32 bits", "a.alp", data,
         static_cast<unsigned long>(std::numeric_limits<uint32_t>::max()) + 1,
         &info});
  }
  // The trace is opened before the calls to show that not even the "Testing" line is written for a
  // refused one.
  testing::ScopedTraceFile trace(TraceFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QVTestFileEx(checker(), c.file, c.data, c.length, c.info), 0);
  }
  EXPECT_EQ(QVGetFileCount(checker()), 0u);
  EXPECT_EQ(QVGetWarningCount(checker()), 0u);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(writer_.lines.empty());
  EXPECT_TRUE(ReadLines(TraceFile()).empty());
}

}  // namespace
}  // namespace qv
