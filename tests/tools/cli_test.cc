// The quorvel command, run as a child process on small trees of files with
// the scripted fixture modules.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "support/test_support.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// The modules by extension: Alpha passes *.good, beta finds an error in
// *.bad, Delta a warning in *.warn; *.skip is ignored and *.unk matches
// nothing. The formats carry no running counter, so that the report does
// not depend on which checker tested a file.
std::string ConfigText(const std::string& record,
                       const std::string& extra_modules = "",
                       const std::string& extra_sections = "") {
  return "[Quorvel]\n"
         "ModPath=" +
         FixtureDir() +
         "\n"
         "IgnoreExt=*.skip\n"
         "DumpSuccessful=y\n"
         "[Quorvel.Modules]\n" +
         ModuleFile("Alpha") + "=*.good\n" + ModuleFile("beta") + "=*.bad\n" +
         ModuleFile("Delta") + "=*.warn\n" + extra_modules +
         "[Quorvel.Report]\n"
         "Format.Report.Header=== report\n"
         "Format.Report.Footer=== end\n"
         "Format.File.Header=%F: ok (%T)\n"
         "Format.File.ErrorHeader=%F: errors (%T)\n"
         "Format.File.WarningHeader=%F: warnings (%T)\n"
         "Format.File.Error=error: %x\n"
         "Format.File.Warning=warning: %x\n"
         "Format.File.Unknown=%F: unmatched\n"
         "[Alpha]\n"
         "Record=" +
         record +
         "\n"
         "[beta]\n"
         "Record=" +
         record +
         "\n"
         "TestActions=error:damaged\n"
         "TestResult=1\n"
         "[Delta]\n"
         "Record=" +
         record +
         "\n"
         "TestActions=warning:odd\n"
         "TestResult=1\n" +
         extra_sections;
}

// The last line of standard error without its timing, "; 0.01 s".
std::string Summary(const std::string& err) {
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::string line = text.substr(text.rfind('\n') + 1);
  return line.substr(0, line.rfind("; "));
}

// The objects of a JSON-lines report, one per line.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    objects.push_back(nlohmann::json::parse(line));
  }
  return objects;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class QuorvelCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A crash must reach the parent as the signal, also under ASan.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv(
        "ASAN_OPTIONS",
        ((asan != nullptr ? std::string(asan) + ":" : "") + "handle_segv=0")
            .c_str(),
        1);
    config_ = scratch_.File("quorvel.ini");
    record_ = scratch_.File("record.txt");
    WriteConfig();
  }

  void WriteConfig(const std::string& extra_modules = "",
                   const std::string& extra_sections = "") {
    WriteFile(config_, ConfigText(record_, extra_modules, extra_sections));
  }

  // The tree of the common cases; returns its folder.
  std::string MakeTree() {
    const std::string tree = scratch_.File("tree");
    fs::create_directories(tree + "/sub");
    WriteFile(tree + "/good.good", "fine");
    WriteFile(tree + "/bad.bad", "broken");
    WriteFile(tree + "/w.warn", "odd");
    WriteFile(tree + "/x.skip", "skipped");
    WriteFile(tree + "/y.unk", "unknown");
    WriteFile(tree + "/empty.good", "");  // refused by the checker
    WriteFile(tree + "/sub/z.good", "fine too");
    fs::create_symlink("good.good", tree + "/link.good");
    return tree;
  }

  CommandResult Quorvel(std::vector<std::string> args,
                        const std::string& input = "") {
    args.insert(args.begin(), {QUORVEL_CLI, "-c", config_});
    return RunCommand(args, input);
  }

  // The files the modules tested, from the record, in order.
  std::vector<std::string> TestedFiles() {
    std::vector<std::string> files;
    for (const std::string& line : ReadLines(record_)) {
      const size_t start = line.find(" Test file=");
      if (start == std::string::npos) continue;
      const size_t name = start + 11;
      files.push_back(line.substr(name, line.find(" length=") - name));
    }
    fs::remove(record_);
    return files;
  }

  ScratchDir scratch_;
  std::string config_;
  std::string record_;
};

