/*
 * Checks through the C interface where a checker's header and footer lines go: to a writer object,
 * to a file the checker opens itself, or to a handle that the host supplies. Tests with a live
 * checker build it from an ini with the two formats, pick a destination, write, and then look at
 * the recorded lines or the bytes on disk. The destination has to be chosen before the first line
 * is written, and a successful choice is final. Several tests store a known error text first, so
 * that an untouched message can be told from a replaced one.
 */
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

class ReportOutputTest : public ::testing::Test {
 protected:
  ReportOutputTest() : trace_(scratch_.File("trace.txt")) {}

  // A checker without modules whose report header and footer are given.
  CheckerPtr MakeChecker(const std::string& header = "A",
                         const std::string& footer = "B") {
    const std::string ini = scratch_.File("quorvel.ini");
    // Every call rewrites the same ini, and the formats go in verbatim, so a directive such as %n
    // is expanded by the checker and not here.
    testing::WriteFile(ini, "[Quorvel.Report]\nFormat.Report.Header=" + header +
                                "\nFormat.Report.Footer=" + footer + "\n");
    CheckerPtr checker(QVCreate(ini.c_str()));
    // An ASSERT_ macro returns without a value and cannot be used in a function that returns one,
    // so a null checker is reported here and still handed back.
    EXPECT_NE(checker, nullptr);
    return checker;
  }

  std::string Report() const { return scratch_.File("report.txt"); }

  // Must stay above trace_: members are built in declaration order and destroyed in reverse, so
  // the directory exists when the constructor asks it for the trace path and outlives trace_.
  testing::ScratchDir scratch_;
  testing::ScopedTraceFile trace_;
};

TEST_F(ReportOutputTest, NullCheckerIsRefused) {
  RecordingWriter writer;
  EXPECT_EQ(QVSetOutputWriter(nullptr, &writer), 0);
  EXPECT_EQ(QVSetOutputFileHandle(nullptr, platform::InvalidFileHandle()), 0);
  EXPECT_EQ(QVSetOutputFile(nullptr, Report().c_str(), 0), 0);
  EXPECT_EQ(QVWriteHeader(nullptr), 0);
  EXPECT_EQ(QVWriteFooter(nullptr), 0);
  // The null checker has to be noticed before the path is opened, or an empty report file would be
  // left behind.
  EXPECT_FALSE(fs::exists(Report()));
}

TEST_F(ReportOutputTest, WriterGetsHeaderAndFooterWithTheirKinds) {
  CheckerPtr checker = MakeChecker("Head %n", "Foot");
  // The writer answers 7, neither 0 nor 1, which shows that its result is passed through and not
  // reduced to success or failure.
  RecordingWriter writer(7);
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 7) << "the writer's own result";
  EXPECT_EQ(QVWriteFooter(checker.get()), 7);
  // The lines arrive without a line end, each with its kind, and %n gives 0 on a checker that has
  // tested no file.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {QV_FORMAT_REPORT_HEADER, "Head 0"}, {QV_FORMAT_REPORT_FOOTER, "Foot"}};
  EXPECT_EQ(writer.lines, expected);
}

TEST_F(ReportOutputTest, WriterRefusingALineFailsWithoutLastErrorText) {
  CheckerPtr checker = MakeChecker();
  RecordingWriter writer(0);
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  EXPECT_EQ(QVWriteHeader(checker.get()), 0);
  EXPECT_STREQ(QVGetLastError(), kInvalidIniFile);
  // The refused line was still offered to the writer, exactly once.
  EXPECT_EQ(writer.lines.size(), 1u);
}

TEST_F(ReportOutputTest, NullWriterIsRefusedAndLeavesTheChoiceOpen) {
  CheckerPtr checker = MakeChecker();
  EXPECT_EQ(QVSetOutputWriter(checker.get(), nullptr), 0);
  RecordingWriter writer;
  EXPECT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  EXPECT_EQ(writer.lines.size(), 1u);
}

