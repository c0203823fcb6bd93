// Faults that take the whole process down, shown in a forked child: a file
// cut short while it is mapped, and a module that crashes. The library
// catches neither (no signal handler can resume a module safely); a host
// that must outlive such files or modules runs each test in a process of
// its own.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "support/test_support.h"

namespace qv {
namespace {

using testing::CheckerPtr;
using testing::FixtureDir;
using testing::ModuleFile;
using testing::ScopedTraceFile;
using testing::ScratchDir;
using testing::WriteFile;

// A checker whose module Alpha tests *.dat with the given actions.
CheckerPtr CheckerWithActions(const ScratchDir& scratch,
                              const std::string& actions) {
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir("one") +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.dat\n"
                        "[Alpha]\nTestActions=" +
                        actions + "\n");
  return CheckerPtr(QVCreate(config.c_str()));
}

// The sanitizers report a fatal signal and exit with a code of their own;
// the child puts the default action back so that the signal itself is seen,
// as it is without them.
void DieOfSignalUnreported(int signal_number) {
  std::signal(signal_number, SIG_DFL);
}

// A module that reads the mapped pages after the file was cut below them
// gets SIGBUS; nothing in the checker stands between it and the fault.
TEST(ProcessFaultDeathTest, FileCutShortWhileMappedKillsWithSigbus) {
  for (const int new_size : {0, 5000}) {
    SCOPED_TRACE("cut to " + std::to_string(new_size) + " bytes");
    ScratchDir scratch;
    ScopedTraceFile trace(scratch.File("trace.txt"));
    const std::string file = scratch.File("shrinking.dat");
    WriteFile(file, std::string(256 * 1024, 'x'));
    CheckerPtr checker = CheckerWithActions(
        scratch, "truncate-self(" + std::to_string(new_size) + ")");
    ASSERT_NE(checker, nullptr) << QVGetLastError();
    EXPECT_EXIT(
        {
          DieOfSignalUnreported(SIGBUS);
          QVTestFile(checker.get(), file.c_str());
        },
        ::testing::KilledBySignal(SIGBUS), "");
  }
}

// The same module reading the host's own bytes (QVTestFileEx) is unharmed
// by the file shrinking: only a mapping loses its pages.
TEST(ProcessFaultDeathTest, FileCutShortUnderHostBytesIsHarmless) {
  ScratchDir scratch;
  ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string file = scratch.File("shrinking.dat");
  const std::string bytes(64 * 1024, 'x');
  WriteFile(file, bytes);
  CheckerPtr checker = CheckerWithActions(scratch, "truncate-self(0)");
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  const _TO_FILE_INFORMATION info =
      testing::FileInfo(static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(QVTestFileEx(checker.get(), file.c_str(),
                         reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), &info),
            1);
  EXPECT_EQ(testing::ReadFile(file), "");
}

// A module that crashes takes the host with it.
TEST(ProcessFaultDeathTest, CrashingModuleKillsTheProcess) {
  ScratchDir scratch;
  ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string file = scratch.File("any.dat");
  WriteFile(file, "twenty bytes of data");
  CheckerPtr checker = CheckerWithActions(scratch, "message:before|crash");
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  EXPECT_EXIT(
      {
        DieOfSignalUnreported(SIGSEGV);
        QVTestFile(checker.get(), file.c_str());
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace qv
