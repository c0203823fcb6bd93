// What only the Windows side of module loading does: the DLLs a module
// imports are found in the module's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::CheckerPtr;
using testing::FixtureDir;
using testing::ModuleFile;
using testing::ScratchDir;
using testing::WriteConfig;

TEST(Win32ModuleLoadingTest, LibrariesBesideTheModuleAreFound) {
  // Only beside the module: neither the programs' folder nor the working
  // folder has it.
  ASSERT_TRUE(
      fs::exists(fs::path(FixtureDir("beside")) / "quorvel_beside.dll"));
  ASSERT_FALSE(fs::exists("quorvel_beside.dll"));
  ScratchDir scratch;
  const std::string config = WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir("beside") +
                   "\n[Quorvel.Modules]\n" + ModuleFile("Dependent") + "=*\n");
  CheckerPtr checker(QVCreate(config.c_str()));
  EXPECT_NE(checker, nullptr)
      << QVGetLastError() << " (" << QVGetLastErrorCode() << ")";
}

}  // namespace
}  // namespace qv
