// Files named by path: CInputFile, and QVTestFile/QVIdentify around it.
#include "driver/input_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/file_time.h"
#include "errors/last_error.h"
#include "platform/platform.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::CheckerPtr;
using testing::FixtureDir;
using testing::FixtureSection;
using testing::ModuleFile;
using testing::ReadLines;
using testing::ScratchDir;
using testing::WriteConfig;
using Lines = std::vector<std::string>;

struct OpenFailureCase {
  const char* name;
  // Prepares the scratch folder and returns the path to open.
  std::string (*make_path)(const ScratchDir& scratch);
  uint32_t code;
};

const OpenFailureCase kOpenFailures[] = {
    {"missing file", [](const ScratchDir& s) { return s.File("missing.bin"); },
     2},
    {"missing folder on the way",
     [](const ScratchDir& s) { return s.File("nowhere/file.bin"); }, 3},
    {"a directory",
     [](const ScratchDir& s) {
       fs::create_directories(s.File("folder.bin"));
       return s.File("folder.bin");
     },
     5},
    {"empty file",
     [](const ScratchDir& s) {
       testing::WriteFile(s.File("empty.bin"), "");
       return s.File("empty.bin");
     },
     1006},
};

TEST(InputFileTest, FailedOpenSetsTextAndThePlatformCode) {
  for (const OpenFailureCase& c : kOpenFailures) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string path = c.make_path(scratch);
    SaveError(kLogWriteFailed, platform::ThreadErrorCode(), "");
    CInputFile input;
    EXPECT_EQ(input.Open(path.c_str()), 0);
    EXPECT_STREQ(QVGetLastError(), "Failed to open input file");
    EXPECT_EQ(platform::ThreadErrorCode(), c.code);
    EXPECT_EQ(input.data(), nullptr);
    input.Close();  // harmless after a failed open
  }
}

// Neither the driver nor identification runs: no module call, no count,
// no trace line, no report line.
TEST(InputFileTest, ExportsReturnZeroWhenTheFileCannotBeOpened) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string trace = scratch.File("trace.txt");
  const std::string config = WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
                   ModuleFile("Alpha") + "=*\n" +
                   FixtureSection("Alpha", record,
                                  "IdentifyActions=type:found\n"
                                  "IdentifyResult=0\n") +
                   "[Quorvel.Report]\nFormat.File.Unknown=U\n");
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  testing::RecordingWriter writer;
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  testing::ScopedTraceFile trace_file(trace);
  for (const OpenFailureCase& c : kOpenFailures) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make_path(scratch);
    SaveError(kLogWriteFailed, platform::ThreadErrorCode(), "");
    EXPECT_EQ(QVTestFile(checker.get(), path.c_str()), 0);
    EXPECT_STREQ(QVGetLastError(), "Failed to open input file");
    EXPECT_EQ(QVGetLastErrorCode(), c.code);
    SaveError(kLogWriteFailed, platform::ThreadErrorCode(), "");
    const char* answer = "untouched";
    EXPECT_EQ(QVIdentify(checker.get(), path.c_str(), &answer), 0);
    EXPECT_STREQ(QVGetLastError(), "Failed to open input file");
    EXPECT_EQ(QVGetLastErrorCode(), c.code);
    EXPECT_STREQ(answer, "untouched");
  }
  EXPECT_EQ(QVGetFileCount(checker.get()), 0u);
  EXPECT_EQ(QVGetWarningCount(checker.get()), 0u);
  EXPECT_EQ(ReadLines(record), Lines{"Alpha Init"});
  EXPECT_TRUE(ReadLines(trace).empty());
  EXPECT_TRUE(writer.lines.empty());
}

