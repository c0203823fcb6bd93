// The quorvel command's shard runs and merge, run as child processes on a
// small tree with the scripted fixture modules.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "support/test_support.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// Alpha passes *.good, beta finds an error in *.bad, Delta a warning in
// *.warn; *.skip is ignored and *.unk matches nothing.
std::string ClusterConfig() {
  // In the format lines the first equals sign ends the key, so the header reads "== report".
  // DumpSuccessful makes clean files appear in the text report. There is no [Alpha] section, and
  // tests that need one append it.
  return "[Quorvel]\nModPath=" + FixtureDir() +
         "\nIgnoreExt=*.skip\nDumpSuccessful=y\n[Quorvel.Modules]\n" +
         ModuleFile("Alpha") + "=*.good\n" + ModuleFile("beta") + "=*.bad\n" +
         ModuleFile("Delta") +
         "=*.warn\n"
         "[Quorvel.Report]\n"
         "Format.Report.Header=== report\n"
         "Format.Report.Footer=== end\n"
         "Format.File.Header=%F: ok (%T)\n"
         "Format.File.ErrorHeader=%F: errors (%T)\n"
         "Format.File.WarningHeader=%F: warnings (%T)\n"
         "Format.File.Error=error: %x\n"
         "Format.File.Warning=warning: %x\n"
         "Format.File.Unknown=%F: unmatched\n"
         "[beta]\nTestActions=error:damaged\nTestResult=1\n"
         "[Delta]\nTestActions=warning:odd\nTestResult=1\n";
}

// Expects one JSON value on every line. A line that does not parse throws, which fails the test
// that asked for it.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    objects.push_back(nlohmann::json::parse(line));
  }
  return objects;
}

// The file objects of a report, without the summary record.
std::vector<nlohmann::json> FileObjects(const std::string& out) {
  // The order of the report is kept, so results can be compared with those of another run element
  // by element.
  std::vector<nlohmann::json> objects = JsonLines(out);
  objects.erase(std::remove_if(objects.begin(), objects.end(),
                               [](const nlohmann::json& object) {
                                 return object.contains("summary");
                               }),
                objects.end());
  return objects;
}

// The records of a report with the summary's clock readings left out: two
// runs of the same files may fall on either side of a second.
std::vector<nlohmann::json> WithoutRunTimes(const std::string& out) {
  // Only these two fields go; the counts and the exit status in the summary remain and are still
  // compared.
  std::vector<nlohmann::json> objects = JsonLines(out);
  for (nlohmann::json& object : objects) {
    if (!object.contains("summary")) continue;
    object["summary"].erase("started");
    object["summary"].erase("ended");
  }
  return objects;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sets (or, with null, unsets) environment variables while it lives.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(
      const std::map<std::string, const char*>& variables) {
    // The old value is copied before Set, since setenv may make the pointer from getenv invalid. A
    // variable that was not set is kept as nullopt, distinct from one set to an empty string, so
    // that it can be unset again afterwards.
    for (const auto& [name, value] : variables) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old)
                                               : std::nullopt);
      Set(name, value);
    }
  }
  ~ScopedEnvironment() {
    // Each name is saved once, because the names are keys of a map. Objects that live inside one
    // another are destroyed innermost first, so an inner one gives back what the outer one had
    // set.
    for (const auto& [name, value] : saved_) {
      Set(name, value ? value->c_str() : nullptr);
    }
  }

 private:
  static void Set(const std::string& name, const char* value) {
    if (value != nullptr) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No engine's task number leaks in from the environment the tests run in.
const std::map<std::string, const char*> kNoEngine = {
    {"SLURM_ARRAY_TASK_ID", nullptr},  {"SLURM_ARRAY_TASK_MIN", nullptr},
    {"SLURM_ARRAY_TASK_MAX", nullptr}, {"SLURM_ARRAY_TASK_COUNT", nullptr},
    {"JOB_COMPLETION_INDEX", nullptr}, {"PARALLEL_SEQ", nullptr},
    {"SLURM_ARRAY_JOB_ID", nullptr},   {"QUORVEL_RUN_ID", nullptr}};

// Each test has its own scratch folder and configuration file, and may write config_ anew before
// it starts a command. The commands are child processes and take their environment from this one.
class ClusterCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = scratch_.File("quorvel.ini");
    WriteFile(config_, ClusterConfig());
  }

  // Forty files of every kind in two folders, one empty, one in a folder
  // named on its own.
  std::string MakeTree() {
    // The extension follows i % 5 and the folder i % 3, so f7 becomes b/c/f7.warn. Each extension
    // gets eight files, and both folders hold every extension. With empty.good there are 41 files,
    // nine of them *.good.
    const std::string tree = scratch_.File("archive");
    const char* const extensions[] = {"good", "bad", "warn", "skip", "unk"};
    for (int i = 0; i < 40; ++i) {
      const std::string folder = tree + (i % 3 == 0 ? "/a" : "/b/c");
      fs::create_directories(folder);
      WriteFile(folder + "/f" + std::to_string(i) + "." + extensions[i % 5],
                "data " + std::to_string(i));
    }
    WriteFile(tree + "/empty.good", "");
    return tree;
  }

  // Puts the program and the fixture's configuration in front, so callers give only the options
  // and inputs that follow.
  CommandResult Quorvel(std::vector<std::string> args) {
    args.insert(args.begin(), {QUORVEL_CLI, "-c", config_});
    return RunCommand(args);
  }

  ScratchDir scratch_;
  std::string config_;
  // Being a member, it clears the engines' variables before SetUp and restores them after the
  // test. A test that sets one does so with a ScopedEnvironment of its own on top of this.
  ScopedEnvironment no_engine_{kNoEngine};
};

