// quorvel --into-archives, run as a child process with the shipped
// ArchiveCheck and MediaCheck on the test archives.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"
#include "support/test_support.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

struct FileLine {
  std::string path;
  std::string outcome;
  unsigned errors = 0;
  std::string module;  // the modules that tested it, by their own names
  std::string first_line;
};

class IntoArchivesTest : public ::testing::Test {
 protected:
  IntoArchivesTest() {
    config_ = scratch_.File("quorvel.ini");
    Configure("");
    for (const char* name :
         {"songs.zip", "nested.zip", "sample.zip", "names.zip"}) {
      fs::copy_file(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/" + name,
                    scratch_.File(name));
    }
  }

  // The shipped modules, with more configuration lines.
  void Configure(const std::string& more,
                 const std::string& ignored = "*.txt *.bin") {
    WriteFile(config_, "[Quorvel]\nModPath=" + std::string(QV_MODULE_DIR) +
                           ";" +
                           (fs::current_path() / "fixtures/one").string() +
                           "\nIgnoreExt=" + ignored +
                           "\n"
                           "[Quorvel.Modules]\n"
                           "ArchiveCheck.so = *.zip *.tar.gz\n"
                           "MediaCheck.so = *.mp3\n" +
                           more + "[MediaCheck]\nPartialSeconds = 100\n");
  }

  // The file records of a JSON lines run, and its summary.
  std::vector<FileLine> Run(std::vector<std::string> arguments,
                            nlohmann::json* summary = nullptr,
                            const std::function<void(pid_t)>& meanwhile = {}) {
    std::vector<std::string> argv = {QUORVEL_CLI, "-c", config_, "--format",
                                     "jsonl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult run = RunCommand(argv, "", false, meanwhile);
    std::vector<FileLine> files;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      const nlohmann::json object = nlohmann::json::parse(line);
      if (object.contains("summary")) {
        if (summary != nullptr) *summary = object["summary"];
        continue;
      }
      const std::string folder = scratch_.path().string() + "/";
      std::string path = object.at("path");
      if (path.rfind(folder, 0) == 0) path = path.substr(folder.size());
      const nlohmann::json& lines = object.at("lines");
      files.push_back({path, object.at("outcome"), object.at("errors"),
                       object.value("module", ""),
                       lines.empty() ? "" : lines[0].value("text", "")});
    }
    return files;
  }

  ScratchDir scratch_;
  std::string config_;
};

TEST_F(IntoArchivesTest, MembersAreReportedAsFilesAfterTheirArchive) {
  nlohmann::json summary;
  const std::vector<FileLine> files =
      Run({"--into-archives", scratch_.File("songs.zip")}, &summary);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].path, "songs.zip");
  EXPECT_EQ(files[0].outcome, "clean");  // the archive itself is intact
  EXPECT_EQ(files[1].path, "songs.zip/01 intro.mp3");
  EXPECT_EQ(files[1].outcome, "clean");
  EXPECT_EQ(files[3].path, "songs.zip/03 damaged.mp3");
  EXPECT_EQ(files[3].outcome, "errors");
  EXPECT_EQ(summary.at("files"), 4);
  EXPECT_EQ(summary.at("errors"), 1);
  EXPECT_EQ(summary.at("exit_status"), 1);

  // Without the option the archive is one clean file.
  const std::vector<FileLine> alone = Run({scratch_.File("songs.zip")});
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].outcome, "clean");
}

TEST_F(IntoArchivesTest, NestedArchivesAreOpenedToTheDepth) {
  const std::vector<FileLine> deep =
      Run({"--into-archives", scratch_.File("nested.zip")});
  std::vector<std::string> paths;
  for (const FileLine& file : deep) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "nested.zip", "nested.zip/songs.zip",
                       "nested.zip/songs.zip/01 intro.mp3",
                       "nested.zip/songs.zip/02 low.mp3",
                       "nested.zip/songs.zip/03 damaged.mp3",
                       "nested.zip/sample.tar.gz",
                       "nested.zip/sample.tar.gz/readme.txt",
                       "nested.zip/sample.tar.gz/data.bin",
                       "nested.zip/sample.tar.gz/docs/numbers.txt"}));
  // Below the depth each member says that it was not tested.
  const std::vector<FileLine> shallow = Run(
      {"--into-archives", "--archive-depth", "1", scratch_.File("nested.zip")});
  ASSERT_EQ(shallow.size(), 9u);
  EXPECT_EQ(shallow[1].path, "nested.zip/songs.zip");
  EXPECT_EQ(shallow[1].outcome, "clean");
  EXPECT_EQ(shallow[2].path, "nested.zip/songs.zip/01 intro.mp3");
  EXPECT_EQ(shallow[2].outcome, "failed");
  EXPECT_NE(shallow[2].first_line.find("deeper than --archive-depth 1"),
            std::string::npos);
  EXPECT_EQ(shallow[8].path, "nested.zip/sample.tar.gz/docs/numbers.txt");
}

