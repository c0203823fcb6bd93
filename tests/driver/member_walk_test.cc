// QVSetMemberWalk with a throwaway module that walks members (Walker) and a
// scripted one that tests them (Alpha): the members come during the
// archive's test, the host tests them on the same checker, and the archive's
// report, counters and status come out whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "support/host_support.h"
#include "support/public_api_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::CheckerPtr;
using testing::FixtureDir;
using testing::ModuleFile;
using testing::RecordingWriter;
using testing::ScratchDir;

// What the visitor saw, copied into strings and numbers so that the checks after the walk need no
// pointer from a member record. The first three lists get one entry per member, but member_errors
// gets one only for an intact member, so its indexes can differ from theirs.
struct Visits {
  void* checker = nullptr;
  std::vector<std::string> names;
  std::vector<int32_t> states;
  std::vector<std::string> walkers;
  std::vector<unsigned long> member_errors;
};

// Runs inside the archive's own QVTestFileEx call and calls QVTestFileEx again on the same
// checker, so these tests cover nested use of one checker.
int TestEachMember(void* context, const QV_MEMBER* member) {
  Visits& visits = *static_cast<Visits*>(context);
  visits.names.push_back(member->name);
  visits.states.push_back(member->state);
  visits.walkers.push_back(member->walker);
  // A member in another state, such as QV_MEMBER_TOO_LARGE, is noted but not tested, so it adds
  // nothing to the file count.
  if (member->state != QV_MEMBER_INTACT) return 1;
  // The high half of the size stays 0, which is enough because the fixture limits members to 10
  // bytes.
  _TO_FILE_INFORMATION info{};
  info.nFileSizeLow = static_cast<uint32_t>(member->size);
  // The name keeps the member's extension at its end: x.pack/a.txt matches Alpha's *.txt, and
  // x.pack/b.bin falls under IgnoreExt.
  const std::string name = std::string("x.pack/") + member->name;
  QVTestFileEx(visits.checker, name.c_str(), member->data,
               static_cast<unsigned long>(member->size), &info);
  // Read at once, while the count still belongs to the member; when the outer test ends, the same
  // call gives the archive's count.
  visits.member_errors.push_back(QVGetLastErrorCount(visits.checker));
  return 1;
}

class MemberWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { Create("*.pack"); }

  // May be called again in a test to replace the checker with one that has other patterns for
  // Walker. The writer and visits_.checker are then set anew, since both belong to the checker
  // just replaced; a walk has to be set again by the test.
  void Create(const std::string& walker_patterns) {
    const std::string config = testing::WriteConfig(
        scratch_,
        "[Quorvel]\nModPath=" + FixtureDir() +
            "\nIgnoreExt=*.bin\n[Quorvel.Modules]\n" + ModuleFile("Walker") +
            "=" + walker_patterns + "\n" + ModuleFile("Alpha") + "=*.txt\n" +
            testing::FixtureSection("Alpha", scratch_.File("record.txt"),
                                    "TestActions=error:bad member\n"
                                    "TestResult=1\n") +
            "[Quorvel.Report]\nFormat.File.Message=msg %T %F: %x\n"
            "Format.File.Warning=warn %T %F: %x\n"
            "Format.File.Error=err %T %F: %x\n");
    checker_.reset(QVCreate(config.c_str()));
    ASSERT_NE(checker_, nullptr) << QVGetLastErrorDetail();
    QVSetOutputWriter(checker_.get(), &writer_);
    visits_.checker = checker_.get();
    walk_.struct_size = sizeof walk_;
    walk_.max_member_size = 10;
    walk_.visitor = &TestEachMember;
    walk_.context = &visits_;
  }

  // Expects success from the archive's test whether or not a walk is set. An ASSERT in here ends
  // only this helper, not the test that called it.
  void TestPack(const std::string& bytes) {
    _TO_FILE_INFORMATION info{};
    info.nFileSizeLow = static_cast<uint32_t>(bytes.size());
    ASSERT_EQ(QVTestFileEx(checker_.get(), "x.pack",
                           reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<unsigned long>(bytes.size()), &info),
              1);
  }

  // The report's lines with text, in the order written.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& [kind, text] : writer_.lines) {
      if (!text.empty()) texts.push_back(text);
    }
    return texts;
  }

  ScratchDir scratch_;
  CheckerPtr checker_;
  RecordingWriter writer_;
  Visits visits_;
  QV_MEMBER_WALK walk_{};
};

