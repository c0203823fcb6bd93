// Registering, finding, loading, initialising and releasing test modules,
// observed through the scripted fixture modules' record files, the trace
// file and the checker's pattern map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/checker.h"
#include "api/checker_inspector.h"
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
using testing::ModuleName;
using testing::ReadLines;
using testing::ScratchDir;
using testing::WriteConfig;
using Lines = std::vector<std::string>;

class ModuleLoadingTest : public ::testing::Test {
 protected:
  // A configuration with the given ModPath and module lines; every fixture
  // section named records into the one record file.
  std::string Config(const std::string& mod_path, const std::string& modules,
                     const std::vector<std::string>& sections,
                     const std::string& more = "") {
    std::string text =
        "[Quorvel]\nModPath=" + mod_path + "\n[Quorvel.Modules]\n" + modules;
    for (const std::string& section : sections) {
      text += FixtureSection(section, record_);
    }
    return WriteConfig(scratch_, text + more);
  }

  Lines Record() const { return ReadLines(record_); }

  ScratchDir scratch_;
  const std::string record_ = scratch_.File("record.txt");
};

// Loaded in case-insensitive name order whatever the file's order, released
// in the reverse order.
TEST_F(ModuleLoadingTest, LoadedAscendingAndReleasedDescendingIgnoringCase) {
  const std::string config =
      Config(FixtureDir(),
             ModuleFile("mp3") + "=*.mp3\n" + ModuleFile("Avi") + "=*.avi\n",
             {"mp3", "Avi"});
  void* checker = QVCreate(config.c_str());
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(Record(), (Lines{"Avi Init", "mp3 Init"}));
  QVDelete(checker);
  EXPECT_EQ(Record(),
            (Lines{"Avi Init", "mp3 Init", "mp3 Release", "Avi Release"}));
}

TEST_F(ModuleLoadingTest, FirstDirectoryHoldingTheFileWins) {
  struct Case {
    std::string mod_path;
    const char* loaded;
  };
  const Case cases[] = {
      {FixtureDir("two") + ";" + FixtureDir("one"), "AlphaTwo Init"},
      {FixtureDir("one") + ";" + FixtureDir("two"), "Alpha Init"},
      {scratch_.File("empty") + ";" + FixtureDir("two"), "AlphaTwo Init"},
  };
  fs::create_directories(scratch_.File("empty"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mod_path);
    fs::remove(record_);
    CheckerPtr checker(QVCreate(
        Config(c.mod_path, ModuleFile("Alpha") + "=*\n", {"Alpha"}).c_str()));
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(Record(), Lines{c.loaded});
  }
}

