// The trace file as the POSIX side writes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "report/trace_log.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(PosixTraceLogTest, LinesEndInALineFeedAlone) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("qv.txt");
  testing::ScopedTraceFile trace(path);
  TraceLog("Testing %s\n", "a.avi");
  TraceLog("   Try match %s\n", "*.avi");
  EXPECT_EQ(testing::ReadFile(path), "Testing a.avi\n   Try match *.avi\n");
}

// Someone who plants a link at the fixed path gets nothing written through
// it.
TEST(PosixTraceLogTest, SymbolicLinkAtTheTracePathIsNotFollowed) {
  testing::ScratchDir scratch;
  const std::string target = scratch.File("target.txt");
  const std::string link = scratch.File("qv.txt");
  testing::WriteFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  testing::ScopedTraceFile trace(link);
  TraceLog("Testing %s\n", "a.avi");
  EXPECT_EQ(testing::ReadFile(target), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

// A named pipe at the trace path has no reader: the line is dropped, the
// checker never waits.
TEST(PosixTraceLogTest, NamedPipeAtTheTracePathNeverBlocks) {
  testing::ScratchDir scratch;
  const std::string pipe = scratch.File("qv.txt");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  testing::ScopedTraceFile trace(pipe);
  TraceLog("Testing %s\n", "a.avi");
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// Rotation renames the link itself, never the file it points to.
TEST(PosixTraceLogTest, RotationLeavesALinkedFileAlone) {
  testing::ScratchDir scratch;
  const std::string target = scratch.File("target.txt");
  const std::string path = scratch.File("qv.txt");
  testing::WriteFile(path, "");
  fs::resize_file(path, kTraceRotationBytes + 1);
  testing::WriteFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), (path + ".1").c_str()), 0);
  testing::ScopedTraceFile trace(path);
  TraceLog("Testing %s\n", "a.avi");
  EXPECT_EQ(testing::ReadFile(target), "keep");
  EXPECT_EQ(testing::ReadFile(path), "Testing a.avi\n");
  EXPECT_EQ(fs::file_size(path + ".1"), kTraceRotationBytes + 1);
}

}  // namespace
}  // namespace qv
