// Whether a stored checker set-up still tells the fingerprint, without
// loading a module: the module search as the library makes it, judged from
// the folders alone.
#include "config_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/public_api_support.h"

namespace quorvel_cli {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScratchDir;
using qv::testing::WriteFile;

TEST(ModuleSearchTest, SameFilesAreFoundOnlyWhenNothingCouldComeFirst) {
  struct Case {
    const char* name;
    // Changes the folders a, b (searched in that order) and c, which
    // start with a/One.so and b/Two.so.
    std::function<void(const std::string& root)> change;
    std::string module_dirs;  // with ROOT for the scratch folder
    std::string modules;
    bool same;
  };
  const Case cases[] = {
      {"each in the folder it was found in", [](const std::string&) {},
       "ROOT/a\nROOT/b\n", "One.so\tROOT/a/One.so\nTwo.so\tROOT/b/Two.so\n",
       true},
      {"a folder written with a separator at its end",
       [](const std::string&) {}, "ROOT/a/\nROOT/b\n",
       "One.so\tROOT/a/One.so\nTwo.so\tROOT/b/Two.so\n", true},
      {"a missing folder before it", [](const std::string&) {},
       "ROOT/gone\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", true},
      {"a file of the name in an earlier folder",
       [](const std::string& root) { WriteFile(root + "/a/Two.so", "x"); },
       "ROOT/a\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", false},
      {"a folder of the name in an earlier folder",
       [](const std::string& root) {
         fs::create_directory(root + "/a/Two.so");
       },
       "ROOT/a\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", false},
      {"a dangling link of the name in an earlier folder",
       [](const std::string& root) {
         fs::create_symlink(root + "/nowhere", root + "/a/Two.so");
       },
       "ROOT/a\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", true},
      {"an earlier folder that is a file",
       [](const std::string& root) { WriteFile(root + "/c", "x"); },
       "ROOT/c\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", false},
      {"the module file gone",
       [](const std::string& root) { fs::remove(root + "/b/Two.so"); },
       "ROOT/a\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", false},
      {"the module file now a folder",
       [](const std::string& root) {
         fs::remove(root + "/b/Two.so");
         fs::create_directory(root + "/b/Two.so");
       },
       "ROOT/a\nROOT/b\n", "Two.so\tROOT/b/Two.so\n", false},
      {"found in no folder searched", [](const std::string&) {}, "ROOT/a\n",
       "Two.so\tROOT/b/Two.so\n", false},
      {"a name the library would normalise", [](const std::string&) {},
       "ROOT/a\n", "../b/Two.so\tROOT/b/Two.so\n", false},
      {"a folder the library would normalise", [](const std::string&) {},
       "ROOT/a/../b\n", "Two.so\tROOT/b/Two.so\n", false},
      {"an absolute name", [](const std::string&) {}, "ROOT/a\n",
       "ROOT/b/Two.so\tROOT/b/Two.so\n", false},
      {"no module", [](const std::string&) {}, "ROOT/a\n", "", false},
      {"a line without its path", [](const std::string&) {}, "ROOT/a\n",
       "One.so\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string root = scratch.path().string();
    fs::create_directories(root + "/a");
    fs::create_directories(root + "/b");
    WriteFile(root + "/a/One.so", "one");
    WriteFile(root + "/b/Two.so", "two");
    c.change(root);
    const auto rooted = [&root](std::string text) {
      for (size_t at; (at = text.find("ROOT")) != std::string::npos;) {
        text.replace(at, 4, root);
      }
      return text;
    };
    CheckSetup setup;
    setup.module_dirs = rooted(c.module_dirs);
    setup.modules = rooted(c.modules);
    EXPECT_EQ(SameModulesWouldBeFound(setup), c.same);
  }
}

// The stored fingerprint holds while the configuration's bytes and the
// module files' sizes and times are those it was made of.
TEST(ModuleSearchTest, FingerprintIsConfirmedOnlyWhileNothingChanged) {
  struct Case {
    const char* name;
    std::function<void(const std::string& root)> change;
    bool confirmed;
  };
  const auto touch = [](const std::string& path) {
    fs::last_write_time(path,
                        fs::last_write_time(path) + std::chrono::seconds(3));
  };
  const Case cases[] = {
      {"nothing changed", [](const std::string&) {}, true},
      {"the configuration changed",
       [](const std::string& root) { WriteFile(root + "/q.ini", "[Q]\n"); },
       false},
      {"the module file touched",
       [&touch](const std::string& root) { touch(root + "/m/One.so"); }, false},
      {"the module file's size changed",
       [](const std::string& root) {
         const fs::file_time_type time =
             fs::last_write_time(root + "/m/One.so");
         WriteFile(root + "/m/One.so", "one plus");
         fs::last_write_time(root + "/m/One.so", time);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string root = scratch.path().string();
    fs::create_directories(root + "/m");
    WriteFile(root + "/m/One.so", "one");
    WriteFile(root + "/q.ini", "[Quorvel]\n");
    CheckSetup stored;
    stored.options = " into-archives 3 100";
    stored.module_dirs = root + "/m\n";
    stored.modules = "One.so\t" + root + "/m/One.so\n";
    stored.fingerprint =
        CheckFingerprint(root + "/q.ini", stored.modules) + stored.options;
    c.change(root);
    EXPECT_EQ(ConfirmedFingerprint(stored, root + "/q.ini"),
              c.confirmed ? stored.fingerprint : "");
  }
}

}  // namespace
}  // namespace quorvel_cli