TEST_F(ModuleLoadingTest, DirectoryNamedLikeTheModuleIsPassedOver) {
  const std::string first = scratch_.File("first");
  fs::create_directories(fs::path(first) / ModuleFile("Alpha"));
  CheckerPtr checker(QVCreate(Config(first + ";" + FixtureDir(),
                                     ModuleFile("Alpha") + "=*\n", {"Alpha"})
                                  .c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(Record(), Lines{"Alpha Init"});
}

TEST_F(ModuleLoadingTest, DirectoryInEveryEntryIsMissing) {
  const std::string first = scratch_.File("first");
  const std::string second = scratch_.File("second");
  fs::create_directories(fs::path(first) / ModuleFile("Alpha"));
  fs::create_directories(fs::path(second) / ModuleFile("Alpha"));
  EXPECT_EQ(QVCreate(Config(first + ";" + second, ModuleFile("Alpha") + "=*\n",
                            {"Alpha"})
                         .c_str()),
            nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 2u);
  EXPECT_STREQ(QVGetLastError(), "Missing Test Module");
}

// A name whose join with the directory exceeds the path limit is never
// found, even where a loadable file of that name exists (where the system
// lets one be made).
TEST_F(ModuleLoadingTest, NameTooLongToJoinIsMissing) {
  // One character more than the platform's path limit once joined (where
  // the system allows such a file at all, it is there).
  const size_t length =
      platform::kMaxPathChars - scratch_.path().string().size();
  const std::string name = ModuleFile(std::string(length, 'a'));
  std::error_code error;
  fs::copy_file(fs::path(FixtureDir()) / ModuleFile("Alpha"),
                scratch_.path() / name, error);
  EXPECT_EQ(
      QVCreate(Config(scratch_.path().string(), name + "=*\n", {}).c_str()),
      nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 2u);
  EXPECT_STREQ(QVGetLastError(), "Missing Test Module");
}

// Only a plain file is loaded as a module: a named pipe of the module's name
// is passed over (loading it would block), and a configuration path that
// names a pipe is refused at once.
TEST_F(ModuleLoadingTest, NamedPipesAreNeitherModulesNorConfigurations) {
  if (!testing::PosixModules()) GTEST_SKIP() << "named pipes of POSIX";
  const fs::path pipes = scratch_.path() / "pipes";
  fs::create_directories(pipes);
  const std::string pipe_module = (pipes / ModuleFile("Alpha")).string();
  const std::string pipe_config = (pipes / "quorvel.ini").string();
  for (const std::string& pipe : {pipe_module, pipe_config}) {
    ASSERT_EQ(std::system(("mkfifo '" + pipe + "'").c_str()), 0);
  }
  CheckerPtr checker(QVCreate(Config(pipes.string() + ";" + FixtureDir(),
                                     ModuleFile("Alpha") + "=*\n", {})
                                  .c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastErrorDetail();
  EXPECT_EQ(std::string(QVGetValue(checker.get(), "config.modules")),
            ModuleFile("Alpha") + "\t" +
                (fs::path(FixtureDir()) / ModuleFile("Alpha")).string() + "\n");

  EXPECT_EQ(QVCreate(pipe_config.c_str()), nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 30u);
}

// sub/Gamma is looked for under each directory in turn; its settings are
// those of section Gamma, during Init and during tests.
TEST_F(ModuleLoadingTest, ModuleInASubfolderUsesItsBareSectionName) {
  const std::string config =
      Config(scratch_.File("empty") + ";" + FixtureDir(),
             ModuleName("sub", "Gamma") + "=*.gam\n", {"Gamma"});
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  const _TO_FILE_INFORMATION info = testing::FileInfo(2);
  const unsigned char data[] = {'g', 'm'};
  EXPECT_EQ(QVTestFileEx(checker.get(), "x.gam", data, 2, &info), 1);
  EXPECT_EQ(Record(), (Lines{"Gamma Init",
                             "Gamma Test file=x.gam length=2 partial=1 "
                             "data=gm"}));
}

// Each module reads its own section during Init: the record key of one
// module's section is never seen by the other.
TEST_F(ModuleLoadingTest, InitReadsTheModulesOwnSection) {
  const std::string alpha_record = scratch_.File("alpha.txt");
  const std::string beta_record = scratch_.File("beta.txt");
  const std::string config = WriteConfig(
      scratch_, "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
                    ModuleFile("Alpha") + "=*\n" + ModuleFile("beta") + "=*\n" +
                    FixtureSection("Alpha", alpha_record) +
                    FixtureSection("beta", beta_record));
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(ReadLines(alpha_record), Lines{"Alpha Init"});
  EXPECT_EQ(ReadLines(beta_record), Lines{"beta Init"});
}

TEST_F(ModuleLoadingTest, PatternsDifferingInCaseShareTheFirstSpelling) {
  const std::string config =
      Config(FixtureDir(),
             ModuleFile("beta") + "=*.MP3 *.wav\n" + ModuleFile("Alpha") +
                 "=*.mp3,*.WAV;\t*.ogg\n" + ModuleFile("Avi") + "=\n",
             {});
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  const auto& patterns = CheckerInspector::pattern_modules(
      *static_cast<const CQuorveler*>(checker.get()));
  std::vector<std::string> keys;
  for (const auto& entry : patterns) keys.push_back(entry.first);
  EXPECT_EQ(keys, (Lines{"*.MP3", "*.ogg", "*.wav"}));
  const std::set<std::string> both(patterns.at("*.mp3").begin(),
                                   patterns.at("*.mp3").end());
  EXPECT_EQ(both,
            (std::set<std::string>{ModuleFile("Alpha"), ModuleFile("beta")}));
  EXPECT_EQ(patterns.at("*.WAV").size(), 2u);
  EXPECT_EQ(patterns.at("*.OGG").size(), 1u);
}

// The third of five modules fails: the first two are loaded and released
// second first, the last two are never touched.
struct MiddleFailureCase {
  const char* name;
  std::string third;           // module name of the failing module
  std::string third_settings;  // lines of its section
  enum { kNone, kNoFactoryCopy, kTextFile } scratch_file;
  const char* null_factory;  // value of QV_FIXTURE_NULL_FACTORY, or null
  const char* text;
  unsigned long posix_code;  // 0: any non-zero code on every platform
  Lines third_record;
};

TEST_F(ModuleLoadingTest, FailureOfTheThirdOfFiveReleasesTheFirstTwo) {
  const std::string beta = ModuleFile("beta");
  const MiddleFailureCase cases[] = {
      {"Init returns 0",
       beta,
       "InitResult=0\n",
       MiddleFailureCase::kNone,
       nullptr,
       "Object Init failed",
       1114,
       {"beta Init"}},
      {"factory returns null",
       beta,
       "",
       MiddleFailureCase::kNone,
       "beta",
       "Factory returned NULL",
       1114,
       {}},
      {"no factory exported",
       beta,
       "",
       MiddleFailureCase::kNoFactoryCopy,
       nullptr,
       "Bad Test Module (No Factory?)",
       127,
       {}},
      {"library does not load",
       beta,
       "",
       MiddleFailureCase::kTextFile,
       nullptr,
       "Bad Test Module (No Factory?)",
       126,
       {}},
      {"module missing",
       ModuleFile("bogus"),
       "",
       MiddleFailureCase::kNone,
       nullptr,
       "Missing Test Module",
       2,
       {}},
  };
  for (const MiddleFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir first;
    if (c.scratch_file == MiddleFailureCase::kNoFactoryCopy) {
      fs::copy_file(fs::path(FixtureDir()) / ModuleFile("NoFactory"),
                    first.path() / c.third);
    } else if (c.scratch_file == MiddleFailureCase::kTextFile) {
      testing::WriteFile(first.File(c.third), "not a library\n");
    }
    testing::ScopedEnvironment null_factory("QV_FIXTURE_NULL_FACTORY",
                                            c.null_factory);
    fs::remove(record_);
    const std::string config =
        Config(first.path().string() + ";" + FixtureDir(),
               ModuleFile("epsilon") + "=*\n" + c.third + "=*\n" +
                   ModuleFile("Delta") + "=*\n" + ModuleFile("Avi") + "=*\n" +
                   ModuleFile("Alpha") + "=*\n",
               {"Alpha", "Avi", "Delta", "epsilon"},
               FixtureSection("beta", record_, c.third_settings));

    EXPECT_EQ(QVCreate(config.c_str()), nullptr);
    EXPECT_STREQ(QVGetLastError(), c.text);
    if (testing::PosixModules()) {
      EXPECT_EQ(QVGetLastErrorCode(), c.posix_code);
    } else {
      EXPECT_NE(QVGetLastErrorCode(), 0u);
    }
    Lines expected = {"Alpha Init", "Avi Init"};
    expected.insert(expected.end(), c.third_record.begin(),
                    c.third_record.end());
    expected.push_back("Avi Release");
    expected.push_back("Alpha Release");
    EXPECT_EQ(Record(), expected);
  }
}

// The look-up of the factory fails with the platform's "procedure not
// found" on both sides.
TEST_F(ModuleLoadingTest, LibraryWithoutFactoryFailsWithCode127) {
  EXPECT_EQ(
      QVCreate(
          Config(FixtureDir(), ModuleFile("NoFactory") + "=*\n", {}).c_str()),
      nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 127u);
  EXPECT_STREQ(QVGetLastError(), "Bad Test Module (No Factory?)");
}

// Where the system shows what is mapped: a library that failed is not left
// loaded, and deleting the checker unloads the others.
TEST_F(ModuleLoadingTest, FailedAndReleasedLibrariesAreUnloaded) {
  auto mapped = [](const std::string& name) {
    return testing::CountMappings(
        fs::canonical(fs::path(FixtureDir()) / ModuleFile(name)).string());
  };
  if (mapped("Alpha") < 0) GTEST_SKIP() << "no /proc/self/maps";
  CheckerPtr checker(QVCreate(
      Config(FixtureDir(), ModuleFile("Alpha") + "=*\n", {"Alpha"}).c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_GT(mapped("Alpha"), 0);
  checker.reset();
  EXPECT_EQ(mapped("Alpha"), 0);

  EXPECT_EQ(
      QVCreate(
          Config(FixtureDir(), ModuleFile("NoFactory") + "=*\n", {}).c_str()),
      nullptr);
  EXPECT_EQ(mapped("NoFactory"), 0);
  {
    testing::ScopedEnvironment null_factory("QV_FIXTURE_NULL_FACTORY", "Delta");
    EXPECT_EQ(
        QVCreate(Config(FixtureDir(), ModuleFile("Delta") + "=*\n", {"Delta"})
                     .c_str()),
        nullptr);
    EXPECT_EQ(mapped("Delta"), 0);
  }
  EXPECT_EQ(
      QVCreate(Config(FixtureDir(), ModuleFile("epsilon") + "=*\n", {},
                      FixtureSection("epsilon", record_, "InitResult=0\n"))
                   .c_str()),
      nullptr);
  EXPECT_EQ(mapped("epsilon"), 0);
}

// Windows refuses to delete a loaded library: a copy that can be deleted
// after QVDelete has been unloaded.
TEST_F(ModuleLoadingTest, ReleasedLibraryCanBeDeleted) {
  if (testing::PosixModules()) {
    GTEST_SKIP() << "a loaded library can be deleted here";
  }
  const fs::path copy = scratch_.path() / "copy" / ModuleFile("Alpha");
  fs::create_directories(copy.parent_path());
  fs::copy_file(fs::path(FixtureDir()) / ModuleFile("Alpha"), copy);
  CheckerPtr checker(QVCreate(Config(copy.parent_path().string(),
                                     ModuleFile("Alpha") + "=*\n", {"Alpha"})
                                  .c_str()));
  ASSERT_NE(checker, nullptr);
  std::error_code error;
  EXPECT_FALSE(fs::remove(copy, error)) << "deleted while loaded";
  checker.reset();
  EXPECT_TRUE(fs::remove(copy, error)) << error.message();
}

// The exception is the module's own type: its library must still be loaded
// while the host handles it. An object whose Init threw is released on the
// way out, and so are the modules loaded before it.
TEST_F(ModuleLoadingTest, ExceptionFromFactoryOrInitReachesTheHostIntact) {
  struct Case {
    const char* name;
    const char* throwing_factory;
    std::string beta_settings;
    const char* message;
    Lines record;
  };
  const Case cases[] = {
      {"Init throws",
       nullptr,
       "InitThrow=init boom\n",
       "init boom",
       {"Alpha Init", "beta Init", "beta Release", "Alpha Release"}},
      {"factory throws",
       "beta",
       "",
       "factory boom",
       {"Alpha Init", "Alpha Release"}},
  };
  const std::string beta_path =
      fs::canonical(fs::path(FixtureDir()) / ModuleFile("beta")).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    testing::ScopedEnvironment throwing_factory("QV_FIXTURE_THROWING_FACTORY",
                                                c.throwing_factory);
    const std::string config =
        Config(FixtureDir(),
               ModuleFile("Alpha") + "=*\n" + ModuleFile("beta") + "=*\n",
               {"Alpha"}, FixtureSection("beta", record_, c.beta_settings));
    std::string caught;
    try {
      QVCreate(config.c_str());
    } catch (const std::exception& error) {
      caught = error.what();
    }
    EXPECT_EQ(caught, c.message);
    EXPECT_EQ(Record(), c.record);
    EXPECT_NE(testing::CountMappings(beta_path), 0);
  }
}

TEST_F(ModuleLoadingTest, TraceShowsEveryStepOfOneSetUp) {
  const std::string trace = scratch_.File("trace.txt");
  testing::ScopedTraceFile trace_file(trace);
  const std::string gamma = ModuleName("sub", "Gamma");
  const std::string config =
      Config(FixtureDir(),
             gamma + "=*.gam\n" + ModuleFile("Alpha") + "=*.alp , *.al2\n",
             {"Alpha", "Gamma"});
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  const std::string alpha_path =
      (fs::path(FixtureDir()) / ModuleFile("Alpha")).string();
  const std::string gamma_path = (fs::path(FixtureDir()) / gamma).string();
  const Lines expected = {
      "Registering Module " + gamma,
      "  Registering Pattern *.gam",
      "Registering Module " + ModuleFile("Alpha"),
      "  Registering Pattern *.alp",
      "  Registering Pattern *.al2",
      "Before Loading Module " + alpha_path,
      "After Loading Module " + alpha_path,
      "After Factory() Module " + alpha_path,
      "Module Alpha initialized",
      "Before Loading Module " + gamma_path,
      "After Loading Module " + gamma_path,
      "After Factory() Module " + gamma_path,
      "Module Gamma initialized",
  };
  EXPECT_EQ(ReadLines(trace), expected);
}

TEST_F(ModuleLoadingTest, TraceStopsAtTheFailingStep) {
  struct Case {
    const char* name;
    const char* null_factory;
    std::string beta_settings;
    size_t lines_after_registering;
  };
  const Case cases[] = {
      {"factory returns null", "beta", "", 2},
      {"Init returns 0", nullptr, "InitResult=0\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string trace = scratch.File("trace.txt");
    testing::ScopedTraceFile trace_file(trace);
    testing::ScopedEnvironment null_factory("QV_FIXTURE_NULL_FACTORY",
                                            c.null_factory);
    EXPECT_EQ(QVCreate(Config(FixtureDir(), ModuleFile("beta") + "=\n", {},
                              FixtureSection("beta", record_, c.beta_settings))
                           .c_str()),
              nullptr);
    const std::string beta_path =
        (fs::path(FixtureDir()) / ModuleFile("beta")).string();
    const Lines all = {
        "Registering Module " + ModuleFile("beta"),
        "Before Loading Module " + beta_path,
        "After Loading Module " + beta_path,
        "After Factory() Module " + beta_path,
    };
    EXPECT_EQ(ReadLines(trace),
              Lines(all.begin(), all.begin() + 1 + c.lines_after_registering));
  }
}

}  // namespace
}  // namespace qv