TEST_F(ClusterCommandTest, ShardsTogetherReportEveryFileOnceAsOneRunDoes) {
  const std::string tree = MakeTree();
  const std::string single = scratch_.File("single.good");
  WriteFile(single, "alone");
  // The folder a is also part of the tree, so the inputs overlap. What one run makes of that is
  // the measure for the shards below.
  const std::vector<std::string> inputs = {tree, single, tree + "/a"};
  std::vector<std::string> args = {"--format", "jsonl", "-j", "2"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const CommandResult whole = Quorvel(args);
  const std::vector<nlohmann::json> expected = FileObjects(whole.out);
  ASSERT_GT(expected.size(), 40u) << whole.err;

  for (const unsigned count : {1u, 3u}) {
    // One empty slot for each record of the single run. The index in a shard's record says which
    // slot it fills, so the shards can be read in any order.
    std::vector<nlohmann::json> merged(expected.size());
    for (unsigned number = 1; number <= count; ++number) {
      std::vector<std::string> shard_args = args;
      shard_args.push_back("--shard");
      shard_args.push_back(std::to_string(number) + "/" +
                           std::to_string(count));
      const CommandResult shard = Quorvel(shard_args);
      EXPECT_NE(shard.status, 2) << shard.err;
      const std::vector<nlohmann::json> objects = FileObjects(shard.out);
      // With several shards each must get some of the files and none may get all of them.
      if (count > 1) {
        EXPECT_LT(objects.size(), expected.size()) << number;
        EXPECT_GT(objects.size(), 0u) << number;
      }
      for (nlohmann::json object : objects) {
        // The place in the whole run is used here and then erased, as a single run's records do
        // not have it and would not compare equal.
        const size_t index = object.at("index");
        object.erase("index");
        // A shard's report keeps the lines around the module's, from which
        // quorvel merge writes the text report again; one run's JSON has
        // the module's lines alone.
        nlohmann::json& lines = object.at("lines");
        // Drops the lines whose kind ends in -header or -footer. For a kind of 11 characters such
        // as file-header, rfind gives 4, which is 11 - 7. The size is tested first so that the
        // subtraction cannot wrap around.
        lines.erase(
            std::remove_if(lines.begin(), lines.end(),
                           [](const nlohmann::json& line) {
                             const std::string kind = line.at("kind");
                             return kind.size() > 7 &&
                                    (kind.rfind("-header") == kind.size() - 7 ||
                                     kind.rfind("-footer") == kind.size() - 7);
                           }),
            lines.end());
        ASSERT_LT(index, merged.size());
        // A slot already filled means that two shards reported the same file. A file that no shard
        // reported leaves its slot null, and the comparison after the loops shows it.
        EXPECT_TRUE(merged[index].is_null()) << "twice: " << index;
        merged[index] = object;
      }
    }
    EXPECT_EQ(merged, expected) << count << " shards";
  }

  // The text report of a shard has its frame and its files only.
  const CommandResult text = Quorvel({"--shard", "2/3", tree});
  const std::vector<nlohmann::json> second =
      FileObjects(Quorvel({"--format", "jsonl", "--shard", "2/3", tree}).out);
  EXPECT_EQ(text.out.rfind("== report\n", 0), 0u) << text.out;
  EXPECT_TRUE(Contains(text.out, "\n== end\n")) << text.out;
  // Goes over the files of the whole run, including those outside the shard, so that it also
  // proves that the text report does not mention the others.
  for (const nlohmann::json& object : FileObjects(whole.out)) {
    const std::string path = object.at("path");
    const bool in_shard = std::any_of(
        second.begin(), second.end(),
        [&](const nlohmann::json& o) { return o.at("path") == path; });
    // A record without lines has nothing to print in a text report, so its absence there says
    // nothing about the shard.
    if (object.at("lines").empty()) continue;
    EXPECT_EQ(Contains(text.out, path + ": "), in_shard) << path;
  }
}

TEST_F(ClusterCommandTest, AutoTakesTheShardFromTheEngine) {
  const std::string tree = MakeTree();
  // All cases below must come out as shard 2/3, whichever variables they take it from. The shard
  // named outright is the reference.
  const std::vector<nlohmann::json> expected = WithoutRunTimes(
      Quorvel({"--format", "jsonl", "--shard", "2/3", tree}).out);
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* name;
    std::map<std::string, const char*> environment;
    std::vector<std::string> args;
  };
  // Each engine counts in its own way. Slurm's task 5 in the range 4 to 6 is the second of three;
  // the completion index starts at 0, so 1 is the second; the parallel sequence starts at 1, so 2
  // is. Only Slurm also gives the count, the others need --shard-count.
  const Case cases[] = {
      {"slurm",
       {{"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_MIN", "4"},
        {"SLURM_ARRAY_TASK_MAX", "6"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       {"--shard", "auto"}},
      {"kubernetes",
       {{"JOB_COMPLETION_INDEX", "1"}},
       {"--shard", "auto", "--shard-count", "3"}},
      {"parallel",
       {{"PARALLEL_SEQ", "2"}},
       {"--shard", "auto", "--shard-count", "3"}},
  };
  for (const Case& c : cases) {
    // Lives for one case only, so the variables of one engine are gone before the next is tried.
    ScopedEnvironment environment(c.environment);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--format", "jsonl", tree});
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(WithoutRunTimes(run.out), expected) << c.name << ": " << run.err;
  }
}

TEST_F(ClusterCommandTest, ShardMistakesAreUsageErrors) {
  const std::string tree = MakeTree();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The last case relies on the fixture having unset the engines' variables. Without that, a test
  // run inside a cluster job would find a task number and not fail.
  const Case cases[] = {
      {{"--shard", "0/3"}, "--shard 0/3 does not make a shard"},
      {{"--shard", "3"}, "give K/N, such as 2/8, or auto"},
      {{"--shard", "1/3", "--shard-count", "3"},
       "--shard-count goes with --shard auto"},
      {{"--shard-count", "3"}, "--shard-count requires --shard"},
      {{"--shard", "auto"}, "no cluster engine set a task number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(tree);
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // Standard output stays empty, so a script that reads the report cannot take a usage error for
    // a result.
    EXPECT_EQ(run.out, "") << c.message;
  }
}

TEST_F(ClusterCommandTest, LargestFilesAreCheckedFirstAndReportedInOrder) {
  const std::string record = scratch_.File("record.txt");
  WriteFile(config_, ClusterConfig() + "[Alpha]\nRecord=" + record + "\n");
  const std::string tree = scratch_.File("sizes");
  fs::create_directories(tree);
  const std::vector<std::pair<std::string, size_t>> files = {
      {"a.good", 10}, {"b.good", 300}, {"c.good", 20}, {"d.good", 4000}};
  for (const auto& [name, size] : files) {
    WriteFile(tree + "/" + name, std::string(size, 'x'));
  }
  // With a single checker the order in which the module was called is the order in which the files
  // were handed out.
  const CommandResult run = Quorvel({"-j", "1", tree});
  // The report is cut after its footer, which is 7 characters long with its newline, because the
  // summary line follows it. Up to there the files stand in name order, not in the order tested.
  EXPECT_EQ(run.out.substr(0, run.out.find("== end\n") + 7),
            "== report\n" + tree + "/a.good: ok (Alpha)\n" + tree +
                "/b.good: ok (Alpha)\n" + tree + "/c.good: ok (Alpha)\n" +
                tree + "/d.good: ok (Alpha)\n== end\n");
  std::vector<std::string> tested;
  for (const std::string& line : ReadLines(record)) {
    const size_t start = line.find(" Test file=");
    if (start == std::string::npos) continue;
    // The marker " Test file=" is 11 characters long, so the path starts 11 places after it and
    // runs up to " length=".
    const size_t name = start + 11;
    tested.push_back(line.substr(name, line.find(" length=") - name));
  }
  // By size the files are 4000, 300, 20 and 10 bytes, which gives d, b, c, a.
  EXPECT_EQ(tested,
            (std::vector<std::string>{tree + "/d.good", tree + "/b.good",
                                      tree + "/c.good", tree + "/a.good"}));
}

// The summary line of a run with no error and no warning.
// The summary line of a run that found no damage and no warning.
std::string Totals(const std::string& files, const std::string& after_clean,
                   const std::string& unreadable = "0 could not be read") {
  // The number of clean files is the end of the first argument: "2 files: 0" with "2 ignored"
  // gives "quorvel: 2 files: 0 clean, 0 damaged, 0 with warnings, 2 ignored, 0 could not be read,
  // 0 failed".
  return "quorvel: " + files + " clean, 0 damaged, 0 with warnings, " +
         after_clean + ", " + unreadable + ", 0 failed\n";
}

// Runs with nothing for the modules to test load none: each module records
// its Init when loaded.
TEST_F(ClusterCommandTest, ModulesAreLoadedOnlyWhenAFileNeedsThem) {
  const std::string record = scratch_.File("record.txt");
  std::string recording = ClusterConfig();
  // Gives every module the same record file. A section that exists gets the line directly behind
  // its heading, so that it belongs to that section and its other settings stay; [Alpha] does not
  // exist and is appended whole.
  for (const char* section : {"[Alpha]", "[beta]", "[Delta]"}) {
    const size_t at = recording.find(section);
    if (at == std::string::npos) {
      recording += std::string(section) + "\nRecord=" + record + "\n";
    } else {
      recording.insert(at + std::strlen(section), "\nRecord=" + record);
    }
  }
  WriteFile(config_, recording);
  const std::string ignored = scratch_.File("ignored");
  fs::create_directories(ignored);
  WriteFile(ignored + "/a.skip", "x");
  WriteFile(ignored + "/b.skip", "y");
  const std::string clean = scratch_.File("clean");
  fs::create_directories(clean);
  WriteFile(clean + "/a.good", "x");
  WriteFile(clean + "/b.skip", "y");
  const std::string cache = scratch_.File("cache.db");
  // Fills the cache for the later cases. This run does load a module, but the record it leaves is
  // removed before the first case.
  ASSERT_EQ(Quorvel({"--cache", cache, clean}).status, 0);
  const std::string missing = scratch_.File("missing.good");
  const std::string mixed = scratch_.File("mixed");
  fs::create_directories(mixed);
  WriteFile(mixed + "/a.skip", "x");
  WriteFile(mixed + "/b.bad", "y");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool loads_modules;
    std::string out;
    int status;
  };
  // Each case compares the whole output. The missing file counts among the three files of its case
  // and raises the status to 2 without any module being loaded. In the last case the verdict
  // stored by the first run does not stand in for a --full test.
  const Case cases[] = {
      {"all ignored",
       {ignored},
       false,
       "== report\n== end\n" + Totals("2 files: 0", "2 ignored"),
       0},
      {"all ignored, JSON lines",
       {"--format", "jsonl", ignored + "/a.skip"},
       false,
       "{\"errors\":0,\"lines\":[],\"modified\":\"" +
           ModifiedUtc(ignored + "/a.skip") +
           "\",\"outcome\":\"ignored\",\"path\":\"" + ignored +
           "/a.skip\",\"problems\":[],\"size\":1,\"warnings\":0}\n"
           "{\"summary\":{\"by_type\":{\"extensions\":{},\"modules\":{}},"
           "\"clean\":0,\"complete\":true,\"errors\":0,"
           "\"exit_status\":0,\"failed\":0,\"files\":1,\"ignored\":1,"
           "\"skipped\":0,\"unreadable\":0,\"untyped\":0,\"warnings\":0}}\n",
       0},
      // The set-up stored by the first run shows the same module files.
      {"all cached or ignored",
       {"--cache", cache, clean},
       false,
       "== report\n== end\n" +
           Totals("2 files: 0", "1 ignored, 1 skipped as unchanged"),
       0},
      {"ignored and missing",
       {ignored, missing},
       false,
       "== report\nquorvel: cannot read " + missing +
           ": no such file or folder\n== end\n" +
           Totals("3 files: 0", "2 ignored", "1 could not be read"),
       2},
      {"one file to test",
       {mixed},
       true,
       "== report\n" + mixed +
           "/b.bad: errors (beta)\nerror: damaged\n== end\n"
           "quorvel: 2 files: 0 clean, 1 damaged, 0 with warnings, 1 "
           "ignored, 0 could not be read, 0 failed\n",
       1},
      {"a full test is not cached yet",
       {"--full", "--cache", cache, clean},
       true,
       "== report\n" + clean + "/a.good: ok (Alpha)\n== end\n" +
           Totals("2 files: 1", "1 ignored, 0 skipped as unchanged"),
       0},
  };
  for (const Case& c : cases) {
    // Starts each case without a record, so a call to Init found afterwards comes from this run.
    // When no module is loaded the file does not appear at all, hence the check that it exists.
    fs::remove(record);
    const CommandResult run = Quorvel(c.args);
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    const std::string calls = fs::exists(record) ? ReadFile(record) : "";
    EXPECT_EQ(Contains(calls, "Init"), c.loads_modules) << c.name << calls;
  }
}

// Workers started side by side still leave one checker to count the files
// when the report shows running counters.
TEST_F(ClusterCommandTest, IsolatedRunWithRunningCountersKeepsOneWorker) {
  std::string text = ClusterConfig();
  const std::string footer = "Format.Report.Footer=== end";
  // Replaces only the footer's text; the newline behind it stays, so the following format line
  // remains a line of its own.
  text.replace(text.find(footer), footer.size(),
               "Format.Report.Footer=== %n files");
  WriteFile(config_, text);
  const std::string tree = MakeTree();
  const CommandResult run = Quorvel({"--isolate", "-j", "4", tree});
  // The tree has 41 files, and the eight *.skip files are ignored, which leaves 33. Counters kept
  // separately by four workers would give smaller numbers.
  EXPECT_TRUE(Contains(run.out, "\n== 33 files\n")) << run.out;
  EXPECT_TRUE(Contains(run.err, "testing with one checker")) << run.err;
}

// The report of one shard, as --shard K/N --format jsonl writes it.
struct ShardRun {
  std::string report;  // the file
  // No exit status has this value, so it marks a shard that has not been run.
  int status = -1;
};

// Builds on the fixture above: the shards are run with its configuration, and their report files
// are then passed to the merge command.
class MergeCommandTest : public ClusterCommandTest {
 protected:
  // Runs the shards 1 to count over the inputs, each writing its report
  // (and its cache, with caches) into the scratch folder, with the options
  // of extra.
  std::vector<ShardRun> RunShards(unsigned count,
                                  const std::vector<std::string>& inputs,
                                  bool caches = false,
                                  const std::vector<std::string>& extra = {}) {
    // The shards run one after the other, and element i of the result is shard i + 1. Their status
    // is stored but not checked, because a shard with damaged files rightly ends with 1.
    std::vector<ShardRun> runs;
    for (unsigned number = 1; number <= count; ++number) {
      const std::string name =
          std::to_string(number) + "-of-" + std::to_string(count);
      ShardRun run;
      // The name depends only on the shard and the count, so a second call with the same count in
      // one test replaces the earlier reports. A test that needs both has to copy the earlier ones
      // first.
      run.report = scratch_.File("shard-" + name + ".jsonl");
      std::vector<std::string> args = {
          "--format", "jsonl",
          "-o",       run.report,
          "--shard",  std::to_string(number) + "/" + std::to_string(count)};
      if (caches) {
        args.push_back("--cache");
        args.push_back(ShardCache(number, count));
      }
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), inputs.begin(), inputs.end());
      const CommandResult result = Quorvel(args);
      run.status = result.status;
      runs.push_back(run);
    }
    return runs;
  }

  // RunShards and the tests both get the name from here, so a test can find a cache by its shard's
  // number after the run.
  std::string ShardCache(unsigned number, unsigned count) {
    return scratch_.File("cache-" + std::to_string(number) + "-of-" +
                         std::to_string(count) + ".db");
  }

  // Unlike Quorvel this adds no configuration. Merges to JSON or CSV do without one, and tests
  // that merge to text pass -c themselves.
  CommandResult Merge(std::vector<std::string> args) {
    args.insert(args.begin(), {QUORVEL_CLI, "merge"});
    return RunCommand(args);
  }
};