// One member per line, as name=contents. The contents are 5, 3 and 13 bytes long, so against the
// limit of 10 only big.txt is too large.
const char kPack[] = "a.txt=hello\nb.bin=xyz\nbig.txt=more than ten\n";

TEST_F(MemberWalkTest, MembersAreTestedDuringTheArchivesOwnTest) {
  ASSERT_EQ(QVSetMemberWalk(checker_.get(), &walk_), 1);
  TestPack(kPack);
  EXPECT_EQ(visits_.names,
            (std::vector<std::string>{"a.txt", "b.bin", "big.txt"}));
  EXPECT_EQ(visits_.states,
            (std::vector<int32_t>{QV_MEMBER_INTACT, QV_MEMBER_INTACT,
                                  QV_MEMBER_TOO_LARGE}));
  EXPECT_EQ(visits_.walkers,
            (std::vector<std::string>{"Walker", "Walker", "Walker"}));
  EXPECT_EQ(visits_.member_errors, (std::vector<unsigned long>{1, 0}));
  // The member's report first, then the archive's, whole.
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"err Alpha x.pack/a.txt: bad member",
                                      "warn Walker x.pack: before the members",
                                      "msg Walker x.pack: 3 members walked"}));
  // The archive's counters and status are its own again.
  EXPECT_EQ(QVGetLastErrorCount(checker_.get()), 0u);
  EXPECT_EQ(QVGetLastWarningCount(checker_.get()), 1u);
  EXPECT_EQ(QVGetErrorCount(checker_.get()), 1u);
  // The two files are x.pack/a.txt and x.pack itself: b.bin is ignored by its extension and
  // big.txt was never passed on. The total of one error comes from a.txt, which is why the
  // archive's own error count is still 0.
  EXPECT_EQ(QVGetFileCount(checker_.get()), 2u);
  QV_FILE_STATUS status{};
  status.struct_size = sizeof status;
  ASSERT_EQ(QVGetFileStatus(checker_.get(), &status), 1);
  EXPECT_EQ(status.outcome, QV_FILE_TESTED);
  EXPECT_EQ(status.modules_with_problems, 1u);
  EXPECT_EQ(status.errors, 0u);
  EXPECT_EQ(status.warnings, 1u);
  EXPECT_STREQ(QVGetValue(checker_.get(), "file.with-problems"),
               (ModuleFile("Walker") + "\n").c_str());
}

// The first run has never had a walk and the second had one set and then taken away with null.
// Equal lines from both show that null restores the plain call completely.
TEST_F(MemberWalkTest, WithoutAWalkModulesAreCalledAsAlways) {
  TestPack(kPack);
  ASSERT_EQ(QVSetMemberWalk(checker_.get(), &walk_), 1);
  ASSERT_EQ(QVSetMemberWalk(checker_.get(), nullptr), 1);
  TestPack(kPack);
  EXPECT_TRUE(visits_.names.empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "warn Walker x.pack: tested without a walk",
                         "warn Walker x.pack: tested without a walk"}));
}

TEST_F(MemberWalkTest, MembersOfOneFileAreHandedOverOnce) {
  // Both patterns match x.pack, so Walker is called twice for the one file. The first call walks
  // the members and the second gets no walk; otherwise a.txt would be tested and reported twice.
  Create("*.pack *.pa?k");
  ASSERT_EQ(QVSetMemberWalk(checker_.get(), &walk_), 1);
  TestPack("a.txt=hello\n");
  EXPECT_EQ(visits_.names, (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "err Alpha x.pack/a.txt: bad member",
                         "warn Walker x.pack: before the members",
                         "msg Walker x.pack: 1 members walked",
                         "warn Walker x.pack: tested without a walk"}));
}

TEST_F(MemberWalkTest, RecordsThatDoNotFitAreRefused) {
  EXPECT_EQ(QVSetMemberWalk(nullptr, &walk_), 0);
  QV_MEMBER_WALK short_record = walk_;
  // A size of 4 bytes cannot cover the whole record. The pack tested afterwards visits no member,
  // so a refused record leaves no walk behind.
  short_record.struct_size = sizeof(uint32_t);
  EXPECT_EQ(QVSetMemberWalk(checker_.get(), &short_record), 0);
  TestPack(kPack);
  EXPECT_TRUE(visits_.names.empty());
}

}  // namespace
}  // namespace qv
