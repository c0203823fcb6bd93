// One whole host session against a report file: creation, header, files by
// path and in memory, footer, counters and deletion, with the report
// compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::FixtureDir;
using testing::ModuleFile;
using testing::ReadFile;
using testing::ReadLines;
using testing::ScratchDir;
using Lines = std::vector<std::string>;

// No date or time placeholder: the report must not depend on the clock.
constexpr char kReportSection[] =
    "[Quorvel.Report]\n"
    "Format.Report.Header=== report header: files %n, errors %e, warnings "
    "%w\n"
    "Format.Report.Footer=== report footer: files %n, errors %e, warnings "
    "%w, last %N\n"
    "Format.File.Header=[pass %T] %N (%S bytes)\n"
    "Format.File.Footer=[/pass %T]\n"
    "Format.File.Message=> msg %T: %x\n"
    "Format.File.WarningHeader=[warn %T] %F\n"
    "Format.File.WarningFooter=[/warn %T] w=%w\n"
    "Format.File.Warning=> warn %-6T|%x\n"
    "Format.File.ErrorHeader=[err %T] %N %E %t/%d/%v\n"
    "Format.File.ErrorFooter=[/err %T] e=%e\n"
    "Format.File.Error=> err %5T|%x\n"
    "Format.File.DiagnosticHeader=[diag %T]\n"
    "Format.File.DiagnosticFooter=[/diag %T]\n"
    "Format.File.Diagnostic=never written\n"
    "Format.File.UnknownHeader=[unknown] %F\n"
    "Format.File.UnknownFooter=[/unknown] w=%w\n"
    "Format.File.Unknown=> no module for %N (%E, %S bytes)\n";

// The session mixes two files on disk with three buffers in memory, and the order of the calls
// matters. The ignored five.log comes last, so the checks after the footer show which values it
// resets and which it leaves alone.
TEST(EndToEndTest, HostSessionWritesTheExpectedReport) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string report = scratch.File("report.txt");
  const std::string one = scratch.File("one.alp");
  const std::string two = scratch.File("two.bet");
  testing::WriteFile(one, "alpha file 1");
  testing::WriteFile(two, "beta file");
  // The *.both pattern belongs to both modules, which lets one file produce two blocks in the
  // report. Alpha's list is split by a space and beta's by a comma, so both separators are
  // exercised. Alpha warns on each call and beta reports an error on each call, which makes the
  // later totals easy to trace.
  const std::string config = testing::WriteConfig(
      scratch,
      "[Quorvel]\nModPath=" + FixtureDir() +
          "\nIgnoreExt=*.log\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
          "=*.alp *.both\n" + ModuleFile("beta") + "=*.bet,*.both\n" +
          testing::FixtureSection(
              "Alpha", record,
              "TestActions=message:size checked|warning(3):odd header %d\n"
              "TestResult=1\n") +
          testing::FixtureSection(
              "beta", record,
              "TestActions=dtext:D|vtext:V|type:BETA|error:bad frame\n"
              "TestResult=1\n") +
          kReportSection);

  void* checker = QVCreate(config.c_str());
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  ASSERT_EQ(QVSetOutputFile(checker, report.c_str(), 0), 1);
  EXPECT_EQ(QVWriteHeader(checker), 1);
  EXPECT_EQ(QVTestFile(checker, one.c_str()), 1);
  EXPECT_EQ(QVTestFile(checker, two.c_str()), 1);
  const std::string three = "both: three";
  // The size given here has to agree with the buffer: "both: three" is 11 characters long.
  const _TO_FILE_INFORMATION three_info = testing::FileInfo(11);
  EXPECT_EQ(QVTestFileEx(checker, "mem/three.both",
                         reinterpret_cast<const unsigned char*>(three.data()),
                         three.size(), &three_info),
            1);
  // No pattern claims four.txt, so it reaches no module but still gets the unknown block in the
  // report.
  const _TO_FILE_INFORMATION four_info = testing::FileInfo(5);
  EXPECT_EQ(QVTestFileEx(checker, "four.txt",
                         reinterpret_cast<const unsigned char*>("four!"), 5,
                         &four_info),
            1);
  EXPECT_EQ(QVTestFileEx(checker, "five.log",
                         reinterpret_cast<const unsigned char*>("five"), 4,
                         &four_info),
            1);
  EXPECT_EQ(QVWriteFooter(checker), 1);

  // Four files count because five.log is ignored. The two errors are beta's, on two.bet and
  // three.both. The three warnings are Alpha's on one.alp and three.both, plus one for the
  // unmatched four.txt.
  EXPECT_EQ(QVGetFileCount(checker), 4u);
  EXPECT_EQ(QVGetErrorCount(checker), 2u);
  EXPECT_EQ(QVGetWarningCount(checker), 3u);
  // The last counters read zero because five.log was the latest file, and an ignored file resets
  // them without touching the totals.
  EXPECT_EQ(QVGetLastErrorCount(checker), 0u);
  EXPECT_EQ(QVGetLastWarningCount(checker), 0u);
  // The checker has to be deleted before the record is read below, because the Release lines
  // appear there only through the deletion.
  QVDelete(checker);

  // Lines end in CR LF on every platform. The w= and e= values are running totals, so Alpha's
  // second block shows w=2. A width of -6 pads "Alpha" on the right and a width of 5 pads "beta"
  // on the left. The 3 in "odd header 3" is the code from warning(3) put in place of %d. The
  // footer still names four.txt as the last file, since an ignored file does not replace it.
  const std::string expected =
      "== report header: files 0, errors 0, warnings 0\r\n"
      "[warn Alpha] " +
      one +
      "\r\n"
      "> msg Alpha: size checked\r\n"
      "> warn Alpha |odd header 3\r\n"
      "[/warn Alpha] w=1\r\n"
      "[err beta] two.bet .bet BETA/D/V\r\n"
      "> err  beta|bad frame\r\n"
      "[/err beta] e=1\r\n"
      "[warn Alpha] mem/three.both\r\n"
      "> msg Alpha: size checked\r\n"
      "> warn Alpha |odd header 3\r\n"
      "[/warn Alpha] w=2\r\n"
      "[err beta] three.both .both BETA/D/V\r\n"
      "> err  beta|bad frame\r\n"
      "[/err beta] e=2\r\n"
      "[unknown] four.txt\r\n"
      "> no module for four.txt (.txt, 5 bytes)\r\n"
      "[/unknown] w=3\r\n"
      "== report footer: files 4, errors 2, warnings 3, last four.txt\r\n";
  EXPECT_EQ(ReadFile(report), expected);

  // Modules are released in the reverse order of their Init calls. Neither four.txt nor five.log
  // has a line, as no module was called for them.
  EXPECT_EQ(
      ReadLines(record),
      (Lines{
          "Alpha Init", "beta Init",
          "Alpha Test file=" + one + " length=12 partial=1 data=alpha file 1",
          "beta Test file=" + two + " length=9 partial=1 data=beta file",
          "Alpha Test file=mem/three.both length=11 partial=1 "
          "data=both: three",
          "beta Test file=mem/three.both length=11 partial=1 "
          "data=both: three",
          "beta Release", "Alpha Release"}));
}

}  // namespace
}  // namespace qv