TEST_F(QuorvelCommandTest, ReportsATreeInNameOrder) {
  const std::string tree = MakeTree();
  const std::string dangling = scratch_.File("dangling.good");
  fs::create_symlink("nowhere", dangling);

  const CommandResult run = Quorvel({"-j", "1", tree, dangling});

  EXPECT_EQ(run.out, "== report\n" + tree +
                         "/bad.bad: errors (beta)\n"
                         "error: damaged\n" +
                         tree + "/good.good: ok (Alpha)\n" + tree +
                         "/sub/z.good: ok (Alpha)\n" + tree +
                         "/w.warn: warnings (Delta)\n"
                         "warning: odd\n" +
                         tree +
                         "/y.unk: unmatched\n"
                         "== end\n");
  EXPECT_TRUE(Contains(run.err, "quorvel: cannot read " + tree +
                                    "/empty.good: Failed to open input file "
                                    "(error 1006: the file is empty)\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "quorvel: cannot read " + dangling +
                                    ": Failed to open input file (error 2: "
                                    "file not found)\n"))
      << run.err;
  EXPECT_EQ(Summary(run.err),
            "quorvel: 5 files tested, 1 ignored, 1 error, 2 warnings, "
            "2 could not be read, 0 failed");
  EXPECT_EQ(run.status, 1);
}

TEST_F(QuorvelCommandTest, FollowsSymbolicLinksOnlyWhenAsked) {
  const std::string tree = MakeTree();
  const std::string link_line = tree + "/link.good: ok (Alpha)\n";
  EXPECT_FALSE(Contains(Quorvel({tree}).out, link_line));
  EXPECT_TRUE(Contains(Quorvel({"--follow-symlinks", tree}).out, link_line));
}

TEST_F(QuorvelCommandTest, ReportIsTheSameWhateverTheJobsAndIsolation) {
  // The first file is slow: the others finish before it, and still come
  // after it in the report.
  WriteConfig(ModuleFile("Avi") + "=*.slow\n",
              "[Avi]\nTestActions=sleep(1)|warning:late\nTestResult=1\n");
  const std::string tree = scratch_.File("many");
  fs::create_directories(tree);
  WriteFile(tree + "/a.slow", "slow");
  const char* const extensions[] = {"good", "bad", "warn", "skip", "unk"};
  for (int i = 0; i < 40; ++i) {
    WriteFile(tree + "/f" + std::to_string(i) + "." + extensions[i % 5],
              "data " + std::to_string(i));
  }
  WriteFile(tree + "/zz.good", "");

  const CommandResult one = Quorvel({"-j", "1", tree});
  ASSERT_EQ(one.status, 1);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-j", "8", tree},
                                             {"--isolate", "-j", "3", tree}}) {
    const CommandResult many = Quorvel(args);
    EXPECT_EQ(many.out, one.out) << args[0] << " " << args[1];
    EXPECT_EQ(Summary(many.err), Summary(one.err));
    EXPECT_EQ(many.status, one.status);
  }
  EXPECT_EQ(Quorvel({"-j", "8", "--format", "jsonl", tree}).out,
            Quorvel({"-j", "1", "--format", "jsonl", tree}).out);
}

TEST_F(QuorvelCommandTest, RunningCountersInTheReportKeepOneChecker) {
  const std::string tree = MakeTree();
  std::string text = ReadFile(config_);
  const std::string footer = "Format.Report.Footer=== end";
  text.replace(text.find(footer), footer.size(),
               "Format.Report.Footer=== %n files");
  WriteFile(config_, text);

  const CommandResult run = Quorvel({"-j", "8", tree});
  EXPECT_TRUE(Contains(run.out, "\n== 5 files\n")) << run.out;
  EXPECT_TRUE(Contains(run.err, "testing with one checker")) << run.err;
}

