// The naming, depth and reasons of --into-archives, fed the members that a
// module's walk hands over, with a tester that records what it was handed
// instead of a checker.
#include "archive_members.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorvel_cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What one call of the tester was given, copied out because the name, record and walk are lent
// only for the call. write_time is the two halves of the FILETIME joined again.
struct Handed {
  std::string name;
  size_t length;
  uint32_t size_low;
  uint64_t write_time;
  // The walk set for the member's own members.
  uint64_t inner_budget;
};

// Only the pointers are stored, so name and data must outlive the walk; the tests pass literals
// and kBytes. The size is independent of the data, which lets a case claim 200000 bytes without
// having them.
QV_MEMBER Member(int32_t state, const char* name, uint64_t size,
                 const unsigned char* data = nullptr) {
  QV_MEMBER member{};
  member.struct_size = sizeof member;
  member.state = state;
  member.name = name;
  member.size = size;
  member.data = data;
  member.reason = "";
  member.walker = "ArchiveCheck";
  return member;
}

class MemberWalkTest : public ::testing::Test {
 protected:
  // The tester stands in for a checker: it notes its arguments, then plays the module that opens
  // the member by feeding matching inner_ entries to the walk it was given. That happens before it
  // returns, so nested results come from a real recursion. It answers kErrors, an outcome the walk
  // does not choose itself in these tests, which shows whether a result came from the tester.
  MemberWalkTest()
      : tester_([this](const std::string& name, const unsigned char*,
                       size_t length, const _TO_FILE_INFORMATION& info,
                       const QV_MEMBER_WALK* walk) {
          handed_.push_back(
              {name, length, info.nFileSizeLow,
               static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime)
                       << 32 |
                   info.ftLastWriteTime.dwLowDateTime,
               walk->max_member_size});
          // The member's own members, when the script has some for it.
          for (const auto& [archive, member] : inner_) {
            // The match is on the full name, so "a.zip/b.zip" yields its entries only when that
            // very archive is handed over, and members can nest further through the same lambda.
            if (archive == name) walk->visitor(walk->context, &member);
          }
          FileResult result;
          result.outcome = Outcome::kErrors;
          result.errors = 1;
          return result;
        }) {}

  // The results of a walk of archive_name that is handed members.
  std::vector<MemberResult> Walk(const std::string& archive_name,
                                 const std::vector<QV_MEMBER>& members) {
    std::vector<MemberResult> results;
    // The walk starts at level 1 with the whole max_member_size as its budget. It writes into
    // results, which must therefore outlive it.
    const MemberWalk walk(options_, tester_, archive_name, 1,
                          options_.max_member_size, &results);
    for (const QV_MEMBER& member : members) {
      // The visitor has to answer 1 for members that are refused as well.
      EXPECT_EQ(walk.record()->visitor(walk.record()->context, &member), 1);
    }
    return results;
  }

  std::vector<std::string> HandedNames() const {
    std::vector<std::string> names;
    for (const Handed& h : handed_) names.push_back(h.name);
    return names;
  }

  static std::vector<std::string> Names(
      const std::vector<MemberResult>& results) {
    std::vector<std::string> names;
    for (const MemberResult& result : results) names.push_back(result.name);
    return names;
  }

  // Depth 3 and 100000 bytes; a test may change them before it calls Walk.
  MemberOptions options_{3, 100000};
  std::vector<Handed> handed_;
  // Members that a nested walk hands over: the name of their archive (as
  // the tester is handed it) and the member.
  std::vector<std::pair<std::string, QV_MEMBER>> inner_;
  const MemberTester tester_;
};

// Larger sizes may be claimed with this array because the tester does not read the bytes.
const unsigned char kBytes[16] = {};

TEST_F(MemberWalkTest, EveryMemberIsTestedUnderItsArchivesName) {
  QV_MEMBER intro = Member(QV_MEMBER_INTACT, "01 intro.mp3", 16, kBytes);
  intro.modified = 1700000000;
  // Names are the module's bytes, passed on unchanged.
  const std::vector<MemberResult> results =
      Walk("music/songs.zip",
           {intro, Member(QV_MEMBER_INTACT, "Mot\xc3\xb6rhead.mp3", 16, kBytes),
            Member(QV_MEMBER_INTACT, "docs/a.txt", 3, kBytes)});
  EXPECT_THAT(HandedNames(), ElementsAre("music/songs.zip/01 intro.mp3",
                                         "music/songs.zip/Mot\xc3\xb6rhead.mp3",
                                         "music/songs.zip/docs/a.txt"));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].result.outcome, Outcome::kErrors);
  // The length and the low half of the recorded size must agree for the same member.
  EXPECT_EQ(handed_[0].length, 16u);
  EXPECT_EQ(handed_[0].size_low, 16u);
  // 2023-11-14 22:13:20 UTC in 100 ns from 1601.
  EXPECT_EQ(handed_[0].write_time, 133444736000000000u);
  // The second member left modified at zero, which stays a zero file time and is not shifted to
  // 1970.
  EXPECT_EQ(handed_[1].write_time, 0u);
}

TEST_F(MemberWalkTest, CompressedFileHoldsItsNameWithoutTheExtension) {
  // The module gives no name for a whole stream, so the name is derived: "readme.txt.gz" loses its
  // last extension.
  QV_MEMBER stream = Member(QV_MEMBER_INTACT, "", 16, kBytes);
  stream.whole_stream = 1;
  Walk("docs/readme.txt.gz", {stream});
  EXPECT_THAT(HandedNames(), ElementsAre("docs/readme.txt.gz/readme.txt"));
}

