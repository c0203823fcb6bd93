/*
 * Tests a limiter that lets the first findings through and sums up the rest in one line per level.
 * Two small finding types, with two and three levels, show that it works with any level enum of
 * this shape. Findings go in through Add, and Finish comes last, because the summary counts need
 * every finding.
 */
#include "common/finding_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Has no kNote, so the limiter must compile for a finding type that lacks this level.
struct TwoLevels {
  enum class Level { kWarning, kError };
  Level level;
  std::string text;
};

struct ThreeLevels {
  enum class Level { kNote, kWarning, kError };
  Level level;
  std::string text;
};

template <typename Finding>
std::vector<std::string> Texts(const std::vector<Finding>& findings) {
  std::vector<std::string> texts;
  for (const Finding& finding : findings) texts.push_back(finding.text);
  return texts;
}

TEST(FindingLimitTest, KeepsTheFirstAndSumsUpTheRestErrorsFirst) {
  using Level = TwoLevels::Level;
  // The limit counts all levels together. With limit 1 the first warning is kept as "0", which
  // leaves one warning and two errors to sum up.
  const struct {
    size_t limit;
    std::vector<Level> added;
    std::vector<std::string> expected;
  } cases[] = {
      {5, {Level::kError, Level::kWarning}, {"0", "1"}},
      {0, {}, {}},
      {0, {Level::kWarning}, {"1 more warnings like these"}},
      {1,
       {Level::kWarning, Level::kWarning, Level::kError, Level::kError},
       {"0", "2 more errors like these", "1 more warnings like these"}},
  };
  for (const auto& c : cases) {
    qv::FindingLimit<TwoLevels> limit(c.limit);
    std::vector<TwoLevels> findings;
    for (size_t i = 0; i < c.added.size(); ++i) {
      // The text is the finding's position, so the expected texts show which findings were kept.
      limit.Add(&findings, c.added[i], std::to_string(i));
    }
    limit.Finish(&findings);
    EXPECT_EQ(Texts(findings), c.expected) << "limit " << c.limit;
  }
}

TEST(FindingLimitTest, NamesEachLevelOfThree) {
  // A limit of 0 keeps nothing, so each level gets a summary.
  qv::FindingLimit<ThreeLevels> limit(0);
  std::vector<ThreeLevels> findings;
  limit.Add(&findings, ThreeLevels::Level::kNote, "n");
  limit.Add(&findings, ThreeLevels::Level::kWarning, "w");
  limit.Add(&findings, ThreeLevels::Level::kError, "e");
  limit.Finish(&findings);
  ASSERT_EQ(findings.size(), 3u);
  EXPECT_EQ(Texts(findings),
            (std::vector<std::string>{"1 more errors like these",
                                      "1 more warnings like these",
                                      "1 more notes like these"}));
  // The summaries carry their own level, and errors lead although they were added last.
  EXPECT_EQ(findings[0].level, ThreeLevels::Level::kError);
  EXPECT_EQ(findings[2].level, ThreeLevels::Level::kNote);
}

}  // namespace
