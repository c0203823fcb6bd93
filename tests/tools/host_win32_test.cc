// The program's system calls on Windows, under wine: what an --isolate
// worker is given when it starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/host.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::FixtureDir;
using qv::testing::ModuleFile;
using qv::testing::ScratchDir;
using qv::testing::WriteFile;

// quorvel.exe beside this program.
std::string WorkerProgram() {
  wchar_t own[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH * 4);
  return (fs::path(std::wstring(own, length)).parent_path() / L"quorvel.exe")
      .u8string();
}

// A worker inherits its pipe and the standard handles, nothing else that
// its parent holds inheritable: a file the parent has closed again is
// free while the worker runs.
TEST(HostWindows, AWorkerInheritsNoOtherHandleOfItsParent) {
  ScratchDir scratch;
  const std::string config = scratch.File("quorvel.ini");
  WriteFile(config, "[Quorvel]\nModPath=" + FixtureDir() +
                        "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                        "=*.good\n");
  const std::string held = scratch.File("held.txt");
  WriteFile(held, "bytes");
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  // No FILE_SHARE_DELETE: while any process holds it, it cannot be renamed.
  const HANDLE file = CreateFileW(fs::u8path(held).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();

  int channel = -1;
  std::string error;
  std::unique_ptr<quorvel_cli::host::ChildProcess> worker =
      quorvel_cli::host::ChildProcess::Start(
          {WorkerProgram(),
           "--worker-process=" + std::to_string(quorvel_cli::host::ProcessId()),
           "-c", config},
          &channel, &error);
  CloseHandle(file);
  ASSERT_NE(worker, nullptr) << error;
  // Its first frame says it has set up its checker: it is running.
  char first = 0;
  EXPECT_EQ(quorvel_cli::host::Read(channel, &first, 1), 1);
  EXPECT_FALSE(worker->Ended());

  const std::string moved = scratch.File("moved.txt");
  EXPECT_TRUE(
      MoveFileExW(fs::u8path(held).c_str(), fs::u8path(moved).c_str(), 0))
      << "the worker holds the parent's file: error " << GetLastError();
  EXPECT_FALSE(worker->Ended()) << "the check ran after the worker's end";

  worker->KillGroup();
  worker->Reap();
  quorvel_cli::host::Close(channel);
}

}  // namespace
