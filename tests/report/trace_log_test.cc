/*
 * Checks the trace file: how long a line can get, that lines are appended, that a path which
 * cannot be written changes nothing the host sees, where the TraceFile key sends the lines and
 * when the file rotates. The first test calls TraceLog directly; the others run checkers and then
 * look at their results or at the files left on disk. ScopedTraceFile supplies the default path
 * and has to be in place before the calls whose lines it should catch, while the TraceFile key
 * overrides it for a checker.
 */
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
  // TraceLog appends, so the file is removed between cases to let each one be read alone.
  fs::remove(path);
  // 514 characters go in and the three b's are lost, which puts the limit at 511 for the whole
  // line and not for each argument.
  TraceLog("%s%s", a511.c_str(), "bbb");
  EXPECT_EQ(testing::ReadFile(path), a511);
  fs::remove(path);
  // Expands to 599 zeros, a 7 and a bar, 601 characters in all; the first 511 are all zeros.
  TraceLog("%0600d|", 7);
  EXPECT_EQ(testing::ReadFile(path), std::string(511, '0'));
  // A cut line keeps its line end: the next line starts on its own.
  fs::remove(path);
  TraceLog("%s\n", std::string(600, 'c').c_str());
  TraceLog("next\n");
  // Of the 601 characters, 510 c's and the line feed remain: the line end takes the last of the
  // 511 places.
  EXPECT_EQ(testing::ReadLines(path),
            (std::vector<std::string>{std::string(510, 'c'), "next"}));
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
    // Each pass deletes its checker before the next is created, so the second one has to continue
    // a file that was already written to.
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

  // Compares every field by hand: a field added to the struct must be added here too, or a
  // difference in it would go unnoticed.
  bool operator==(const Outcome& o) const {
    return created == o.created && tested == o.tested && errors == o.errors &&
           warnings == o.warnings && files == o.files && report == o.report &&
           last_error == o.last_error;
  }
};

// Runs one fixed scenario and collects what the host can observe, so that two runs differing only
// in their trace path can be compared as a whole.
Outcome RunChecker(const testing::ScratchDir& scratch) {
  const std::string ini = scratch.File("quorvel.ini");
  // Alpha takes *.a, so clip.a goes through the module and its actions, while clip.z matches no
  // pattern.
  testing::WriteFile(
      ini, "[Quorvel]\nModPath=" + testing::FixtureDir() +
               "\n[Quorvel.Modules]\n" + testing::ModuleFile("Alpha") +
               "=*.a\n[Alpha]\nTestResult=1\n"
               "TestActions=warning(3):w%d|error:bad\n"
               "[Quorvel.Report]\nFormat.Report.Header=head %n\n"
               "Format.File.Warning=W %x\nFormat.File.Error=E %x\n"
               "Format.File.Unknown=unknown %F\n");
  // Gives each run the same starting text; otherwise a message left by earlier calls could make
  // two equal runs differ.
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  Outcome outcome;
  // Declared before the checker, so it is destroyed after it and the checker never holds a dead
  // writer.
  RecordingWriter writer;
  CheckerPtr checker(QVCreate(ini.c_str()));
  outcome.created = checker != nullptr;
  if (!outcome.created) return outcome;
  QVSetOutputWriter(checker.get(), &writer);
  QVWriteHeader(checker.get());
  const unsigned char data[2] = {1, 2};
  const _TO_FILE_INFORMATION info = testing::FileInfo(2);
  // Each call that succeeds adds 1, so a full run ends at 2.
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
    // The run with a writable trace is the reference; the inner block ends its scope before other
    // trace paths are set.
    testing::ScopedTraceFile trace(scratch.File("qv.txt"));
    traced = RunChecker(scratch);
  }
  ASSERT_TRUE(traced.created);
  EXPECT_EQ(traced.tested, 2);
  EXPECT_EQ(traced.errors, 1u);
  EXPECT_EQ(traced.warnings, 2u);
  EXPECT_EQ(traced.files, 2u);
  EXPECT_EQ(traced.report.size(), 4u);
  // Proves that the reference run did trace; without lines here the comparison below would show
  // nothing.
  EXPECT_FALSE(testing::ReadLines(scratch.File("qv.txt")).empty());

  fs::create_directory(scratch.File("a folder"));
  // Two ways for the open to fail: a parent folder that is missing and a path that is itself a
  // folder.
  for (const std::string& unwritable :
       {scratch.File("missing") + "/qv.txt", scratch.File("a folder")}) {
    testing::ScopedTraceFile trace(unwritable);
    EXPECT_TRUE(RunChecker(scratch) == traced) << unwritable;
  }
  // The attempts must not create the missing folder either.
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
  // Makes the fixture's factory for Alpha return null, so set-up fails after the library was
  // loaded.
  testing::ScopedEnvironment null_factory("QV_FIXTURE_NULL_FACTORY", "Alpha");
  // The writable path comes first as the baseline; the second makes the open fail, and the code
  // and text must be the same for both.
  for (const std::string& trace_path :
       {scratch.File("qv.txt"), scratch.File("missing") + "/qv.txt"}) {
    testing::ScopedTraceFile trace(trace_path);
    EXPECT_EQ(QVCreate(ini.c_str()), nullptr);
    EXPECT_EQ(QVGetLastErrorCode(), 1114u) << trace_path;
    EXPECT_STREQ(QVGetLastError(), "Factory returned NULL");
  }
}