TEST_F(MergeCommandTest, MergedShardsReportAsOneRun) {
  const std::string tree = MakeTree();
  const std::string single = scratch_.File("single.bad");
  WriteFile(single, "broken");
  const std::string missing = scratch_.File("missing.good");
  const std::vector<std::string> inputs = {single, tree, missing};
  std::vector<std::string> whole_args = {"-j", "1"};
  whole_args.insert(whole_args.end(), inputs.begin(), inputs.end());
  const CommandResult text = Quorvel(whole_args);
  // Puts the format in front of the same arguments, so the text and the JSON reference come from
  // equal runs over the same inputs.
  whole_args.insert(whole_args.begin(), {"--format", "jsonl"});
  const CommandResult json = Quorvel(whole_args);
  // The name that is not there gives status 2, to the merge too.
  ASSERT_EQ(json.status, 2) << json.err;

  // A single shard is the smallest case: its report alone has to come back as that of a run
  // without shards.
  for (const unsigned count : {1u, 4u}) {
    std::vector<std::string> reports;
    for (const ShardRun& run : RunShards(count, inputs)) {
      reports.push_back(run.report);
    }
    // Any order of the reports on the command line.
    std::reverse(reports.begin(), reports.end());
    std::vector<std::string> args = {"--format", "jsonl"};
    args.insert(args.end(), reports.begin(), reports.end());
    const CommandResult merged = Merge(args);
    EXPECT_EQ(merged.status, json.status) << merged.err;
    // The very bytes of one run: the files in order, then its summary.
    EXPECT_EQ(merged.out, json.out) << count;

    // The same reports now go through the text format, which needs the configuration for its
    // layout. As the output goes to a file, standard output has to stay empty.
    args = {"-c", config_, "-o", scratch_.File("merged.txt")};
    args.insert(args.end(), reports.begin(), reports.end());
    const CommandResult merged_text = Merge(args);
    EXPECT_EQ(merged_text.status, text.status) << merged_text.err;
    EXPECT_EQ(merged_text.out, "");
    EXPECT_EQ(ReadFile(scratch_.File("merged.txt")), text.out) << count;
    EXPECT_TRUE(Contains(merged_text.err, "cannot read " + missing))
        << merged_text.err;

    std::vector<std::string> csv_args = {"--format", "csv"};
    csv_args.insert(csv_args.end(), reports.begin(), reports.end());
    std::vector<std::string> whole_csv = {"--format", "csv", "-j", "1"};
    whole_csv.insert(whole_csv.end(), inputs.begin(), inputs.end());
    // The CSV of the merge is that of one run: verdicts, counts, modules,
    // the first problem in the module's words, sizes and times.
    EXPECT_EQ(Merge(csv_args).out, Quorvel(whole_csv).out) << count;
  }
}

