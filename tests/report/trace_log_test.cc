#include "report/trace_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "errors/last_error.h"
#include "platform/platform.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using testing::CheckerPtr;
using testing::RecordingWriter;

TEST(TraceLogTest, LineIsCutAt511Characters) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("qv.txt");
  testing::ScopedTraceFile trace(path);
  const std::string a511(511, 'a');
  TraceLog("%s", a511.c_str());
  EXPECT_EQ(testing::ReadFile(path), a511);
  fs::remove(path);
  TraceLog("%s%s", a511.c_str(), "bbb");
  EXPECT_EQ(testing::ReadFile(path), a511);
  fs::remove(path);
  TraceLog("%0600d|", 7);
  EXPECT_EQ(testing::ReadFile(path), std::string(511, '0'));
}

// Every checker appends to the one file; older lines stay.
TEST(TraceLogTest, CheckersAppendOneAfterTheOther) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("qv.txt");
  testing::WriteFile(path, "older line\n");
  testing::ScopedTraceFile trace(path);
  const std::string ini = scratch.File("quorvel.ini");
  testing::WriteFile(ini, "[Quorvel.Report]\n");
  const unsigned char data[1] = {0};
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  for (const char* name : {"one.avi", "two.avi"}) {
    CheckerPtr checker(QVCreate(ini.c_str()));
    ASSERT_NE(checker, nullptr);
    ASSERT_EQ(QVTestFileEx(checker.get(), name, data, 1, &info), 1);
  }
  const std::vector<std::string> expected = {"older line", "Testing one.avi",
                                             "Testing two.avi"};
  EXPECT_EQ(testing::ReadLines(path), expected);
}

// What a host sees of one set-up and two files.
struct Outcome {
  bool created = false;
  int tested = 0;
  unsigned long errors = 0;
  unsigned long warnings = 0;
  unsigned long files = 0;
  std::vector<std::pair<int32_t, std::string>> report;
  std::string last_error;

  bool operator==(const Outcome& o) const {
    return created == o.created && tested == o.tested && errors == o.errors &&
           warnings == o.warnings && files == o.files && report == o.report &&
           last_error == o.last_error;
  }
};

Outcome RunChecker(const testing::ScratchDir& scratch) {
  const std::string ini = scratch.File("quorvel.ini");
  testing::WriteFile(
      ini, "[Quorvel]\nModPath=" + testing::FixtureDir() +
               "\n[Quorvel.Modules]\n" + testing::ModuleFile("Alpha") +
               "=*.a\n[Alpha]\nTestResult=1\n"
               "TestActions=warning(3):w%d|error:bad\n"
               "[Quorvel.Report]\nFormat.Report.Header=head %n\n"
               "Format.File.Warning=W %x\nFormat.File.Error=E %x\n"
               "Format.File.Unknown=unknown %F\n");
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  Outcome outcome;
  RecordingWriter writer;
  CheckerPtr checker(QVCreate(ini.c_str()));
  outcome.created = checker != nullptr;
  if (!outcome.created) return outcome;
  QVSetOutputWriter(checker.get(), &writer);
  QVWriteHeader(checker.get());
  const unsigned char data[2] = {1, 2};
  const _TO_FILE_INFORMATION info = testing::FileInfo(2);
  outcome.tested += QVTestFileEx(checker.get(), "clip.a", data, 2, &info);
  outcome.tested += QVTestFileEx(checker.get(), "clip.z", data, 2, &info);
  outcome.errors = QVGetErrorCount(checker.get());
  outcome.warnings = QVGetWarningCount(checker.get());
  outcome.files = QVGetFileCount(checker.get());
  outcome.report = writer.lines;
  outcome.last_error = QVGetLastError();
  return outcome;
}

TEST(TraceLogTest, TraceFileThatCannotBeWrittenChangesNoResult) {
  testing::ScratchDir scratch;
  Outcome traced;
  {
    testing::ScopedTraceFile trace(scratch.File("qv.txt"));
    traced = RunChecker(scratch);
  }
  ASSERT_TRUE(traced.created);
  EXPECT_EQ(traced.tested, 2);
  EXPECT_EQ(traced.errors, 1u);
  EXPECT_EQ(traced.warnings, 2u);
  EXPECT_EQ(traced.files, 2u);
  EXPECT_EQ(traced.report.size(), 4u);
  EXPECT_FALSE(testing::ReadLines(scratch.File("qv.txt")).empty());

  fs::create_directory(scratch.File("a folder"));
  for (const std::string& unwritable :
       {scratch.File("missing") + "/qv.txt", scratch.File("a folder")}) {
    testing::ScopedTraceFile trace(unwritable);
    EXPECT_TRUE(RunChecker(scratch) == traced) << unwritable;
  }
  EXPECT_FALSE(fs::exists(scratch.File("missing")));
}

// A failed open of the trace file must not replace the code that a failed
// set-up step leaves for the host: here a factory that returns null right
// after the trace line of the load.
TEST(TraceLogTest, TraceFileThatCannotBeWrittenKeepsTheSetUpCode) {
  testing::ScratchDir scratch;
  const std::string ini = scratch.File("quorvel.ini");
  testing::WriteFile(ini, "[Quorvel]\nModPath=" + testing::FixtureDir() +
                              "\n[Quorvel.Modules]\n" +
                              testing::ModuleFile("Alpha") + "=*.a\n");
  testing::ScopedEnvironment null_factory("QV_FIXTURE_NULL_FACTORY", "Alpha");
  for (const std::string& trace_path :
       {scratch.File("qv.txt"), scratch.File("missing") + "/qv.txt"}) {
    testing::ScopedTraceFile trace(trace_path);
    EXPECT_EQ(QVCreate(ini.c_str()), nullptr);
    EXPECT_EQ(QVGetLastErrorCode(), 1114u) << trace_path;
    EXPECT_STREQ(QVGetLastError(), "Factory returned NULL");
  }
}

}  // namespace
}  // namespace qv