TEST_F(QuorvelCommandTest, ReadsNamesFromAListOrStandardInput) {
  const std::string dir = scratch_.File("odd names");
  fs::create_directories(dir);
  const std::vector<std::string> names = {dir + "/with space.good",
                                          dir + "/new\nline.good"};
  for (const std::string& name : names) WriteFile(name, "fine");
  const std::string list = scratch_.File("list");
  WriteFile(list, names[0] + '\0' + names[1] + '\0');

  const CommandResult run =
      Quorvel({"--files-from", list, "-0", "--format", "jsonl"});
  std::vector<std::string> paths;
  for (const nlohmann::json& object : JsonLines(run.out)) {
    paths.push_back(object.at("path"));
  }
  EXPECT_EQ(paths, names);
  EXPECT_EQ(run.status, 0) << run.err;

  const CommandResult from_input =
      Quorvel({"--files-from", "-"}, names[0] + "\n" + dir + "\n");
  EXPECT_EQ(from_input.out, "== report\n" + names[0] + ": ok (Alpha)\n" +
                                names[1] + ": ok (Alpha)\n" + names[0] +
                                ": ok (Alpha)\n== end\n");
}

TEST_F(QuorvelCommandTest, SetUpFailuresEndWithStatusTwoAndTheCause) {
  struct Case {
    const char* name;
    std::string config_text;
    std::string message;
  };
  const Case cases[] = {
      {"broken configuration", "[Quorvel]\nnot an entry\n",
       "Invalid .INI File (error 13: invalid data)"},
      {"missing module",
       "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
           ModuleFile("Nowhere") + "=*.x\n",
       "Missing Test Module (error 2: file not found)"},
      {"module without factory",
       "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
           ModuleFile("NoFactory") + "=*.x\n",
       "Bad Test Module (No Factory?) (error 127: the module has no "
       "factory)"},
  };
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  for (const Case& c : cases) {
    WriteFile(config_, c.config_text);
    for (const bool isolate : {false, true}) {
      const CommandResult run =
          isolate ? Quorvel({"--isolate", file}) : Quorvel({file});
      EXPECT_EQ(run.status, 2) << c.name;
      EXPECT_TRUE(Contains(run.err, "quorvel: cannot set up a checker from " +
                                        config_ + ": " + c.message))
          << c.name << ": " << run.err;
      EXPECT_EQ(run.out, "") << c.name;
    }
  }

  const std::string missing = scratch_.File("missing.ini");
  const CommandResult run = RunCommand({QUORVEL_CLI, "-c", missing, file});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "cannot set up a checker from " + missing +
                                    ": error 30: the configuration file "
                                    "cannot be read\n"))
      << run.err;
}

TEST_F(QuorvelCommandTest, FindsTheDefaultConfigurationBesideTheProgram) {
  const std::string bin = scratch_.File("prefix/bin");
  fs::create_directories(bin);
  const std::string program = bin + "/quorvel";
  fs::copy_file(QUORVEL_CLI, program);
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  const std::string expected_config =
      scratch_.File("prefix/share/quorvel/quorvel.ini");

  CommandResult run = RunCommand({program, file});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "the default configuration " + expected_config +
                                    " does not exist"))
      << run.err;

  fs::create_directories(fs::path(expected_config).parent_path());
  fs::copy_file(config_, expected_config);
  run = RunCommand({program, file});
  EXPECT_EQ(run.out, "== report\n" + file + ": ok (Alpha)\n== end\n");
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(QuorvelCommandTest, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-such-option", "x"},
      {"-j", "0", "x"},
      {"--append", "x"},
      {"--format", "xml", "x"},
      {"--timeout", "0", "--isolate", "x"},
      {"--timeout", "5", "x"},
      {"-0", "x"},
  };
  for (const std::vector<std::string>& args : cases) {
    EXPECT_EQ(Quorvel(args).status, 2) << (args.empty() ? "" : args[0]);
  }
  const CommandResult help = RunCommand({QUORVEL_CLI, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Exit status:")) << help.out;
  EXPECT_EQ(RunCommand({QUORVEL_CLI, "--version"}).out, QUORVEL_VERSION "\n");
}

TEST_F(QuorvelCommandTest, ExitStatusFollowsWhatWasFound) {
  struct Case {
    std::string file;
    bool warnings_as_errors;
    int status;
  };
  const Case cases[] = {
      {"a.good", false, 0}, {"a.warn", false, 0}, {"a.warn", true, 1},
      {"a.unk", true, 1},   {"a.bad", false, 1},  {"a.skip", true, 0},
  };
  for (const Case& c : cases) {
    const std::string file = scratch_.File(c.file);
    WriteFile(file, "data");
    std::vector<std::string> args = {file};
    if (c.warnings_as_errors) args.push_back("--warnings-as-errors");
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, c.status) << c.file << " " << run.err;
    fs::remove(file);
  }
}

