/*
 * Calls the logging functions on a checker through its TOLogging base, as a module does, and reads
 * back the resulting entries, counters and texts. A log call formats its arguments in printf
 * style, raises its counter if this is the first warning or error of the module run, and then
 * expands the report format into an entry. BeginModule starts the next run: entries and texts are
 * emptied, while the counters carry on. The limit on the type text is tested through the exported
 * functions instead, with a scripted module.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "support/test_support.h"

namespace qv {
namespace {

using Entries = std::vector<std::pair<int32_t, std::string>>;

class LoggingTest : public ::testing::Test {
 protected:
  // The formats are set before anything is logged because an entry holds the text expanded at the
  // time of the call. %w and %e put the counters into that text, so each entry also records their
  // value at that moment.
  LoggingTest() : trace_(scratch_.File("trace.txt")) {
    checker_.SetReportFormat(QV_FORMAT_FILE_MESSAGE, "M:%x");
    checker_.SetReportFormat(QV_FORMAT_FILE_WARNING, "W%w %x");
    checker_.SetReportFormat(QV_FORMAT_FILE_ERROR, "E%e %x");
    CheckerInspector::run(checker_).BeginModule("Mod.so");
  }

  Entries EntriesNow() const {
    Entries entries;
    for (const ReportEntry& entry :
         CheckerInspector::report_entries(checker_)) {
      entries.emplace_back(entry.Kind, entry.Text);
    }
    return entries;
  }

  std::string Expand(const char* format) {
    return checker_.ExpandFormat(format, nullptr, nullptr);
  }

  // trace_ is built from a path in scratch_, so scratch_ has to be declared first; the checker
  // comes after both and is destroyed before them.
  testing::ScratchDir scratch_;
  testing::ScopedTraceFile trace_;
  CQuorveler checker_;
  // What a module holds: the checker's second base.
  TOLogging* log_ = &checker_;
};

TEST_F(LoggingTest, CountersRiseBeforeTheEntryIsExpanded) {
  log_->LogWarning("at %d", 5);
  log_->LogError("bad %s", "frame");
  log_->LogMessage("note %u", 3u);
  // If the entry were expanded before the count, the first two texts would read W0 and E0.
  const Entries expected = {{QV_FORMAT_FILE_WARNING, "W1 at 5"},
                            {QV_FORMAT_FILE_ERROR, "E1 bad frame"},
                            {QV_FORMAT_FILE_MESSAGE, "M:note 3"}};
  EXPECT_EQ(EntriesNow(), expected);
  EXPECT_EQ(checker_.warning_count(), 1u);
  EXPECT_EQ(checker_.error_count(), 1u);
  EXPECT_EQ(checker_.last_warning_count(), 1u);
  EXPECT_EQ(checker_.last_error_count(), 1u);
}

TEST_F(LoggingTest, WarningsAndErrorsCountOncePerModuleRun) {
  log_->LogWarning("w1");
  log_->LogWarning("w2");
  log_->LogError("e1");
  log_->LogWarning("w3");
  log_->LogError("e2");
  log_->LogMessage("m");
  // w1 raises the warning count from 0 to 1; w2 and w3 leave it there, even with an error logged
  // between them. All six calls still make an entry.
  const Entries expected = {
      {QV_FORMAT_FILE_WARNING, "W1 w1"}, {QV_FORMAT_FILE_WARNING, "W1 w2"},
      {QV_FORMAT_FILE_ERROR, "E1 e1"},   {QV_FORMAT_FILE_WARNING, "W1 w3"},
      {QV_FORMAT_FILE_ERROR, "E1 e2"},   {QV_FORMAT_FILE_MESSAGE, "M:m"}};
  EXPECT_EQ(EntriesNow(), expected);
  EXPECT_EQ(checker_.warning_count(), 1u);
  EXPECT_EQ(checker_.error_count(), 1u);

  // The next module run counts again and starts with no entries.
  CheckerInspector::run(checker_).BeginModule("Other.so");
  EXPECT_TRUE(EntriesNow().empty());
  log_->LogWarning("again");
  EXPECT_EQ(EntriesNow(), (Entries{{QV_FORMAT_FILE_WARNING, "W2 again"}}));
  EXPECT_EQ(checker_.warning_count(), 2u);
  // The last count also reaches 2, so it adds up over module runs and does not start again with
  // each one.
  EXPECT_EQ(checker_.last_warning_count(), 2u);
  EXPECT_EQ(checker_.error_count(), 1u) << "a warning is not an error";

  CheckerInspector::run(checker_).BeginModule("Third.so");
  log_->LogMessage("messages count nothing");
  EXPECT_EQ(checker_.warning_count(), 2u);
  EXPECT_EQ(checker_.error_count(), 1u);
}

TEST_F(LoggingTest, ReportFormatDecidesWhatTheEntryShows) {
  checker_.SetReportFormat(QV_FORMAT_FILE_MESSAGE, "");
  checker_.SetReportFormat(QV_FORMAT_FILE_ERROR, "error in %T");
  log_->LogMessage("dropped text %d", 1);
  log_->LogError("left out");
  // An empty format still yields an entry, only with empty text. The error format has no %x, so
  // the logged words are missing, and %T gives Mod for Mod.so.
  const Entries expected = {{QV_FORMAT_FILE_MESSAGE, ""},
                            {QV_FORMAT_FILE_ERROR, "error in Mod"}};
  EXPECT_EQ(EntriesNow(), expected);
}

TEST_F(LoggingTest, TextsAreReplacedAndTheLastCallWins) {
  log_->SetTypeText("one");
  log_->SetTypeText("t%s", "wo");
  log_->SetDText("%d bytes", 20);
  log_->SetVText("v%c", '2');
  EXPECT_EQ(Expand("%t|%d|%v"), "two|20 bytes|v2");
  // An empty text clears only its own field; the other two keep their values.
  log_->SetDText("");
  EXPECT_EQ(Expand("%t|%d|%v"), "two||v2");
  CheckerInspector::run(checker_).BeginModule("Next.so");
  EXPECT_EQ(Expand("%t|%d|%v"), "||") << "a new module run empties them";
}

TEST_F(LoggingTest, NullFormatGivesAnEmptyText) {
  // Set first, so that the null call after it has something to erase.
  log_->SetTypeText("set");
  log_->SetTypeText(nullptr);
  log_->SetDText(nullptr);
  log_->SetVText(nullptr);
  EXPECT_EQ(Expand("[%t|%d|%v]"), "[||]");
  log_->LogMessage(nullptr);
  log_->LogWarning(nullptr);
  log_->LogError(nullptr);
  // A null format still makes an entry and still counts, as W1 and E1 show; what remains is the
  // fixed part of each report format.
  const Entries expected = {{QV_FORMAT_FILE_MESSAGE, "M:"},
                            {QV_FORMAT_FILE_WARNING, "W1 "},
                            {QV_FORMAT_FILE_ERROR, "E1 "}};
  EXPECT_EQ(EntriesNow(), expected);
}

TEST_F(LoggingTest, MessageTextIsCutAt1023Characters) {
  checker_.SetReportFormat(QV_FORMAT_FILE_MESSAGE, "<%x>");
  // 7 padded to 1500 digits is 1499 zeros and the 7, so the cut loses the 7. At 1023 digits the
  // text just fits and keeps it. The closing > survives in both, so the limit applies to the
  // logged text and not to the finished entry.
  log_->LogMessage("%01500d", 7);
  log_->LogMessage("%01023d", 7);
  ASSERT_EQ(CheckerInspector::report_entries(checker_).size(), 2u);
  EXPECT_EQ(CheckerInspector::report_entries(checker_).front().Text,
            "<" + std::string(1023, '0') + ">");
  EXPECT_EQ(CheckerInspector::report_entries(checker_).back().Text,
            "<" + std::string(1022, '0') + "7>");
}

// The type text comes back whole from identification, so its own cut
// shows there.
TEST(LoggingTextLimitTest, TypeTextIsCutAt1023Characters) {
  testing::ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  struct LimitCase {
    const char* action;
    std::string expected;
  };
  // The widths lie around the limit: 1022 and 1023 digits come back whole, while 1024 loses just
  // the final 7 and 5000 is cut to the same 1023 zeros.
  const LimitCase cases[] = {
      {"type(7):%01022d", std::string(1021, '0') + "7"},
      {"type(7):%01023d", std::string(1022, '0') + "7"},
      {"type(7):%01024d", std::string(1023, '0')},
      {"type(7):%05000d", std::string(1023, '0')},
  };
  for (const LimitCase& c : cases) {
    // The action is part of the configuration, so each case writes the file anew and creates its
    // own checker from it.
    const std::string ini = scratch.File("quorvel.ini");
    testing::WriteFile(ini, "[Quorvel]\nModPath=" + testing::FixtureDir() +
                                "\n[Quorvel.Modules]\n" +
                                testing::ModuleFile("Alpha") +
                                "=*.a\n[Alpha]\nIdentifyResult=0\n"
                                "IdentifyActions=" +
                                c.action + "\n");
    testing::CheckerPtr checker(QVCreate(ini.c_str()));
    ASSERT_NE(checker, nullptr);
    const unsigned char data[2] = {'x', 'y'};
    const _TO_FILE_INFORMATION info = testing::FileInfo(sizeof data);
    const char* answer = nullptr;
    // This has to stop the test on failure, because answer may still be null and is made into a
    // std::string below.
    ASSERT_EQ(QVIdentifyEx(checker.get(), "clip.a", data, sizeof data, &info,
                           &answer),
              1);
    EXPECT_EQ(std::string(answer), c.expected) << c.action;
  }
}

}  // namespace
}  // namespace qv