// TraceFile in section Quorvel: absent, the default file; empty, no trace;
// a path (relative ones from the configuration's folder), that file.
TEST(TraceFileKeyTest, SendsTheTraceWhereItSays) {
  testing::ScratchDir scratch;
  const std::string default_trace = scratch.File("default.txt");
  testing::ScopedTraceFile trace(default_trace);
  fs::create_directories(scratch.path() / "cfg");
  const std::string elsewhere = scratch.File("elsewhere.txt");
  struct KeyCase {
    const char* name;
    std::string line;      // the TraceFile line, "" for none
    std::string expected;  // the file that gets the lines, "" for none
  };
  // The configuration is written to cfg/q.ini, so own.txt is expected in cfg and not in the
  // scratch root or the working directory.
  const KeyCase cases[] = {
      {"absent", "", default_trace},
      {"empty", "TraceFile=\n", ""},
      {"absolute", "TraceFile=" + elsewhere + "\n", elsewhere},
      {"relative", "TraceFile=own.txt\n",
       (scratch.path() / "cfg" / "own.txt").make_preferred().string()},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case may have written, since two of the cases name no file that the
    // others could not have touched.
    for (const std::string& file :
         {default_trace, elsewhere, scratch.File("cfg/own.txt")}) {
      fs::remove(file);
    }
    CheckerPtr checker(
        QVCreate(testing::WriteConfig(
                     scratch, "[Quorvel]\nModPath=.\n" + c.line, "cfg/q.ini")
                     .c_str()));
    ASSERT_NE(checker, nullptr) << QVGetLastErrorDetail();
    // The value is the path in use after resolving: the default when the key is absent, an empty
    // string when tracing is off.
    EXPECT_EQ(std::string(QVGetValue(checker.get(), "config.trace-file")),
              c.expected);
    const _TO_FILE_INFORMATION info = testing::FileInfo(1);
    const unsigned char byte = 'x';
    ASSERT_EQ(QVTestFileEx(checker.get(), "a.bin", &byte, 1, &info), 1);
    for (const std::string& file :
         {default_trace, elsewhere, scratch.File("cfg/own.txt")}) {
      // Brings the separators to the platform's form, as in the expected path, so that the two
      // strings can be compared.
      const std::string native = fs::path(file).make_preferred().string();
      // In the empty case no file matches, so all three must be absent; in the others one gets the
      // line and two must not exist.
      if (native == c.expected) {
        EXPECT_EQ(testing::ReadLines(file),
                  std::vector<std::string>{"Testing a.bin"})
            << file;
      } else {
        EXPECT_FALSE(fs::exists(file)) << file;
      }
    }
  }
}

// Past 16 MiB the file becomes PATH.1 (an older PATH.1 goes) before the next
// line; the new file starts with that line.
TEST(TraceFileKeyTest, RotatesPastSixteenMebibytes) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("trace.txt");
  const std::string rotated = path + ".1";
  // Left alone by the first case and replaced by the second, so it shows whether a rotation took
  // place.
  testing::WriteFile(rotated, "an older generation\n");
  CheckerPtr checker(
      QVCreate(testing::WriteConfig(
                   scratch, "[Quorvel]\nModPath=.\nTraceFile=" + path + "\n")
                   .c_str()));
  ASSERT_NE(checker, nullptr);
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  const unsigned char byte = 'x';

  struct SizeCase {
    unsigned long long size;
    bool rotates;
  };
  // The limit itself does not rotate; one byte more does.
  for (const SizeCase& c : {SizeCase{kTraceRotationBytes, false},
                            SizeCase{kTraceRotationBytes + 1, true}}) {
    SCOPED_TRACE(c.size);
    testing::WriteFile(path, "");
    // Extends the empty file to the wanted size without writing megabytes of text.
    fs::resize_file(path, c.size);
    ASSERT_EQ(QVTestFileEx(checker.get(), "a.bin", &byte, 1, &info), 1);
    if (c.rotates) {
      // The size is unchanged, so the line that triggered the rotation went to the new file only.
      EXPECT_EQ(fs::file_size(rotated), c.size);
      EXPECT_EQ(testing::ReadLines(path),
                std::vector<std::string>{"Testing a.bin"});
    } else {
      EXPECT_GT(fs::file_size(path), c.size);
      EXPECT_EQ(testing::ReadFile(rotated), "an older generation\n");
    }
  }
}

}  // namespace
}  // namespace qv