TEST_F(MergeCommandTest, ExitStatusIsThatOfOneRun) {
  struct Case {
    const char* file;
    std::vector<std::string> merge_args;
    int status;
  };
  // A warning alone ends with 0. The same file ends with 1 when the merge, not the shards, is
  // given --warnings-as-errors, so the merge forms its status from the records itself.
  const Case cases[] = {
      {"a.good", {}, 0},
      {"a.warn", {}, 0},
      {"a.warn", {"--warnings-as-errors"}, 1},
      {"a.bad", {}, 1},
  };
  for (const Case& c : cases) {
    // The expected status is part of the folder's name because a.warn appears twice with different
    // results.
    const std::string dir = scratch_.File(std::string("status-") + c.file +
                                          std::to_string(c.status));
    fs::create_directories(dir);
    WriteFile(dir + "/" + c.file, "data");
    // A second file, clean in every case, so that the verdict has to be formed over more than one
    // record.
    WriteFile(dir + "/other.good", "data");
    std::vector<std::string> args = c.merge_args;
    args.push_back("--format");
    args.push_back("jsonl");
    for (const ShardRun& run : RunShards(2, {dir})) {
      args.push_back(run.report);
    }
    EXPECT_EQ(Merge(args).status, c.status) << c.file;
  }
}