TEST_F(QuorvelCommandTest, WarningsAsErrorsCountInTheSummary) {
  const std::string tree = MakeTree();
  EXPECT_EQ(Summary(Quorvel({"--warnings-as-errors", tree}).err),
            "quorvel: 5 files tested, 1 ignored, 3 errors (warnings counted "
            "as errors), 1 could not be read, 0 failed");
}

TEST_F(QuorvelCommandTest, JsonLinesCarryOutcomesCountsAndNamedKinds) {
  const std::string tree = MakeTree();
  const CommandResult run = Quorvel({"--format", "jsonl", "-j", "4", tree});
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  struct Expected {
    std::string name;
    std::string outcome;
    unsigned errors;
    unsigned warnings;
    std::vector<std::string> kinds;
  };
  const Expected expected[] = {
      {"bad.bad", "errors", 1, 0, {"error-header", "error"}},
      {"empty.good", "unreadable", 0, 0, {}},
      {"good.good", "clean", 0, 0, {"file-header"}},
      {"sub/z.good", "clean", 0, 0, {"file-header"}},
      {"w.warn", "warnings", 0, 1, {"warning-header", "warning"}},
      {"x.skip", "ignored", 0, 0, {}},
      {"y.unk", "warnings", 0, 1, {"unknown"}},
  };
  ASSERT_EQ(objects.size(), std::size(expected)) << run.out;
  for (size_t i = 0; i < objects.size(); ++i) {
    const nlohmann::json& object = objects[i];
    EXPECT_EQ(object.at("path"), tree + "/" + expected[i].name);
    EXPECT_EQ(object.at("outcome"), expected[i].outcome);
    EXPECT_EQ(object.at("errors"), expected[i].errors);
    EXPECT_EQ(object.at("warnings"), expected[i].warnings);
    std::vector<std::string> kinds;
    for (const nlohmann::json& report_line : object.at("lines")) {
      kinds.push_back(report_line.at("kind"));
    }
    EXPECT_EQ(kinds, expected[i].kinds) << expected[i].name;
  }
  EXPECT_EQ(objects[0].at("lines")[1].at("text"), "error: damaged");
  EXPECT_TRUE(Contains(objects[1].at("message"), "error 1006"));
}

TEST_F(QuorvelCommandTest, JsonLinesReplaceBytesThatAreNotUtf8) {
  const std::string file = scratch_.File("caf\xe9.bad");
  WriteFile(file, "data");
  const CommandResult run = Quorvel({"--format", "jsonl", file});
  const nlohmann::json object = nlohmann::json::parse(run.out);
  EXPECT_EQ(object.at("path"), scratch_.File("caf\xef\xbf\xbd.bad"));
  EXPECT_EQ(object.at("lines")[0].at("text"),
            scratch_.File("caf\xef\xbf\xbd.bad: errors (beta)"));
  EXPECT_EQ(run.status, 1);
}

TEST_F(QuorvelCommandTest, WritesTheReportToAFile) {
  const std::string tree = MakeTree();
  const std::string expected = Quorvel({tree}).out;
  const std::string report = scratch_.File("report.txt");

  CommandResult run = Quorvel({"-o", report, tree});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(report), expected);
  run = Quorvel({"-o", report, "--append", tree});
  EXPECT_EQ(ReadFile(report), expected + expected);
  run = Quorvel({"-o", report, tree});
  EXPECT_EQ(ReadFile(report), expected);

  run = Quorvel({"-o", scratch_.File("no/such/dir/report.txt"), tree});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "cannot open the report file")) << run.err;
}

TEST_F(QuorvelCommandTest, FullModeReachesTheModules) {
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  Quorvel({file});
  EXPECT_TRUE(Contains(ReadFile(record_), " partial=1 "));
  fs::remove(record_);
  Quorvel({"--full", "--isolate", file});
  EXPECT_TRUE(Contains(ReadFile(record_), " partial=0 "));
}

