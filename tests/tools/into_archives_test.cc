// quorvel --into-archives, run as a child process with the shipped
// ArchiveCheck and MediaCheck on the test archives.
#include <gtest/gtest.h>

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

struct FileLine {
  std::string path;
  std::string outcome;
  unsigned errors = 0;
};

class IntoArchivesTest : public ::testing::Test {
 protected:
  IntoArchivesTest() {
    config_ = scratch_.File("quorvel.ini");
    WriteFile(config_, "[Quorvel]\nModPath=" + std::string(QV_MODULE_DIR) +
                           "\nIgnoreExt=*.txt *.bin\n"
                           "[Quorvel.Modules]\n"
                           "ArchiveCheck.so = *.zip *.tar.gz\n"
                           "MediaCheck.so = *.mp3\n"
                           "[MediaCheck]\nPartialSeconds = 100\n");
    for (const char* name : {"songs.zip", "nested.zip", "sample.zip"}) {
      fs::copy_file(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/" + name,
                    scratch_.File(name));
    }
  }

  // The file records of a JSON lines run, and its summary.
  std::vector<FileLine> Run(std::vector<std::string> arguments,
                            nlohmann::json* summary = nullptr) {
    std::vector<std::string> argv = {QUORVEL_CLI, "-c", config_, "--format",
                                     "jsonl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const CommandResult run = RunCommand(argv);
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
      files.push_back({path, object.at("outcome"), object.at("errors")});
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
  const std::vector<FileLine> shallow = Run(
      {"--into-archives", "--archive-depth", "1", scratch_.File("nested.zip")});
  EXPECT_EQ(shallow.size(), 3u);
}

TEST_F(IntoArchivesTest, LargeMembersAreLeftToTheArchiveCheck) {
  const std::vector<FileLine> files =
      Run({"--into-archives", "--max-member-size", "5000",
           scratch_.File("songs.zip")});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[3].path, "songs.zip/03 damaged.mp3");
  EXPECT_EQ(files[3].outcome, "clean");  // not decoded: too large
  EXPECT_EQ(files[2].path, "songs.zip/02 low.mp3");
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

}  // namespace
}  // namespace qv::testing