TEST_F(MergeCommandTest, ShardsOfAnotherRunAreRefusedByName) {
  const std::string tree = MakeTree();
  // The run's shards record its id and their times; the one shard left from
  // an earlier run into the same folder has another id.
  const std::vector<ShardRun> earlier =
      RunShards(3, {tree}, false, {"--run-id", "4711"});
  const std::string stale = scratch_.File("stale-2-of-3.jsonl");
  // The copy has to be made now: the next RunShards also makes three shards and writes over the
  // earlier report.
  fs::copy_file(earlier[1].report, stale);
  std::vector<ShardRun> runs;
  {
    ScopedEnvironment slurm(
        std::map<std::string, const char*>{{"SLURM_ARRAY_JOB_ID", "4790"}});
    runs = RunShards(3, {tree});
  }
  const nlohmann::json summary = JsonLines(ReadFile(runs[0].report)).back();
  // No --run-id was given to these shards, so the id comes from the Slurm job number set above.
  EXPECT_EQ(summary["summary"].value("run_id", ""), "4790") << summary;
  const std::string started = summary["summary"].value("started", "");
  const std::string ended = summary["summary"].value("ended", "");
  // A time such as 2001-07-04T09:05:03Z has 20 characters. With a fixed width and the largest unit
  // first, comparing the texts below compares the times.
  EXPECT_EQ(started.size(), 20u) << summary;
  EXPECT_LE(started, ended);

  // The three reports are numbered 1, 2 and 3 of 3, a complete set by number. Only the run id
  // shows that the second does not belong to the others.
  const CommandResult mixed =
      Merge({"--format", "jsonl", runs[0].report, stale, runs[2].report});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.out, "");
  EXPECT_TRUE(Contains(mixed.err, "shards of different runs")) << mixed.err;
  EXPECT_TRUE(Contains(mixed.err, "run 4711, started ")) << mixed.err;
  EXPECT_TRUE(Contains(mixed.err, ", the oldest: " + stale + " (2/3)"))
      << mixed.err;

  // A re-run of one shard under the run's id joins it.
  const std::string rerun = scratch_.File("rerun-2-of-3.jsonl");
  {
    // The job number in the environment differs from the run being joined, so this also shows that
    // --run-id is preferred to the engine's number.
    ScopedEnvironment slurm(
        std::map<std::string, const char*>{{"SLURM_ARRAY_JOB_ID", "4802"}});
    // Status 1 is the normal end here, since the tree holds *.bad files; 2 would mean that the
    // shard itself did not work.
    ASSERT_EQ(Quorvel({"--format", "jsonl", "-o", rerun, "--shard", "2/3",
                       "--run-id", "4790", tree})
                  .status,
              1);
  }
  const CommandResult whole =
      Merge({"--format", "jsonl", runs[0].report, rerun, runs[2].report});
  EXPECT_EQ(whole.status, 1) << whole.err;
  EXPECT_TRUE(
      Contains(whole.err, "3 shards of run 4790, from " + started + " to "))
      << whole.err;
  // The clock readings are left out because the shards and the comparison run took place at
  // different times; everything else has to agree.
  EXPECT_EQ(
      WithoutRunTimes(whole.out),
      WithoutRunTimes(Quorvel({"--format", "jsonl", "-j", "1", tree}).out));
}

// The merged text report shows the run's start and end where one run's
// shows the clock: its header the earliest shard's start, its footer the
// latest shard's end, in local time.
TEST_F(MergeCommandTest, MergedTextReportShowsTheRunsStartAndEnd) {
  std::string text = ClusterConfig();
  // Puts the date and time fields into the header and the footer. In %-9z the minus sets the text
  // to the left in a width of 9, so an eight character time is followed by one space before the
  // bar.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"Format.Report.Header=== report",
                                            "Format.Report.Header=== from %y "
                                            "%z"},
        {"Format.Report.Footer=== end",
         "Format.Report.Footer=== to %y %-9z|"}}) {
    text.replace(text.find(from), from.size(), to);
  }
  WriteFile(config_, text);
  const std::string tree = MakeTree();
  const std::vector<ShardRun> runs = RunShards(2, {tree});
  // Shard 2 started later and ended last.
  const std::pair<const char*, const char*> times[] = {
      {"2001-07-04T09:05:03Z", "2001-07-04T10:00:00Z"},
      {"2001-07-04T09:30:00Z", "2001-07-04T23:15:09Z"}};
  std::vector<std::string> reports;
  // The real times in the summaries are replaced by fixed ones, which makes the expected header
  // and footer exact. The summary is the last line of each report, so back() reaches it, and the
  // other records are written out unchanged.
  for (size_t i = 0; i < runs.size(); ++i) {
    std::vector<nlohmann::json> lines = JsonLines(ReadFile(runs[i].report));
    lines.back()["summary"]["started"] = times[i].first;
    lines.back()["summary"]["ended"] = times[i].second;
    std::string report;
    for (const nlohmann::json& line : lines) report += line.dump() + "\n";
    reports.push_back(scratch_.File("timed-" + std::to_string(i) + ".jsonl"));
    WriteFile(reports.back(), report);
  }
  // Five and a half hours ahead of UTC: the end falls on the next day.
  ScopedEnvironment zone(
      std::map<std::string, const char*>{{"TZ", "QST-5:30"}});
  // Shard 2 comes first on the command line, so the start and the end have to be chosen by time
  // and not by position.
  const CommandResult merged = Merge({"-c", config_, reports[1], reports[0]});
  EXPECT_EQ(merged.status, 1) << merged.err;
  // In a TZ value of this form a negative offset lies east of UTC, so 5:30 is added: 09:05:03
  // becomes 14:35:03, and 23:15:09 becomes 04:45:09 of the next day.
  EXPECT_EQ(merged.out.rfind("== from 2001-07-04 14:35:03\n", 0), 0u)
      << merged.out;
  EXPECT_TRUE(Contains(merged.out, "\n== to 2001-07-05 04:45:09 |\n"))
      << merged.out;
  // A run's own report shows the clock, as before.
  const CommandResult whole = Quorvel({tree});
  // Only the first digit of the year is compared, as the clock is not known beforehand. The next
  // check makes sure that none of the fixed times appear.
  EXPECT_EQ(whole.out.rfind("== from 2", 0), 0u) << whole.out;
  EXPECT_FALSE(Contains(whole.out, "2001-07-0")) << whole.out;
}