TEST_F(QuorvelCommandTest, IdentifiesInsteadOfTesting) {
  const std::string tree = MakeTree();
  CommandResult run = Quorvel({"--identify", tree + "/good.good"});
  EXPECT_EQ(run.out, tree + "/good.good: not recognised\n");
  EXPECT_EQ(run.status, 0);

  WriteConfig("", "[Delta]\nIdentifyResult=0\nIdentifyActions=type:odd %d\n");
  run = Quorvel({"--identify", "-j", "2", tree + "/good.good",
                 tree + "/empty.good", tree + "/bad.bad"});
  EXPECT_EQ(run.out, tree + "/good.good: odd 0\n" + tree + "/bad.bad: odd 0\n");
  EXPECT_TRUE(Contains(run.err, "cannot read " + tree + "/empty.good"));
  EXPECT_EQ(Summary(run.err),
            "quorvel: 2 files identified, 0 not recognised, 1 could not be "
            "read, 0 failed");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
}

TEST_F(QuorvelCommandTest, CacheSkipsUnchangedCleanFiles) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  const std::vector<std::string> args = {"-j", "3", "--cache", cache, tree};
  const std::string good = tree + "/good.good";
  const std::string z = tree + "/sub/z.good";
  const std::string bad = tree + "/bad.bad";
  const std::string warn = tree + "/w.warn";

  CommandResult run = Quorvel(args);
  EXPECT_EQ(TestedFiles().size(), 4u);
  EXPECT_TRUE(Contains(run.err, "0 skipped as unchanged")) << run.err;

  run = Quorvel(args);
  std::vector<std::string> tested = TestedFiles();
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(tested, (std::vector<std::string>{bad, warn}));
  EXPECT_TRUE(Contains(run.err, ", 2 skipped as unchanged")) << run.err;
  EXPECT_FALSE(Contains(run.out, "good.good")) << run.out;
  EXPECT_EQ(run.status, 1);

  fs::last_write_time(good,
                      fs::last_write_time(good) + std::chrono::seconds(5));
  run = Quorvel(args);
  tested = TestedFiles();
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(tested, (std::vector<std::string>{bad, good, warn}));
  EXPECT_TRUE(Contains(run.err, ", 1 skipped as unchanged")) << run.err;

  // Another configuration checks everything again.
  WriteFile(config_, ReadFile(config_) + "; changed\n");
  run = Quorvel(args);
  EXPECT_EQ(TestedFiles().size(), 4u);
  EXPECT_TRUE(Contains(run.err, ", 0 skipped as unchanged")) << run.err;
  // So does another test mode.
  run = Quorvel({"--full", "--cache", cache, z});
  EXPECT_EQ(TestedFiles(), std::vector<std::string>{z});
}

TEST_F(QuorvelCommandTest, DamagedCacheIsReportedAndTheRunGoesOn) {
  const std::string tree = MakeTree();
  const std::string expected = Quorvel({tree}).out;
  const std::string cache = scratch_.File("cache.db");
  WriteFile(cache, std::string(4096, 'x'));

  const CommandResult run = Quorvel({"--cache", cache, tree});
  EXPECT_TRUE(Contains(run.err, "quorvel: cannot use the cache " + cache +
                                    ": file is not a database; going on "
                                    "without it"))
      << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.status, 1);
}

TEST_F(QuorvelCommandTest, LockedCacheIsReportedAndTheRunGoesOn) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 1);
  const std::string expected = Quorvel({tree}).out;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);

  const CommandResult run = Quorvel({"--cache", cache, tree});
  sqlite3_close(db);
  EXPECT_TRUE(Contains(run.err, "quorvel: the cache " + cache +
                                    " failed: database is locked; going on "
                                    "without it\n"))
      << run.err;
  EXPECT_FALSE(Contains(run.out, "good.good")) << "skipped as before";
  EXPECT_TRUE(Contains(run.out, "bad.bad")) << run.out;
  EXPECT_EQ(run.status, 1);
}