TEST_F(IntoArchivesTest, LargeMembersAreLeftToTheArchiveCheck) {
  const std::vector<FileLine> files =
      Run({"--into-archives", "--max-member-size", "5000",
           scratch_.File("songs.zip")});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[3].path, "songs.zip/03 damaged.mp3");
  // Not decoded, so not clean: checked by the archive's module only.
  EXPECT_EQ(files[3].outcome, "failed");
  EXPECT_NE(files[3].first_line.find("checked by ArchiveCheck only"),
            std::string::npos);
  EXPECT_EQ(files[2].path, "songs.zip/02 low.mp3");
  EXPECT_EQ(files[2].outcome, "clean");
}

// One job holds at most --max-member-size bytes of members, its nested
// members included: songs.zip (in nested.zip) fits, its MP3s then do not.
TEST_F(IntoArchivesTest, NestedMembersShareTheMemoryLimit) {
  const uintmax_t songs = fs::file_size(scratch_.File("songs.zip"));
  const std::vector<FileLine> files =
      Run({"--into-archives", "--max-member-size", std::to_string(songs + 100),
           scratch_.File("nested.zip")});
  ASSERT_GE(files.size(), 5u);
  EXPECT_EQ(files[1].path, "nested.zip/songs.zip");
  EXPECT_EQ(files[1].outcome, "clean");
  for (size_t i : {2, 3, 4}) {
    EXPECT_EQ(files[i].outcome, "failed") << files[i].path;
    EXPECT_NE(files[i].first_line.find("(100 bytes here)"), std::string::npos)
        << files[i].first_line;
  }
}

// The walk is the archive's own test: its configured settings, its report
// and its type, and a line for the members it did not reach.
TEST_F(IntoArchivesTest, TheArchivesSettingsAndFindingsHold) {
  Configure("[ArchiveCheck]\nMaxMembers = 2\n");
  const std::vector<FileLine> files =
      Run({"--into-archives", scratch_.File("songs.zip")});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].path, "songs.zip");
  EXPECT_EQ(files[0].outcome, "warnings");
  EXPECT_EQ(files[0].module, "ArchiveCheck");
  EXPECT_EQ(files[1].path, "songs.zip/01 intro.mp3");
  EXPECT_EQ(files[2].path, "songs.zip/02 low.mp3");
  EXPECT_EQ(files[3].path, "songs.zip/");
  EXPECT_EQ(files[3].outcome, "failed");
  EXPECT_NE(files[3].first_line.find(
                "the members after the first 2 are not tested (more than 2 "
                "members"),
            std::string::npos)
      << files[3].first_line;
}

// An empty member is an empty file to its modules, never "too large".
TEST_F(IntoArchivesTest, EmptyMembersAreTestedAsEmptyFiles) {
  const std::vector<FileLine> files =
      Run({"--into-archives", scratch_.File("names.zip")});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].path, "names.zip/empty.mp3");
  EXPECT_EQ(files[2].module, "MediaCheck");
  EXPECT_EQ(files[2].outcome, "errors");
}

// A name beyond ASCII (UTF-8 from the ZIP's flag) reaches the modules as it
// is, whatever the locale.
TEST_F(IntoArchivesTest, NonAsciiMemberNamesAreTested) {
  const std::vector<FileLine> files =
      Run({"--into-archives", scratch_.File("names.zip")});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].path, "names.zip/Mot\xc3\xb6rhead.mp3");
  EXPECT_EQ(files[1].module, "MediaCheck");
  EXPECT_EQ(files[1].outcome, "errors");
}

// A nest of archives has one time budget: an archive inside another gets
// what the outer one has left. Alpha takes a second over each intro and
// readme; with 1.5 s, sample.tar.gz starts with 0.5 s and stops after
// readme.txt, where a budget of its own would have read it all.
TEST_F(IntoArchivesTest, NestedArchivesShareOneTimeBudget) {
  Configure(
      "Alpha.so = *intro.mp3 *readme.txt\n"
      "[Alpha]\nTestActions = sleep(1)\n"
      "[ArchiveCheck]\nTimeBudget = 1.5\n",
      "*.bin");
  const std::vector<FileLine> files =
      Run({"--into-archives", scratch_.File("nested.zip")});
  std::vector<std::string> paths;
  for (const FileLine& file : files) paths.push_back(file.path);
  EXPECT_EQ(
      paths,
      (std::vector<std::string>{
          "nested.zip", "nested.zip/songs.zip",
          "nested.zip/songs.zip/01 intro.mp3",
          "nested.zip/songs.zip/02 low.mp3",
          "nested.zip/songs.zip/03 damaged.mp3", "nested.zip/sample.tar.gz",
          "nested.zip/sample.tar.gz/readme.txt", "nested.zip/sample.tar.gz/"}));
  EXPECT_EQ(files.back().outcome, "failed");
}