TEST_F(MergeCommandTest, ExitZeroWhenCompleteLeavesTheVerdictToTheMerge) {
  struct Case {
    const char* file;
    std::vector<std::string> shard_args;
    int shard_status;  // of the shard with the bad file
    int merge_status;
  };
  // The option changes only the status of the shard's process. A damaged file then gives 0 from
  // the shard and still 1 from the merge.
  const Case cases[] = {
      {"a.good", {}, 0, 0},
      {"a.bad", {}, 1, 1},
      {"a.good", {"--exit-zero-when-complete"}, 0, 0},
      {"a.bad", {"--exit-zero-when-complete"}, 0, 1},
      {"a.warn", {"--exit-zero-when-complete", "--warnings-as-errors"}, 0, 1},
  };
  for (const Case& c : cases) {
    // The number of shard options is part of the name, which keeps the two a.good and the two
    // a.bad cases in separate folders.
    const std::string dir = scratch_.File(std::string("zero-") + c.file +
                                          std::to_string(c.shard_args.size()));
    fs::create_directories(dir);
    WriteFile(dir + "/" + c.file, "data");
    const std::vector<ShardRun> runs = RunShards(1, {dir}, false, c.shard_args);
    EXPECT_EQ(runs[0].status, c.shard_status) << c.file;
    const nlohmann::json summary = JsonLines(ReadFile(runs[0].report)).back();
    // The report holds the status the verdict deserves even when the process ended with 0. The
    // default of -1 makes a summary without the field fail here.
    EXPECT_EQ(summary["summary"].value("exit_status", -1), c.merge_status)
        << summary;
    // The merge gets no --warnings-as-errors of its own, so in the last case the 1 has to come
    // from what the shard stored.
    EXPECT_EQ(Merge({"--format", "jsonl", runs[0].report}).status,
              c.merge_status)
        << c.file;
  }
  // A setup that fails is no completed shard.
  EXPECT_EQ(Quorvel({"--exit-zero-when-complete", "--shard", "1/1", "--run-id",
                     "a b", scratch_.File("x")})
                .status,
            2);
}