TEST_F(MemberWalkTest, EmptyMembersAreTestedAsEmptyFiles) {
  const std::vector<MemberResult> results =
      Walk("a.zip", {Member(QV_MEMBER_INTACT, "empty.mp3", 0)});
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].length, 0u);
  EXPECT_EQ(results[0].result.outcome, Outcome::kErrors);
}

TEST_F(MemberWalkTest, MembersThatAreNotTestedSayWhy) {
  QV_MEMBER damaged = Member(QV_MEMBER_UNREADABLE, "bad.mp3", 10);
  damaged.reason = "its data is damaged";
  QV_MEMBER rest = Member(QV_MEMBER_NOT_READ, "", 0);
  rest.reason = "more than 2 members: the rest of the archive is not checked";
  const std::vector<MemberResult> results = Walk(
      "a.zip", {Member(QV_MEMBER_TOO_LARGE, "big.mp3", 200000), damaged,
                // More than it was allowed to hold: not believed.
                Member(QV_MEMBER_INTACT, "huge.mp3", 100001, kBytes), rest});
  // None of the four reaches the tester, not even huge.mp3, which claims to be intact but is one
  // byte over the 100000 allowed.
  EXPECT_THAT(HandedNames(), IsEmpty());
  // The nameless closing entry becomes "a.zip/", while its message speaks of the archive itself
  // and counts the three members handed over before it.
  EXPECT_THAT(Names(results), ElementsAre("a.zip/big.mp3", "a.zip/bad.mp3",
                                          "a.zip/huge.mp3", "a.zip/"));
  const struct {
    Outcome outcome;
    const char* words;
  } expected[] = {
      {Outcome::kFailed,
       "a.zip/big.mp3: 200000 bytes or more, more than "
       "--max-member-size allows (100000 bytes here); "
       "checked by ArchiveCheck only"},
      {Outcome::kUnreadable,
       "a.zip/bad.mp3: not tested, its data is damaged (see a.zip)"},
      {Outcome::kFailed, "a.zip/huge.mp3: 100001 bytes or more"},
      {Outcome::kFailed,
       "a.zip: the members after the first 3 are not "
       "tested (more than 2 members"},
  };
  ASSERT_EQ(results.size(), 4u);
  for (size_t i = 0; i < results.size(); ++i) {
    const FileResult& result = results[i].result;
    EXPECT_EQ(result.outcome, expected[i].outcome) << results[i].name;
    EXPECT_THAT(result.message, HasSubstr(expected[i].words));
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].kind, QV_FORMAT_FILE_MESSAGE);
    EXPECT_EQ(result.lines[0].text, result.message);
  }
}

TEST_F(MemberWalkTest, NestedMembersFollowTheirArchiveToTheDepth) {
  inner_ = {{"a.zip/b.zip", Member(QV_MEMBER_INTACT, "c.zip", 8, kBytes)},
            {"a.zip/b.zip/c.zip", Member(QV_MEMBER_INTACT, "d.mp3", 4, kBytes)},
            {"a.zip/b.zip/c.zip", Member(QV_MEMBER_TOO_LARGE, "e.mp3", 9)}};
  // With depth 2, b.zip is on level 1 and c.zip on level 2, so both are tested; d.mp3 and e.mp3
  // would be on level 3 and are listed with a reason instead.
  options_.depth = 2;
  const std::vector<MemberResult> results =
      Walk("a.zip", {Member(QV_MEMBER_INTACT, "b.zip", 16, kBytes),
                     Member(QV_MEMBER_INTACT, "f.mp3", 16, kBytes)});
  EXPECT_THAT(HandedNames(),
              ElementsAre("a.zip/b.zip", "a.zip/b.zip/c.zip", "a.zip/f.mp3"));
  EXPECT_THAT(
      Names(results),
      ElementsAre("a.zip/b.zip", "a.zip/b.zip/c.zip", "a.zip/b.zip/c.zip/d.mp3",
                  "a.zip/b.zip/c.zip/e.mp3", "a.zip/f.mp3"));
  // Below the depth nothing is held, and each member says why it is not
  // tested.
  EXPECT_EQ(handed_[1].inner_budget, 0u);
  for (size_t i : {2, 3}) {
    EXPECT_EQ(results[i].result.outcome, Outcome::kFailed);
    EXPECT_THAT(results[i].result.message,
                HasSubstr("deeper than --archive-depth 2, not tested on its "
                          "own; only ArchiveCheck read it"));
  }
}

TEST_F(MemberWalkTest, NestedMembersShareTheMemoryOfTheirArchives) {
  Walk("a.zip", {Member(QV_MEMBER_INTACT, "b.zip", 30000, kBytes),
                 Member(QV_MEMBER_INTACT, "c.zip", 16, kBytes)});
  ASSERT_EQ(handed_.size(), 2u);
  // While b.zip is open its 30000 bytes count against the budget: 100000 - 30000 = 70000. They are
  // given back before c.zip, which leaves 100000 - 16 = 99984.
  EXPECT_EQ(handed_[0].inner_budget, 70000u);
  EXPECT_EQ(handed_[1].inner_budget, 99984u);
}

}  // namespace
}  // namespace quorvel_cli
