// The trace file as the Windows side writes it: in text mode.
#include <gtest/gtest.h>

#include <string>

#include "report/trace_log.h"
#include "support/test_support.h"

namespace qv {
namespace {

TEST(Win32TraceLogTest, LinesEndInCarriageReturnLineFeed) {
  testing::ScratchDir scratch;
  const std::string path = scratch.File("qv.txt");
  testing::ScopedTraceFile trace(path);
  TraceLog("Testing %s\n", "a.avi");
  TraceLog("   Try match %s\n", "*.avi");
  EXPECT_EQ(testing::ReadFile(path), "Testing a.avi\r\n   Try match *.avi\r\n");
}

}  // namespace
}  // namespace qv
