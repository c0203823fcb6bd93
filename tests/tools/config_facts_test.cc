// Whether a stored checker set-up still tells the fingerprint, without
// loading a module.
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

// The lines the fingerprint, the cache and a checker without modules take
// from the modules' facts, in load order.
TEST(ConfigFactsTest, ModuleLinesComeFromTheModulesFacts) {
  ConfigFacts facts;
  facts.modules = {
      {"B.so", "/m/B.so", "/m/B.so", 2, "B 1.0 (libb 2)", {"*.b", "*.bb"}},
      {"A.so", "/m/A.so", "/n/A.so", 1, "", {"*.a"}},
      {"C.so", "", "", 0, "", {}},
  };
  EXPECT_EQ(LoadedModuleLines(facts), "B.so\t/m/B.so\nA.so\t/m/A.so\n");
  EXPECT_EQ(FoundModuleLines(facts), "B.so\t/m/B.so\nA.so\t/n/A.so\nC.so\t\n");
  EXPECT_EQ(ModuleVersionLines(facts), "B.so\tB 1.0 (libb 2)\nA.so\t\n");
  EXPECT_EQ(LoadedModuleLines(ConfigFacts()), "");
  EXPECT_EQ(ListItems("a\nb c\n\n"),
            (std::vector<std::string>{"a", "b c", ""}));
  EXPECT_TRUE(ListItems("").empty());
}

// The stored set-up holds while the library's module search finds the very
// files it loaded (the search itself: the library's values tests).
TEST(ModuleSearchTest, SameFilesAreFoundOnlyWhenTheSearchFindsThem) {
  struct Case {
    const char* name;
    std::string modules;       // stored: the checker's "config.modules"
    std::string module_files;  // found now: its "config.module-files"
    bool same;
  };
  const Case cases[] = {
      {"each where it was found", "One.so\t/a/One.so\nTwo.so\t/b/Two.so\n",
       "One.so\t/a/One.so\nTwo.so\t/b/Two.so\n", true},
      {"one found in an earlier folder now", "Two.so\t/b/Two.so\n",
       "Two.so\t/a/Two.so\n", false},
      {"one found nowhere now", "Two.so\t/b/Two.so\n", "Two.so\t\n", false},
      {"one more named now", "One.so\t/a/One.so\n",
       "One.so\t/a/One.so\nTwo.so\t/b/Two.so\n", false},
      {"no module", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckSetup setup;
    setup.module_dirs = "/a\n/b\n";
    setup.modules = c.modules;
    EXPECT_EQ(SameModulesWouldBeFound(setup, c.module_files), c.same);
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
    EXPECT_EQ(ConfirmedFingerprint(stored, root + "/q.ini", stored.modules),
              c.confirmed ? stored.fingerprint : "");
  }
}

}  // namespace
}  // namespace quorvel_cli