// A named pipe that nobody writes to must not block the caller: it is
// refused like any other file that cannot be mapped.
TEST(InputFileTest, NamedPipeIsRefusedWithoutWaiting) {
  if (!testing::PosixModules()) GTEST_SKIP() << "POSIX named pipes only";
  ScratchDir scratch;
  const std::string path = scratch.File("pipe.alp");
  ASSERT_EQ(std::system(("mkfifo '" + path + "'").c_str()), 0);
  std::promise<int> opened;
  std::future<int> result = opened.get_future();
  // Detached, so that a blocked open cannot hold up the end of the test.
  std::thread([path, done = std::move(opened)]() mutable {
    CInputFile input;
    done.set_value(input.Open(path.c_str()));
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
}

// The record describes the file as the system does; read-only files carry
// the read-only attribute.
TEST(InputFileTest, OpenDescribesAndMapsTheWholeFile) {
  ScratchDir scratch;
  const std::string contents = "twenty bytes of data";
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    const std::string path =
        scratch.File(read_only ? "read-only.bin" : "writable.bin");
    testing::WriteFile(path, contents);
    if (read_only) {
      fs::permissions(path,
                      fs::perms::owner_write | fs::perms::group_write |
                          fs::perms::others_write,
                      fs::perm_options::remove);
    }
    const uint64_t now = platform::SystemTimeAsFileTime();
    CInputFile input;
    ASSERT_EQ(input.Open(path.c_str()), 1);
    ASSERT_EQ(input.length(), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(input.data()), 20),
              contents);
    const _TO_FILE_INFORMATION& info = input.info();
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.nFileSizeLow, 20u);
    EXPECT_EQ(info.dwFileAttributes & 0x10u, 0u) << "not a directory";
    EXPECT_EQ((info.dwFileAttributes & 0x01u) != 0, read_only);
    if (testing::PosixModules()) {
      // NORMAL stands alone, as Windows gives it.
      EXPECT_EQ(info.dwFileAttributes, read_only ? 0x01u : 0x80u);
    }
    // Written a moment ago: every time lies within a minute of now.
    constexpr uint64_t kMinute = 60ull * 10000000ull;
    for (const FILETIME& time :
         {info.ftCreationTime, info.ftLastAccessTime, info.ftLastWriteTime}) {
      EXPECT_LT(FileTimeTicks(time), now + kMinute);
      EXPECT_GT(FileTimeTicks(time), now - kMinute);
    }
    input.Close();
    EXPECT_EQ(input.data(), nullptr);
    input.Close();
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
}

// QVGetFileInfo gives the record that QVTestFile hands the modules, without
// mapping the file: so also for an empty file, which cannot be mapped.
TEST(InputFileTest, FileInfoExportGivesTheRecordOfTheMappedFile) {
  ScratchDir scratch;
  const std::string path = scratch.File("twenty.bin");
  testing::WriteFile(path, "twenty bytes of data");
  // First: opening and mapping the file may move its access time (Windows
  // moves it for the record's own look too), so the mapped record's access
  // time is the same or later.
  _TO_FILE_INFORMATION info;
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(QVGetFileInfo(path.c_str(), &info), 1);
  CInputFile input;
  ASSERT_EQ(input.Open(path.c_str()), 1);
  const _TO_FILE_INFORMATION& mapped = input.info();
  EXPECT_EQ(info.dwFileAttributes, mapped.dwFileAttributes);
  EXPECT_EQ(FileTimeTicks(info.ftCreationTime),
            FileTimeTicks(mapped.ftCreationTime));
  EXPECT_LE(FileTimeTicks(info.ftLastAccessTime),
            FileTimeTicks(mapped.ftLastAccessTime));
  EXPECT_EQ(FileTimeTicks(info.ftLastWriteTime),
            FileTimeTicks(mapped.ftLastWriteTime));
  EXPECT_EQ(info.nFileSizeHigh, mapped.nFileSizeHigh);
  EXPECT_EQ(info.nFileSizeLow, mapped.nFileSizeLow);
  input.Close();

  const std::string empty = scratch.File("empty.bin");
  testing::WriteFile(empty, "");
  const uint64_t now = platform::SystemTimeAsFileTime();
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(QVGetFileInfo(empty.c_str(), &info), 1);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_EQ(info.nFileSizeLow, 0u);
  EXPECT_EQ(info.dwFileAttributes & 0x10u, 0u) << "not a directory";
  constexpr uint64_t kMinute = 60ull * 10000000ull;
  for (const FILETIME& time :
       {info.ftCreationTime, info.ftLastAccessTime, info.ftLastWriteTime}) {
    EXPECT_LT(FileTimeTicks(time), now + kMinute);
    EXPECT_GT(FileTimeTicks(time), now - kMinute);
  }
}