TEST_F(ReportOutputTest, OutputIsChosenOnce) {
  CheckerPtr checker = MakeChecker();
  RecordingWriter first;
  RecordingWriter second;
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &first), 1);
  // Planted after the successful choice: the three refusals below return 0 but must leave this
  // text in place.
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  EXPECT_EQ(QVSetOutputWriter(checker.get(), &second), 0);
  EXPECT_EQ(QVSetOutputFileHandle(checker.get(), platform::InvalidFileHandle()),
            0);
  EXPECT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 0), 0);
  EXPECT_STREQ(QVGetLastError(), kInvalidIniFile);
  EXPECT_FALSE(fs::exists(Report()));
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  EXPECT_EQ(first.lines.size(), 1u);
  EXPECT_TRUE(second.lines.empty());

  CheckerPtr by_file = MakeChecker();
  ASSERT_EQ(QVSetOutputFile(by_file.get(), Report().c_str(), 0), 1);
  // The same rule with a file as the first choice; neither a writer nor another file can replace
  // it.
  EXPECT_EQ(QVSetOutputWriter(by_file.get(), &second), 0);
  EXPECT_EQ(
      QVSetOutputFile(by_file.get(), scratch_.File("other.txt").c_str(), 0), 0);
  EXPECT_EQ(QVWriteHeader(by_file.get()), 1);
  // Deleting the checker closes its file before the contents are read.
  by_file.reset();
  EXPECT_EQ(testing::ReadFile(Report()), "A\r\n");
  EXPECT_FALSE(fs::exists(scratch_.File("other.txt")));
}

// The first line written without a choice switches output off for good.
TEST_F(ReportOutputTest, FirstLineWithoutAChoiceSwitchesOutputOff) {
  CheckerPtr checker = MakeChecker("A", "B");
  // With no destination the call still reports success, since switched-off output is not an error.
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  RecordingWriter writer;
  EXPECT_EQ(QVSetOutputWriter(checker.get(), &writer), 0);
  EXPECT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 0), 0);
  EXPECT_EQ(QVWriteFooter(checker.get()), 1);
  EXPECT_FALSE(fs::exists(Report()));
  EXPECT_TRUE(writer.lines.empty());
}

TEST_F(ReportOutputTest, EmptyHeaderWritesNothingAndLeavesTheChoiceOpen) {
  CheckerPtr checker = MakeChecker("", "B");
  // An empty format yields no line at all, so this call does not count as the first line and the
  // file can still be chosen afterwards.
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  ASSERT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 0), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  EXPECT_EQ(QVWriteFooter(checker.get()), 1);
  checker.reset();
  EXPECT_EQ(testing::ReadFile(Report()), "B\r\n");
}

TEST_F(ReportOutputTest, FileLinesEndInCarriageReturnLineFeed) {
  CheckerPtr checker = MakeChecker("A", "B");
  ASSERT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 0), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  // Read while the checker still has the file open: the line must already be out of any buffer,
  // and the open mode must let others read.
  EXPECT_EQ(testing::ReadFile(Report()), "A\r\n") << "others may read it";
  EXPECT_EQ(QVWriteFooter(checker.get()), 1);
  checker.reset();
  // The explicit length pins the six bytes: two letters, each followed by a two-byte line end.
  EXPECT_EQ(testing::ReadFile(Report()), std::string("A\r\nB\r\n", 6));

  // A line whose text is empty is its line end alone.
  CheckerPtr empty_line = MakeChecker("%x", "");
  // Append 0 drops the six bytes of the first checker. The format %x is not empty but expands to
  // nothing here, so a line is written, unlike with an empty format.
  ASSERT_EQ(QVSetOutputFile(empty_line.get(), Report().c_str(), 0), 1);
  EXPECT_EQ(QVWriteHeader(empty_line.get()), 1);
  empty_line.reset();
  EXPECT_EQ(testing::ReadFile(Report()), "\r\n");
}

TEST_F(ReportOutputTest, AppendFlagKeepsOrEmptiesAnExistingFile) {
  struct AppendCase {
    int append;
    std::string expected;
  };
  const AppendCase cases[] = {
      {0, "A\r\nB\r\n"},
      {1, "old contents, longer than the report\nA\r\nB\r\n"},
      {-1, "old contents, longer than the report\nA\r\nB\r\n"},
  };
  for (const AppendCase& c : cases) {
    // These 37 bytes outlast the 6-byte report, so a file overwritten from its start without being
    // emptied would show 31 old bytes at the end.
    testing::WriteFile(Report(), "old contents, longer than the report\n");
    CheckerPtr checker = MakeChecker("A", "B");
    ASSERT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), c.append), 1);
    EXPECT_EQ(QVWriteHeader(checker.get()), 1);
    EXPECT_EQ(QVWriteFooter(checker.get()), 1);
    checker.reset();
    EXPECT_EQ(testing::ReadFile(Report()), c.expected) << c.append;
  }

  fs::remove(Report());
  CheckerPtr checker = MakeChecker("A", "B");
  ASSERT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 1), 1)
      << "appending creates a missing file";
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  checker.reset();
  EXPECT_EQ(testing::ReadFile(Report()), "A\r\n");
}

