// A host program linked against the shared library, using nothing but the
// public header: the exports work from outside the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/public_api_support.h"

namespace {

namespace fs = std::filesystem;

using qv::testing::Line;
using qv::testing::ReadFile;
using qv::testing::RecordingWriter;
using qv::testing::ScratchDir;
using qv::testing::WriteFile;

// First test of the program: the library has not failed yet.
TEST(SharedLibraryTest, LastErrorIsEmptyBeforeAnyFailure) {
  // With no failure yet the text is empty rather than null. The test depends on running before any
  // failing call in the same process, since a later failure replaces this text.
  ASSERT_NE(QVGetLastError(), nullptr);
  EXPECT_STREQ(QVGetLastError(), "");
}

TEST(SharedLibraryTest, CreateTestIdentifyAndDelete) {
  ScratchDir dir;
  const std::string record = dir.File("record.txt");
  const std::string module = std::string("Alpha") + QV_TEST_MODULE_SUFFIX;
  const std::string config = dir.File("quorvel.ini");
  // The action error(7):bad %d makes the module report "bad 7", and the format E %T %x puts the
  // module's name in front, which gives "E Alpha bad 7".
  WriteFile(config, "[Quorvel]\nModPath=" +
                        fs::absolute("fixtures/one").make_preferred().string() +
                        "\n[Quorvel.Modules]\n" + module +
                        "=*.alp\n[Alpha]\nRecord=" + record +
                        "\nTestActions=error(7):bad %d\nTestResult=1\n"
                        "IdentifyActions=type:ALPHA\nIdentifyResult=0\n"
                        "[Quorvel.Report]\nFormat.File.Error=E %T %x\n");

  void* checker = QVCreate(config.c_str());
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  RecordingWriter writer;
  // The writer is set before the first file is tested, so that it receives both error lines. It
  // lives on the stack, and the checker is deleted before it goes out of scope.
  ASSERT_EQ(QVSetOutputWriter(checker, &writer), 1);
  QVSetFullTestMode(checker, 1);

  const std::string path = dir.File("clip.alp");
  WriteFile(path, "by path");
  EXPECT_EQ(QVTestFile(checker, path.c_str()), 1);
  const unsigned char bytes[] = {'m', 'e', 'm'};
  _TO_FILE_INFORMATION info{};
  info.nFileSizeLow = 3;
  EXPECT_EQ(QVTestFileEx(checker, "memory.alp", bytes, 3, &info), 1);
  const char* answer = nullptr;
  EXPECT_EQ(QVIdentifyEx(checker, "memory.bin", bytes, 3, &info, &answer), 1);
  EXPECT_STREQ(answer, "ALPHA");

  // Three calls were made but only two files are counted: identifying is not testing. The error
  // count is the total of both tests, while the last error count covers just the latest test and
  // is still 1 after the identification.
  EXPECT_EQ(QVGetFileCount(checker), 2u);
  EXPECT_EQ(QVGetErrorCount(checker), 2u);
  EXPECT_EQ(QVGetLastErrorCount(checker), 1u);
  EXPECT_EQ(QVGetWarningCount(checker), 0u);
  EXPECT_EQ(writer.lines,
            (std::vector<Line>{{QV_FORMAT_FILE_ERROR, "E Alpha bad 7"},
                               {QV_FORMAT_FILE_ERROR, "E Alpha bad 7"}}));
  // The record is read after this call because "Alpha Release" is written when the checker is
  // deleted.
  QVDelete(checker);

  EXPECT_EQ(ReadFile(record),
            "Alpha Init\n"
            "Alpha Test file=" +
                path +
                " length=7 partial=0 data=by path\n"
                "Alpha Test file=memory.alp length=3 partial=0 data=mem\n"
                "Alpha Identify file=memory.bin length=3 partial=0 data=mem\n"
                "Alpha Release\n");
}

TEST(SharedLibraryTest, FailedCreateReportsCodeAndText) {
  ScratchDir dir;
  EXPECT_EQ(QVCreate(dir.File("missing.ini").c_str()), nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 30u);
  const std::string config = dir.File("bad.ini");
  // The section header lacks its closing bracket, so this file exists but cannot be parsed. That
  // gives code 13, while the missing file above gave 30.
  WriteFile(config, "[Quorvel\n");
  EXPECT_EQ(QVCreate(config.c_str()), nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 13u);
  EXPECT_STREQ(QVGetLastError(), "Invalid .INI File");
}

}  // namespace