TEST_F(MergeCommandTest, MissingInputsAndShardCachesAreNamed) {
  const std::string tree = MakeTree();
  const std::vector<ShardRun> runs = RunShards(3, {tree}, true);
  const std::string cache = scratch_.File("merged.db");
  // This folder is never created, so every name below it is missing, including the two that still
  // contain a star.
  const std::string gone = scratch_.File("no such folder");
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> messages;  // each a part of the error
  };
  // The three cases are all inputs missing, one report missing, and one cache missing while its
  // report is there. For the last, the message has to give the shard, 2/3, as there is no file
  // name to give.
  const Case cases[] = {
      {"a folder that does not exist, as the shell leaves its patterns",
       {gone + "/shard-*.jsonl", gone + "/cache-*.db"},
       {"cannot read " + gone +
            "/shard-*.jsonl: No such file or directory "
            "(a pattern that matched nothing",
        "cannot read " + gone + "/cache-*.db: No such file"}},
      {"one report missing",
       {runs[0].report, gone + "/shard-2.jsonl", runs[2].report,
        ShardCache(1, 3), ShardCache(2, 3), ShardCache(3, 3)},
       {"cannot read " + gone + "/shard-2.jsonl: No such file or directory"}},
      {"a shard's cache missing",
       {runs[0].report, runs[1].report, runs[2].report, ShardCache(1, 3),
        ShardCache(3, 3)},
       {"2 shard caches given for 3 shards: the caches of 2/3 are missing"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--format", "jsonl", "--cache", cache};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const CommandResult merged = Merge(args);
    EXPECT_EQ(merged.status, 2) << c.name;
    EXPECT_EQ(merged.out, "") << c.name;
    for (const std::string& message : c.messages) {
      EXPECT_TRUE(Contains(merged.err, message))
          << c.name << ": " << merged.err;
    }
    // The precise messages above have to appear instead of a general one about the inputs.
    EXPECT_FALSE(Contains(merged.err, "none of the inputs")) << merged.err;
    // The target cache must not be created by a refused merge, for a later run would take it for a
    // complete one.
    EXPECT_FALSE(fs::exists(cache)) << c.name;
  }
}

TEST_F(MergeCommandTest, IncompleteShardsAreNamedAndNothingIsWritten) {
  const std::string tree = MakeTree();
  const std::vector<ShardRun> runs = RunShards(3, {tree});
  const std::string unfinished = scratch_.File("unfinished.jsonl");
  {
    // Cuts the report just before its summary, as a shard that was stopped early would leave it.
    // The file records before it are whole, so only the missing summary gives it away.
    std::string text = ReadFile(runs[1].report);
    text.resize(text.rfind("{\"summary\""));
    WriteFile(unfinished, text);
  }
  const std::string text_report = scratch_.File("text.txt");
  WriteFile(text_report, Quorvel({"--shard", "2/3", tree}).out);
  struct Case {
    const char* name;
    std::vector<std::string> reports;
    std::string message;
  };
  // Each case changes something about shard 2 of 3 and leaves the other two reports as they are,
  // so the message must point to that shard or to its file.
  const Case cases[] = {
      {"missing", {runs[0].report, runs[2].report}, "shard 2/3 is missing"},
      {"unfinished",
       {runs[0].report, unfinished, runs[2].report},
       unfinished + ": unfinished: no summary record"},
      {"twice",
       {runs[0].report, runs[1].report, runs[1].report, runs[2].report},
       "shard 2/3 comes more than once"},
      {"text report",
       {runs[0].report, text_report, runs[2].report},
       text_report + ", line 1: not a JSON object"},
      {"unreadable",
       {runs[0].report, scratch_.File("nowhere.jsonl"), runs[2].report},
       "cannot read " + scratch_.File("nowhere.jsonl")},
  };
  for (const Case& c : cases) {
    // All cases share this name. That works because none of them may create the file, so one left
    // by an earlier case would fail the check there.
    const std::string output = scratch_.File("merged.jsonl");
    std::vector<std::string> args = {"--format", "jsonl", "-o", output};
    args.insert(args.end(), c.reports.begin(), c.reports.end());
    const CommandResult run = Merge(args);
    EXPECT_EQ(run.status, 2) << c.name;
    EXPECT_TRUE(Contains(run.err, "quorvel: " + c.message)) << run.err;
    EXPECT_FALSE(fs::exists(output)) << c.name;
  }
  EXPECT_EQ(Merge({}).status, 2);
  // A text report needs the configuration for its header and footer.
  const CommandResult no_config =
      Merge({"-c", scratch_.File("nowhere.ini"), runs[0].report, runs[1].report,
             runs[2].report});
  EXPECT_EQ(no_config.status, 2);
  EXPECT_TRUE(Contains(no_config.err, "cannot set up a checker from " +
                                          scratch_.File("nowhere.ini")))
      << no_config.err;
}

TEST_F(MergeCommandTest, MergedCacheSkipsWhatEveryShardFoundClean) {
  const std::string tree = MakeTree();
  const std::vector<ShardRun> runs = RunShards(3, {tree}, true);
  const std::string cache = scratch_.File("all.db");
  // The cache's path is element 3 of these arguments, and a later part of the test replaces it by
  // that position. Options added in front would have to move that index too.
  std::vector<std::string> args = {"--format", "jsonl", "--cache", cache};
  for (unsigned number = 1; number <= 3; ++number) {
    args.push_back(runs[number - 1].report);
    args.push_back(ShardCache(number, 3));
  }
  const CommandResult merged = Merge(args);
  ASSERT_EQ(merged.status, 1) << merged.err;

  // Every verdict keeps its digest, date and problems through the merge.
  const auto rows = [](const std::string& path) {
    // Reads each verdict as one line of text so that whole rows can be compared. They are sorted
    // here because a SELECT without ORDER BY promises no order.
    std::vector<std::string> found;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT path || ' ' || mode || ' ' || digest"
                                 " || ' ' || checked_at || ' ' || problems"
                                 " FROM verdicts",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      found.push_back(
          reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<std::string> from_shards;
  for (unsigned number = 1; number <= 3; ++number) {
    for (const std::string& row : rows(ShardCache(number, 3))) {
      from_shards.push_back(row);
    }
  }
  std::sort(from_shards.begin(), from_shards.end());
  // The rows of the three shards together are exactly those of the merged cache: none lost, none
  // added, none stored twice.
  EXPECT_EQ(rows(cache), from_shards);
  ASSERT_FALSE(from_shards.empty());
  EXPECT_TRUE(Contains(from_shards.front(), " quick ")) << from_shards.front();
  for (const std::string& row : from_shards) {
    // "PATH quick DIGEST SECONDS ...": a digest of 32 digits, a date of this
    // century.
    const size_t digest = row.find(" quick ") + 7;
    // The marker " quick " is 7 characters long, so the digest starts right behind it. The next
    // space has to follow 32 places later, and the date starts one place after that space.
    EXPECT_EQ(row.find(' ', digest), digest + 32) << row;
    // The number counts seconds since 1970, and 1600000000 falls in September 2020. stoll stops at
    // the space in front of the problems.
    EXPECT_GT(std::stoll(row.substr(digest + 33)), 1600000000) << row;
  }

  // A run over everything with the merged cache tests only what was not
  // clean.
  const CommandResult again =
      Quorvel({"--format", "jsonl", "--cache", cache, tree});
  // Adding a comparison counts 1 for each match. The two counts must be equal: fewer skipped files
  // would mean verdicts lost in the merge, more would mean that files with findings were skipped.
  size_t skipped = 0;
  size_t clean_before = 0;
  for (const nlohmann::json& object : FileObjects(again.out)) {
    skipped += object.at("outcome") == "skipped";
  }
  for (const nlohmann::json& object : FileObjects(merged.out)) {
    clean_before += object.at("outcome") == "clean";
  }
  EXPECT_GT(clean_before, 0u);
  EXPECT_EQ(skipped, clean_before);

  // Merging again into the same cache is harmless; a database that is not
  // a cache, or caches without --cache, are refused.
  EXPECT_EQ(Merge(args).status, 1);
  const std::string other = scratch_.File("other.db");
  {
    // Makes a valid SQLite database with a foreign table, so it is refused for its layout and not
    // for being unreadable.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  std::vector<std::string> with_other = args;
  with_other.push_back(other);
  CommandResult refused = Merge(with_other);
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Contains(refused.err,
                       other + " is not a cache of the layout of " + cache))
      << refused.err;
  // A cache of the earlier layout, verdicts only, gains the newer tables
  // and takes the shards' verdicts; the shards' layout stays the one.
  const std::string older = scratch_.File("older.db");
  {
    // Takes the CREATE TABLE text of the verdicts from a real shard cache, so the older database
    // gets the same columns without the test spelling them out.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ShardCache(1, 3).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT sql FROM sqlite_master WHERE name = "
                                 "'verdicts'",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied first.
    const std::string verdicts_sql =
        reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, verdicts_sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::vector<std::string> into_older = args;
  // Element 3 is the file behind --cache; the shards' reports and caches stay as they were.
  into_older[3] = older;
  const CommandResult merged_into_older = Merge(into_older);
  EXPECT_EQ(merged_into_older.status, 1) << merged_into_older.err;
  const CommandResult from_older =
      Quorvel({"--format", "jsonl", "--cache", older, tree});
  size_t skipped_from_older = 0;
  for (const nlohmann::json& object : FileObjects(from_older.out)) {
    skipped_from_older += object.at("outcome") == "skipped";
  }
  // The older file has to serve as well as the new one did, so the same number of files is
  // skipped.
  EXPECT_EQ(skipped_from_older, clean_before);
  refused =
      Merge({runs[0].report, runs[1].report, runs[2].report, ShardCache(1, 3)});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Contains(refused.err, "without --cache FILE")) << refused.err;
}

// Runs statements on a database as a hostile user would edit it.
void EditDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // sqlite3_exec runs the statements in order and stops at the first that fails. The result is
  // checked with EXPECT, not ASSERT, so that the message is freed and the database closed in
  // either case.
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(result, SQLITE_OK) << (error != nullptr ? error : "") << "\n"
                               << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

// A shard's cache is data from another machine: nothing in it runs, and it
// speaks only for its own shard's files.
TEST_F(MergeCommandTest, ShardCachesAreReadAsDataForTheirOwnShareOnly) {
  const std::string tree = MakeTree();
  const std::vector<ShardRun> runs = RunShards(2, {tree}, true);
  // This file would be created only if the statements added to the schema text were run, so its
  // absence is the proof checked after each case.
  const std::string planted = scratch_.File("planted.db");
  // The schema text of "setups" carries more statements after its own.
  const std::string injection =
      "PRAGMA writable_schema=ON;"
      "UPDATE sqlite_master SET sql = sql || '; ATTACH ''" +
      planted +
      "'' AS p; CREATE TABLE p.x(y); INSERT INTO p.x VALUES (1)'"
      " WHERE name = 'setups';";
  // A damaged file of shard 2 made clean in shard 1's cache.
  const std::string foreign_row =
      "ATTACH '" + ShardCache(2, 2) +
      "' AS other;"
      "INSERT INTO verdicts (path, mode, size, mtime_ns, fingerprint,"
      " outcome, errors, warnings, digest, checked_at)"
      " SELECT path, mode, size, mtime_ns, fingerprint, 'clean', 0, 0,"
      " digest, checked_at FROM other.verdicts WHERE outcome = 'errors'"
      " LIMIT 1;"
      "INSERT INTO shard_keys SELECT k.* FROM other.shard_keys AS k"
      " JOIN other.verdicts AS v ON v.path = k.path"
      " WHERE v.outcome = 'errors' LIMIT 1;";
  struct Case {
    const char* name;
    std::string edit;  // of a copy of shard 1's cache, merged beside both
    int status;
    std::string message;
  };
  // Every edit is made to a copy of shard 1's cache that is merged together with both untouched
  // caches. Status 1 is thus the normal end with damaged files, and 2 a refusal. In the first case
  // the rows are unchanged and agree with the original, so the merge goes through.
  const Case cases[] = {
      {"statements in the schema text", injection, 1, ""},
      {"a row of another shard's share", foreign_row, 2,
       " holds verdicts of two shards: "},
      {"a verdict changed",
       "UPDATE verdicts SET outcome = 'clean', errors = 0"
       " WHERE outcome = 'errors';",
       2, " disagree about "},
      {"a row without its shard key", "DELETE FROM shard_keys;", 2,
       "not the cache of a --shard run"},
      {"a shard key that does not name the path",
       "UPDATE shard_keys SET shard_key = 'elsewhere';", 2,
       "not the cache of a --shard run"},
      {"a size of the wrong type", "UPDATE verdicts SET size = 'x';", 2,
       "a verdict that quorvel does not write"},
      {"an outcome the program does not store",
       "UPDATE verdicts SET outcome = 'skipped';", 2,
       "a verdict that quorvel does not write"},
      {"a trigger",
       "CREATE TRIGGER t AFTER INSERT ON verdicts BEGIN "
       "SELECT 1; END;",
       2, " is not a cache of the layout of "},
      {"a column more", "ALTER TABLE verdicts ADD COLUMN extra;", 2,
       " is not a cache of the layout of "},
      {"a digest of another form", "UPDATE verdicts SET digest = 'XYZ';", 2,
       "a verdict that quorvel does not write"},
      {"a date of the wrong type", "UPDATE verdicts SET checked_at = 'now';", 2,
       "a verdict that quorvel does not write"},
      {"a verdict changed in its digest only",
       "UPDATE verdicts SET digest = '00000000000000000000000000000000';", 2,
       " disagree about "},
      {"a layout number of another version", "PRAGMA user_version = 3;", 2,
       " is not a cache of the layout of "},
      // SQLite puts text before blobs: the last path, stored as text,
      // would come first, out of the order the caches are merged in.
      {"a path stored as text among blobs",
       "UPDATE shard_keys SET path = CAST(path AS TEXT)"
       " WHERE path = (SELECT max(path) FROM verdicts);"
       "UPDATE verdicts SET path = CAST(path AS TEXT)"
       " WHERE path = (SELECT max(path) FROM verdicts);",
       2, "its key is stored as text among keys stored as blobs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = scratch_.File("edited.db");
    const std::string target = scratch_.File("merged.db");
    // Both files are left over from the case before. copy_file without options fails when its
    // target exists, and an old merged cache would spoil the check of whether this merge wrote
    // one.
    fs::remove(copy);
    fs::remove(target);
    fs::copy_file(ShardCache(1, 2), copy);
    EditDatabase(copy, c.edit);
    // The original of shard 1 is among the inputs as well as the copy, so an edit that still has a
    // valid form shows up as a disagreement between the two.
    const CommandResult merged =
        Merge({"--format", "jsonl", "--cache", target, runs[0].report,
               runs[1].report, ShardCache(1, 2), ShardCache(2, 2), copy});
    EXPECT_EQ(merged.status, c.status) << merged.err;
    // A refusal leaves neither a report nor a cache, while an accepted merge writes both.
    EXPECT_EQ(merged.out.empty(), c.status == 2) << "nothing written";
    EXPECT_EQ(fs::exists(target), c.status != 2);
    if (!c.message.empty()) {
      EXPECT_TRUE(Contains(merged.err, c.message)) << merged.err;
      EXPECT_TRUE(Contains(merged.err, copy)) << merged.err;
    }
    // Checked in every case, accepted or refused, because reading a cache must not run anything
    // found in it.
    EXPECT_FALSE(fs::exists(planted));
  }
  // A target that others may write is refused, as a run refuses it.
  const std::string shared = scratch_.File("shared.db");
  // Creates the target with an ordinary merge first, so that the refusal below can only come from
  // the change of its permissions.
  ASSERT_EQ(Merge({"--format", "jsonl", "--cache", shared, runs[0].report,
                   runs[1].report, ShardCache(1, 2), ShardCache(2, 2)})
                .status,
            1);
  // Gives reading, writing and executing to owner, group and others, which makes the file writable
  // by other users.
  fs::permissions(shared, fs::perms::all);
  const CommandResult refused =
      Merge({"--format", "jsonl", "--cache", shared, runs[0].report,
             runs[1].report, ShardCache(1, 2), ShardCache(2, 2)});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(Contains(refused.err, "refusing the cache " + shared +
                                        ": it can be written by other users"))
      << refused.err;
  // The same merge with the same permissions goes through with this option. Its status is 1 for
  // the damaged files, as in the first merge into this target.
  EXPECT_EQ(Merge({"--cache-trust-shared", "--format", "jsonl", "--cache",
                   shared, runs[0].report, runs[1].report, ShardCache(1, 2),
                   ShardCache(2, 2)})
                .status,
            1);
  // The shards named: a verdict changed names both caches and their shard.
  fs::remove(scratch_.File("merged.db"));
  // The copy still carries the edit of the last case above, so it is replaced by a fresh one
  // before the verdict is changed.
  fs::copy_file(ShardCache(1, 2), scratch_.File("edited.db"),
                fs::copy_options::overwrite_existing);
  EditDatabase(scratch_.File("edited.db"),
               "UPDATE verdicts SET outcome = 'clean', errors = 0"
               " WHERE outcome = 'errors';");
  // Both caches come from shard 1 of 2, one of them edited, so the message has to give the same
  // shard for two different files.
  const CommandResult disagreeing =
      Merge({"--format", "jsonl", "--cache", scratch_.File("merged.db"),
             runs[0].report, runs[1].report, ShardCache(1, 2),
             scratch_.File("edited.db")});
  EXPECT_TRUE(Contains(disagreeing.err, "the shard caches " + ShardCache(1, 2) +
                                            " (shard 1/2) and " +
                                            scratch_.File("edited.db") +
                                            " (shard 1/2) disagree"))
      << disagreeing.err;
}

}  // namespace
}  // namespace qv::testing