TEST_F(ReportOutputTest, FileThatCannotBeCreatedLeavesTheChoiceOpen) {
  struct BadPathCase {
    std::string path;
    uint32_t code;
  };
  // The first path lies in a folder that does not exist, the second is itself a folder; both fail
  // on open, with different codes.
  const BadPathCase cases[] = {
      {scratch_.File("missing") + "/report.txt", kErrorPathNotFound},
      {scratch_.path().string(), kErrorAccessDenied},
  };
  for (const BadPathCase& c : cases) {
    CheckerPtr checker = MakeChecker();
    SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
    EXPECT_EQ(QVSetOutputFile(checker.get(), c.path.c_str(), 0), 0) << c.path;
    EXPECT_STREQ(QVGetLastError(), "Failed to create logfile");
    EXPECT_EQ(QVGetLastErrorCode(), c.code) << c.path;
    // The failed attempt did not use up the choice: the same checker accepts a good path.
    ASSERT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 0), 1);
    EXPECT_EQ(QVWriteHeader(checker.get()), 1);
    checker.reset();
    EXPECT_EQ(testing::ReadFile(Report()), "A\r\n");
  }
}

TEST_F(ReportOutputTest, HostHandleStaysOpenAfterDelete) {
  void* handle = platform::OpenReportFile(Report().c_str(), false);
  ASSERT_NE(handle, platform::InvalidFileHandle());
  CheckerPtr checker = MakeChecker("A", "B");
  ASSERT_EQ(QVSetOutputFileHandle(checker.get(), handle), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  EXPECT_EQ(QVWriteFooter(checker.get()), 1);
  checker.reset();
  // Succeeds only if deleting the checker left the handle open; the host's bytes then follow the
  // report directly.
  EXPECT_TRUE(platform::WriteToFile(handle, "host", 4));
  platform::CloseFile(handle);
  EXPECT_EQ(testing::ReadFile(Report()), "A\r\nB\r\nhost");
}

// How many descriptors of this process are open on path, where the system
// lists them as links in /proc/self/fd.
size_t DescriptorsOn(const std::string& path) {
  size_t count = 0;
  std::error_code error;
  // With the error_code form a system without this folder gives an empty loop and a count of 0,
  // not an exception.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    // A link that cannot be read gives an empty path and is not counted. The comparison is by
    // spelling, so path must be written as the system lists it.
    if (fs::read_symlink(entry.path(), unreadable) == fs::path(path)) ++count;
  }
  return count;
}

TEST_F(ReportOutputTest, OwnFileIsClosedAtDelete) {
  CheckerPtr checker = MakeChecker("A", "B");
  ASSERT_EQ(QVSetOutputFile(checker.get(), Report().c_str(), 0), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 1);
  const size_t open_while_checking = DescriptorsOn(Report());
  checker.reset();
  // A count of 0 while the file is open means that descriptors cannot be listed here, so only the
  // removal below is checked.
  if (open_while_checking != 0) {
    EXPECT_EQ(open_while_checking, 1u);
    EXPECT_EQ(DescriptorsOn(Report()), 0u);
  }
  // Windows refuses to delete a file that is still open.
  std::error_code error;
  EXPECT_TRUE(fs::remove(Report(), error)) << error.message();
}

TEST_F(ReportOutputTest, FailedWriteSetsLogWriteFailedAndIsTriedAgain) {
  CheckerPtr checker = MakeChecker("A", "B");
  // An invalid handle is accepted as a choice; the failure shows when a line is written.
  ASSERT_EQ(QVSetOutputFileHandle(checker.get(), platform::InvalidFileHandle()),
            1);
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  EXPECT_EQ(QVWriteHeader(checker.get()), 0);
  EXPECT_STREQ(QVGetLastError(), "LogWrite failed");
  // Planted again so that the footer has to set its own error: a failed write does not switch
  // output off.
  SaveError(kInvalidIniFile, platform::ThreadErrorCode(), "");
  EXPECT_EQ(QVWriteFooter(checker.get()), 0);
  EXPECT_STREQ(QVGetLastError(), "LogWrite failed");
}

// A device that takes no byte: every write fails with the disk full.
TEST_F(ReportOutputTest, WriteToAFullDeviceFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  void* handle = platform::OpenReportFile("/dev/full", true);
  ASSERT_NE(handle, platform::InvalidFileHandle());
  CheckerPtr checker = MakeChecker("A", "B");
  ASSERT_EQ(QVSetOutputFileHandle(checker.get(), handle), 1);
  EXPECT_EQ(QVWriteHeader(checker.get()), 0);
  EXPECT_STREQ(QVGetLastError(), "LogWrite failed");
  // The system's own error here is ENOSPC, but the host reads the Windows number.
  EXPECT_EQ(QVGetLastErrorCode(), 112u);  // ERROR_DISK_FULL
  checker.reset();
  platform::CloseFile(handle);
}

}  // namespace
}  // namespace qv