TEST(InputFileTest, FileInfoExportRefusesWhatIsNoPlainFile) {
  ScratchDir scratch;
  fs::create_directories(scratch.File("folder"));
  _TO_FILE_INFORMATION info{};
  const struct {
    const char* name;
    std::string path;
    _TO_FILE_INFORMATION* info;
  } cases[] = {
      {"a folder", scratch.File("folder"), &info},
      {"a missing file", scratch.File("missing.bin"), &info},
      {"no record", scratch.File("folder"), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVGetFileInfo(c.path.c_str(), c.info), 0) << c.name;
  }
  EXPECT_EQ(QVGetFileInfo(nullptr, &info), 0);
  if (testing::PosixModules()) {
    const std::string pipe = scratch.File("pipe");
    ASSERT_EQ(std::system(("mkfifo '" + pipe + "'").c_str()), 0);
    EXPECT_EQ(QVGetFileInfo(pipe.c_str(), &info), 0) << "a pipe";
  }
}

// Tests and identification by path hand the mapped bytes to the modules,
// with the path as the host passed it.
TEST(InputFileTest, OpenHandsTheViewToTheModules) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string path = scratch.File("clip.alp");
  testing::WriteFile(path, "ALP-bytes");
  const std::string config = WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
                   ModuleFile("Alpha") + "=*.alp\n" +
                   FixtureSection("Alpha", record,
                                  "IdentifyActions=type:ALP\n"
                                  "IdentifyResult=0\n"));
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(QVTestFile(checker.get(), path.c_str()), 1);
  const char* answer = nullptr;
  EXPECT_EQ(QVIdentify(checker.get(), path.c_str(), &answer), 1);
  EXPECT_STREQ(answer, "ALP");
  EXPECT_EQ(ReadLines(record), (Lines{"Alpha Init",
                                      "Alpha Test file=" + path +
                                          " length=9 partial=1 "
                                          "data=ALP-bytes",
                                      "Alpha Identify file=" + path +
                                          " length=9 partial=1 "
                                          "data=ALP-bytes"}));
}

// Descriptors this process holds; -1 where the system does not show them.
int CountDescriptors() {
  if (!testing::PosixModules() || !fs::exists("/proc/self/fd")) return -1;
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// An exception from a module reaches the host; the input file is unmapped
// and closed on the way, and the checker goes on working.
TEST(InputFileTest, ModuleExceptionPassesThroughAndTheFileIsReleased) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string path = scratch.File("boom.alp");
  testing::WriteFile(path, "some data");
  const std::string config = WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
                   ModuleFile("Alpha") + "=*.alp\n" +
                   FixtureSection("Alpha", record,
                                  "TestActions=error:first|throw:test boom\n"
                                  "IdentifyActions=throw:identify boom\n"));
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  const int descriptors = CountDescriptors();

  std::string caught;
  try {
    QVTestFile(checker.get(), path.c_str());
  } catch (const std::exception& error) {
    caught = error.what();
  }
  EXPECT_EQ(caught, "test boom");
  EXPECT_EQ(CountDescriptors(), descriptors);
  EXPECT_LE(testing::CountMappings(path), 0);
  caught.clear();
  const char* answer = nullptr;
  try {
    QVIdentify(checker.get(), path.c_str(), &answer);
  } catch (const std::exception& error) {
    caught = error.what();
  }
  EXPECT_EQ(caught, "identify boom");
  EXPECT_EQ(CountDescriptors(), descriptors);
  EXPECT_LE(testing::CountMappings(path), 0);

  // The error counted before the throw stays; the next file is tested.
  EXPECT_EQ(QVGetFileCount(checker.get()), 1u);
  EXPECT_EQ(QVGetErrorCount(checker.get()), 1u);
  const _TO_FILE_INFORMATION info = testing::FileInfo(0);
  EXPECT_EQ(QVTestFileEx(checker.get(), "other.zzz", nullptr, 0, &info), 1);
  EXPECT_EQ(QVGetFileCount(checker.get()), 2u);
  if (!testing::PosixModules()) {
    // Windows holds the file while it is open: deleting it proves it closed.
    std::error_code error;
    EXPECT_TRUE(fs::remove(path, error)) << error.message();
  }
}

}  // namespace
}  // namespace qv