TEST_F(QuorvelCommandTest, ShowsProgressOnlyOnATerminal) {
  WriteConfig(ModuleFile("Avi") + "=*.slow\n", "[Avi]\nTestActions=sleep(1)\n");
  const std::string file = scratch_.File("a.slow");
  WriteFile(file, "data");
  const std::vector<std::string> args = {QUORVEL_CLI, "-c", config_, file};

  const CommandResult terminal = RunCommand(args, "", true);
  EXPECT_TRUE(Contains(terminal.err, "\r[0/1] ")) << terminal.err;
  EXPECT_TRUE(Contains(terminal.err, " files/s " + file)) << terminal.err;
  // The line is erased before the summary.
  EXPECT_TRUE(Contains(terminal.err, "\r\033[Kquorvel: 1 file tested"))
      << terminal.err;

  const CommandResult pipe = RunCommand(args);
  EXPECT_FALSE(Contains(pipe.err, "\r")) << pipe.err;
  EXPECT_EQ(Summary(pipe.err),
            "quorvel: 1 file tested, 0 ignored, 0 errors, 0 warnings, 0 could "
            "not be read, 0 failed");
}

TEST_F(QuorvelCommandTest, ThrowingModuleFailsItsFileOnly) {
  WriteConfig(ModuleFile("epsilon") + "=*.throw\n",
              "[epsilon]\nTestActions=throw:boom\n");
  const std::string a = scratch_.File("a.throw");
  const std::string b = scratch_.File("b.good");
  WriteFile(a, "data");
  WriteFile(b, "data");
  for (const bool isolate : {false, true}) {
    std::vector<std::string> args = {"-j", "1", a, b};
    if (isolate) args.push_back("--isolate");
    const CommandResult run = Quorvel(args);
    EXPECT_TRUE(Contains(run.err,
                         "quorvel: a test module threw an exception "
                         "on " +
                             a + ": boom\n"))
        << run.err;
    EXPECT_EQ(run.out, "== report\n" + b + ": ok (Alpha)\n== end\n");
    EXPECT_EQ(Summary(run.err),
              "quorvel: 1 file tested, 0 ignored, 0 errors, 0 warnings, "
              "0 could not be read, 1 failed");
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(QuorvelCommandTest, ModuleThatCannotTestFailsTheFile) {
  WriteConfig(ModuleFile("epsilon") + "=*.fail\n", "[epsilon]\nTestResult=2\n");
  const std::string file = scratch_.File("a.fail");
  WriteFile(file, "data");
  const CommandResult run = Quorvel({file});
  EXPECT_TRUE(Contains(run.err, "a test module could not test " + file))
      << run.err;
  EXPECT_EQ(run.status, 1);
}

TEST_F(QuorvelCommandTest, IsolationSurvivesCrashingAndHangingModules) {
  WriteConfig(
      ModuleFile("mp3") + "=*.crash\n" + ModuleFile("Avi") + "=*.hang\n",
      "[mp3]\nTestActions=crash\n[Avi]\nTestActions=sleep(30)\n");
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree);
  for (const char* name :
       {"a.crash", "b.hang", "c.good", "d.bad", "e.crash", "f.good"}) {
    WriteFile(tree + "/" + name, "data");
  }
  const auto start = std::chrono::steady_clock::now();
  const CommandResult run =
      Quorvel({"--isolate", "--timeout", "1", "-j", "2", tree});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  EXPECT_EQ(run.out, "== report\n" + tree + "/c.good: ok (Alpha)\n" + tree +
                         "/d.bad: errors (beta)\nerror: damaged\n" + tree +
                         "/f.good: ok (Alpha)\n== end\n");
  EXPECT_TRUE(Contains(
      run.err, "quorvel: worker crashed on " + tree + "/a.crash: signal 11"))
      << run.err;
  EXPECT_TRUE(Contains(
      run.err, "quorvel: worker crashed on " + tree + "/e.crash: signal 11"))
      << run.err;
  EXPECT_TRUE(Contains(
      run.err, "quorvel: worker timed out after 1 s on " + tree + "/b.hang\n"))
      << run.err;
  EXPECT_EQ(Summary(run.err),
            "quorvel: 3 files tested, 0 ignored, 1 error, 0 warnings, "
            "0 could not be read, 3 failed");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace qv::testing
