// The trace file as the POSIX side writes it.
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace qv
