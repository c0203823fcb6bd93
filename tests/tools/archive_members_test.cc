// The member reading of --into-archives on the test archives, with a
// tester that records what it was handed instead of a checker.
#include "archive_members.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/test_support.h"

namespace quorvel_cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Fixture(const std::string& name) {
  return qv::testing::ReadFile(std::string(QV_ARCHIVE_TESTDATA_DIR) + "/" +
                               name);
}

struct Handed {
  std::string name;
  size_t length;
  uint32_t size_low;
  uint64_t write_time;
};

class MemberReadingTest : public ::testing::Test {
 protected:
  std::vector<MemberResult> Read(const std::string& archive_name,
                                 const std::string& bytes) {
    handed_.clear();
    const MemberTester tester = [this](const std::string& name,
                                       const unsigned char*, size_t length,
                                       const _TO_FILE_INFORMATION& info) {
      handed_.push_back(
          {name, length, info.nFileSizeLow,
           static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
               info.ftLastWriteTime.dwLowDateTime});
      FileResult result;
      result.outcome = Outcome::kErrors;
      result.errors = 1;
      return result;
    };
    return TestArchiveMembers(
        archive_name, reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), options_, tester);
  }

  std::vector<std::string> HandedNames() const {
    std::vector<std::string> names;
    for (const Handed& h : handed_) names.push_back(h.name);
    return names;
  }

  MemberOptions options_{3, uint64_t{2} << 30, {"*.zip", "*.tar.gz"}};
  std::vector<Handed> handed_;
};

TEST_F(MemberReadingTest, EveryMemberIsTestedUnderItsArchivesName) {
  const std::vector<MemberResult> results =
      Read("music/songs.zip", Fixture("songs.zip"));
  EXPECT_THAT(HandedNames(), ElementsAre("music/songs.zip/01 intro.mp3",
                                         "music/songs.zip/02 low.mp3",
                                         "music/songs.zip/03 damaged.mp3"));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].name, "music/songs.zip/03 damaged.mp3");
  EXPECT_EQ(results[2].result.outcome, Outcome::kErrors);
  // The record carries the member's size and time (2023-11-14 22:13:20
  // UTC, as the fixture script sets them; ZIP keeps local time in 2 s).
  EXPECT_EQ(handed_[0].size_low, handed_[0].length);
  EXPECT_EQ(handed_[0].length, 24449u);
  EXPECT_NE(handed_[0].write_time, 0u);
}

TEST_F(MemberReadingTest, NestedArchivesAreOpenedToTheDepth) {
  Read("nested.zip", Fixture("nested.zip"));
  EXPECT_THAT(
      HandedNames(),
      ElementsAre("nested.zip/songs.zip", "nested.zip/songs.zip/01 intro.mp3",
                  "nested.zip/songs.zip/02 low.mp3",
                  "nested.zip/songs.zip/03 damaged.mp3",
                  "nested.zip/sample.tar.gz",
                  "nested.zip/sample.tar.gz/readme.txt",
                  "nested.zip/sample.tar.gz/data.bin",
                  "nested.zip/sample.tar.gz/docs/numbers.txt"));
  options_.depth = 1;
  Read("nested.zip", Fixture("nested.zip"));
  EXPECT_THAT(HandedNames(),
              ElementsAre("nested.zip/songs.zip", "nested.zip/sample.tar.gz"));
}

TEST_F(MemberReadingTest, CompressedFileHoldsItsNameWithoutTheExtension) {
  Read("docs/readme.txt.gz", Fixture("readme.txt.gz"));
  EXPECT_THAT(HandedNames(), ElementsAre("docs/readme.txt.gz/readme.txt"));
}

TEST_F(MemberReadingTest, LargeMembersAreLeftToTheArchiveCheckWithANote) {
  options_.max_member_size = 5000;
  const std::vector<MemberResult> results =
      Read("songs.zip", Fixture("songs.zip"));
  EXPECT_THAT(HandedNames(), ElementsAre("songs.zip/02 low.mp3"));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].result.outcome, Outcome::kClean);
  ASSERT_EQ(results[0].result.lines.size(), 1u);
  EXPECT_EQ(results[0].result.lines[0].kind, QV_FORMAT_FILE_MESSAGE);
  EXPECT_THAT(results[0].result.lines[0].text,
              HasSubstr("more than --max-member-size"));
}

TEST_F(MemberReadingTest, DamagedMembersAreNotHandedOn) {
  std::string zip = Fixture("sample.zip");
  zip[zip.size() * 6 / 10] ^= 0x10;  // inside data.bin
  Read("sample.zip", zip);
  EXPECT_THAT(HandedNames(), ElementsAre("sample.zip/readme.txt",
                                         "sample.zip/docs/numbers.txt"));
}

TEST(ArchivePatternsTest, ComeFromArchiveCheckLinesOnly) {
  EXPECT_THAT(ArchivePatterns("MediaCheck.so\t*.mp3\nArchiveCheck.so\t*.zip\n"
                              "ArchiveCheck.so\t*.tar.gz\nbroken line\n"),
              ElementsAre("*.zip", "*.tar.gz"));
  EXPECT_THAT(ArchivePatterns(""), IsEmpty());
}

TEST(ArchivePatternsTest, MatchLikeTheChecker) {
  const std::vector<std::string> patterns = {"*.zip", "a?c.7z"};
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"x/ALBUM.ZIP", true}, {"abc.7z", true}, {"abbc.7z", false},
      {"zip", false},        {".zip", true},   {"a.zip.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesAnyPattern(c.name, patterns), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace quorvel_cli
