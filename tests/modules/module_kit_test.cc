// The module kit: findings kept to a limit and reported, the bad_alloc of a
// module's Test, byte readers and bounded formatting.
#include <new>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/module_test_support.h"
#include "quorvel_module.h"

namespace qv::testing {
namespace {

using quorvel::Finding;
using quorvel::FindingLimit;
using quorvel::FindingLimits;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::vector<std::string> Texts(const std::vector<Finding>& findings) {
  std::vector<std::string> texts;
  for (const Finding& finding : findings) texts.push_back(finding.text);
  return texts;
}

TEST(FindingLimitTest, KeepsTheFirstAndSumsUpTheRestErrorsFirst) {
  const struct {
    size_t limit;
    std::vector<Finding::Level> added;
    std::vector<std::string> expected;
  } cases[] = {
      {5, {Finding::kError, Finding::kWarning}, {"0", "1"}},
      {0, {}, {}},
      {0, {Finding::kWarning}, {"1 more warnings like these"}},
      {1,
       {Finding::kWarning, Finding::kWarning, Finding::kError, Finding::kError},
       {"0", "2 more errors like these", "1 more warnings like these"}},
  };
  for (const auto& c : cases) {
    FindingLimit limit(c.limit);
    std::vector<Finding> findings;
    for (size_t i = 0; i < c.added.size(); ++i) {
      limit.Add(&findings, c.added[i], std::to_string(i));
    }
    limit.Finish(&findings);
    EXPECT_EQ(Texts(findings), c.expected) << "limit " << c.limit;
  }
}

TEST(FindingLimitTest, NamesEachLevelOfThree) {
  FindingLimit limit(0);
  std::vector<Finding> findings;
  limit.Add(&findings, Finding::kNote, "n");
  limit.Add(&findings, Finding::kWarning, "w");
  limit.Add(&findings, Finding::kError, "e");
  limit.Finish(&findings);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(Texts(findings),
            (std::vector<std::string>{"1 more errors like these",
                                      "1 more warnings like these",
                                      "1 more notes like these"}));
  EXPECT_EQ(findings[0].level, Finding::kError);
  EXPECT_EQ(findings[2].level, Finding::kNote);
}

TEST(FindingLimitTest, ALeftOutFindingOfTheCallerIsSummedUpWithTheRest) {
  FindingLimit limit(1);
  std::vector<Finding> findings;
  limit.Add(&findings, Finding::kError, "kept");
  limit.Add(&findings, Finding::kError, "over the limit");
  limit.LeaveOut(Finding::kError);
  limit.Finish(&findings);
  EXPECT_THAT(Texts(findings), ElementsAre("kept", "2 more errors like these"));
}

// Image-style wording, to show that a module's own words reach the report.
Finding SumUpSuppressed(Finding::Level level, size_t left_out, size_t limit) {
  return {level, "... " + std::to_string(left_out) + " more of " +
                     std::to_string(limit) + " suppressed"};
}

TEST(ReportFindingsTest, LogsEachLevelAndSumsUpWhatTheLimitsLeaveOut) {
  const std::vector<Finding> findings = {
      {Finding::kNote, "note one"},       {Finding::kError, 12, "error one"},
      {Finding::kWarning, "warning one"}, {Finding::kError, "error two"},
      {Finding::kNote, 0, "note two"},    {Finding::kWarning, "warning two"},
      {Finding::kError, "error three"},
  };
  const struct {
    const char* name;
    FindingLimits limits;
    std::vector<std::string> expected;
  } cases[] = {
      {"no limit",
       {},
       {"M note one", "E at byte 12: error one", "W warning one", "E error two",
        "M at byte 0: note two", "W warning two", "E error three"}},
      {"three for all levels, notes counted",
       {3},
       {"M note one", "E at byte 12: error one", "W warning one",
        "E 2 more errors like these", "W 1 more warnings like these",
        "M 1 more notes like these"}},
      {"one of each level, notes never left out",
       {1, true, SumUpSuppressed},
       {"M note one", "E at byte 12: error one", "W warning one",
        "M at byte 0: note two", "E ... 2 more of 1 suppressed",
        "W ... 1 more of 1 suppressed"}},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    EXPECT_EQ(quorvel::ReportFindings(findings, &log, c.limits),
              quorvel::kProblemsFound)
        << c.name;
    EXPECT_THAT(log.lines, ElementsAreArray(c.expected)) << c.name;
  }
}

TEST(ReportFindingsTest, OnlyWarningsAndErrorsAreProblemsEvenWhenLeftOut) {
  const struct {
    std::vector<Finding> findings;
    FindingLimits limits;
    int32_t expected;
  } cases[] = {
      {{}, {}, quorvel::kPassed},
      {{{Finding::kNote, "n"}}, {}, quorvel::kPassed},
      {{{Finding::kNote, "n"}, {Finding::kWarning, "w"}},
       {1},
       quorvel::kProblemsFound},
      {{{Finding::kError, "e"}}, {0}, quorvel::kProblemsFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quorvel::ReportFindings(c.findings, nullptr, c.limits),
              c.expected);
  }
}

// Runs out of memory in Test and Identify.
class OutOfMemory : public quorvel::Module {
 public:
  int32_t Test(const unsigned char*, size_t, TOLogging* log,
               TOConfig*) override {
    log->LogError("half a report");
    throw std::bad_alloc();
  }
  int32_t Identify(const unsigned char*, size_t, TOLogging*,
                   TOConfig*) override {
    throw std::bad_alloc();
  }
};

TEST(ModuleKitTest, BadAllocInTestIsAFailedTestAndInIdentifyNoAnswer) {
  TestObject* object = quorvel::NewTestObject<OutOfMemory>();
  RecordingLog log;
  const unsigned char byte = 0;
  EXPECT_EQ(object->Test(&byte, 1, &log, nullptr), quorvel::kTestFailed);
  EXPECT_EQ(object->Identify(&byte, 1, &log, nullptr), quorvel::kNotIdentified);
  EXPECT_THAT(log.lines, ElementsAre("E half a report"));
  object->Release();
}

TEST(ModuleKitTest, ByteReadersReadBothOrdersAndCheckTheirBounds) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  EXPECT_EQ(quorvel::ReadBe16(bytes), 0x0102u);
  EXPECT_EQ(quorvel::ReadBe24(bytes), 0x010203u);
  EXPECT_EQ(quorvel::ReadBe32(bytes), 0x01020304u);
  EXPECT_EQ(quorvel::ReadBe64(bytes), 0x0102030405060708u);
  EXPECT_EQ(quorvel::ReadLe16(bytes), 0x0201u);
  EXPECT_EQ(quorvel::ReadLe24(bytes), 0x030201u);
  EXPECT_EQ(quorvel::ReadLe32(bytes), 0x04030201u);
  EXPECT_EQ(quorvel::ReadLe64(bytes), 0x0807060504030201u);
  const struct {
    size_t offset;
    size_t size;
    bool inside;
    uint64_t big;
    uint64_t little;
  } cases[] = {
      {0, 1, true, 0x01, 0x01}, {6, 2, true, 0x0708, 0x0807},
      {7, 2, false, 0, 0},      {8, 1, false, 0, 0},
      {9, 1, false, 0, 0},      {SIZE_MAX, 2, false, 0, 0},
      {0, 0, false, 0, 0},      {0, 9, false, 0, 0},
  };
  for (const auto& c : cases) {
    uint64_t big = 0;
    uint64_t little = 0;
    EXPECT_EQ(
        quorvel::ReadBigEndian(bytes, sizeof bytes, c.offset, c.size, &big),
        c.inside)
        << c.offset << "+" << c.size;
    EXPECT_EQ(quorvel::ReadLittleEndian(bytes, sizeof bytes, c.offset, c.size,
                                        &little),
              c.inside)
        << c.offset << "+" << c.size;
    EXPECT_EQ(big, c.big);
    EXPECT_EQ(little, c.little);
  }
}

TEST(ModuleKitTest, FormatCutsAtItsBound) {
  const std::string long_text(3000, 'x');
  EXPECT_EQ(quorvel::Format("%d-%s", 7, "seven"), "7-seven");
  EXPECT_EQ(quorvel::Format("%s", long_text.c_str()),
            long_text.substr(0, quorvel::kMaxModuleText));
  EXPECT_EQ(quorvel::FormatCut(4, "%s", "abcdef"), "abcd");
  EXPECT_EQ(quorvel::FormatCut(4, "ab%cd", '\0'), "ab");
}

}  // namespace
}  // namespace qv::testing