TEST_F(IntoArchivesTest, CacheKeepsArchivesWithDamagedMembersForTheNextRun) {
  const std::string cache = scratch_.File("cache.db");
  const std::vector<std::string> arguments = {"--into-archives", "--cache",
                                              cache, scratch_.File("songs.zip"),
                                              scratch_.File("sample.zip")};
  Run(arguments);
  const std::vector<FileLine> again = Run(arguments);
  ASSERT_FALSE(again.empty());
  // songs.zip holds a damaged member: tested again, and its member too.
  EXPECT_EQ(again[0].path, "songs.zip");
  EXPECT_EQ(again[0].outcome, "clean");
  EXPECT_EQ(again.back().path, "sample.zip");
  EXPECT_EQ(again.back().outcome, "skipped");
  EXPECT_EQ(again[3].outcome, "errors");
}

TEST_F(IntoArchivesTest, IsolatedWorkersReportMembersToo) {
  const std::vector<FileLine> files =
      Run({"--into-archives", "--isolate", scratch_.File("songs.zip")});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[3].outcome, "errors");
}

// Memory is bounded per job by --max-member-size, whatever the members
// hold: four jobs over four streams of 64 MiB each (64 KB compressed) with
// a limit of 4 MiB peak far below a run that holds them (over 180 MiB).
TEST_F(IntoArchivesTest, MembersOverTheLimitAreNeverHeld) {
  std::vector<std::string> files = {"--into-archives", "--jobs", "4"};
  for (int i = 0; i < 4; ++i) {
    const std::string name =
        scratch_.File("ff" + std::to_string(i) + ".tar.gz");
    ASSERT_EQ(RunCommand({"/bin/sh", "-c",
                          "head -c 64M /dev/zero | tr '\\0' '\\377' | "
                          "gzip -1 >\"$0\"",
                          name})
                  .status,
              0);
    files.push_back(name);
  }
  const auto peak_kib = [] {
    struct rusage usage {};
    EXPECT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    return usage.ru_maxrss;
  };
  std::vector<std::string> limited = files;
  limited.insert(limited.begin() + 1, {"--max-member-size", "4M"});
  const std::vector<FileLine> records = Run(limited);
  const long limited_peak = peak_kib();
  ASSERT_EQ(records.size(), 8u);
  for (size_t i = 1; i < records.size(); i += 2) {
    EXPECT_EQ(records[i].outcome, "failed") << records[i].path;
    EXPECT_NE(records[i].first_line.find("checked by ArchiveCheck only"),
              std::string::npos)
        << records[i].first_line;
  }
  // The same run holding the members (under the default of 256 MiB).
  Run(files);
  EXPECT_GT(peak_kib() - limited_peak, 96 * 1024)
      << "peak KiB with the limit: " << limited_peak;
  // The default holds no member larger than 256 MiB.
  const std::string large = scratch_.File("large.tar.gz");
  ASSERT_EQ(RunCommand({"/bin/sh", "-c",
                        "head -c 257M /dev/zero | tr '\\0' '\\377' | "
                        "gzip -1 >\"$0\"",
                        large})
                .status,
            0);
  const std::vector<FileLine> defaulted = Run({"--into-archives", large});
  ASSERT_EQ(defaulted.size(), 2u);
  EXPECT_EQ(defaulted[1].outcome, "failed");
  EXPECT_NE(defaulted[1].first_line.find("(268435456 bytes here)"),
            std::string::npos)
      << defaulted[1].first_line;
}

// The members are those of the bytes that were tested: the archive is
// opened once. Alpha holds the test of songs.zip for a second, while the
// path is given to another archive. The program sees the file change
// during its test and tests it again, so the report is that of the new
// archive throughout; a walk that opened the path again would have mixed
// one archive's verdict with the other's members.
TEST_F(IntoArchivesTest, MembersComeFromTheArchiveThatWasTested) {
  Configure("Alpha.so = *songs.zip\n[Alpha]\nTestActions = sleep(1)\n");
  const std::string songs = scratch_.File("songs.zip");
  const std::string other = scratch_.File("other.zip");
  fs::copy_file(scratch_.File("sample.zip"), other);
  const std::vector<FileLine> files =
      Run({"--into-archives", songs}, nullptr, [&](pid_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::rename(other, songs);
      });
  std::vector<std::string> paths;
  for (const FileLine& file : files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "songs.zip", "songs.zip/readme.txt",
                       "songs.zip/data.bin", "songs.zip/docs/numbers.txt"}));
}

}  // namespace
}  // namespace qv::testing
