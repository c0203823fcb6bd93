// Testing by content: a file whose name no pattern claims is tested by the
// first module that recognises it, when the host asks for it; the report
// says which module and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/checker_test.h"
#include "quorvel.h"
#include "support/test_support.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

class ByContentTest : public testing::CheckerTest {
 protected:
  void SetUp() override {
    Create("IgnoreExt=*.tmp\n",
           {{"Alpha", "*.alp", "IdentifyResult=1\nTestResult=0\n"},
            {"beta", "*.bet",
             "IdentifyActions=type:BETA\nIdentifyResult=0\n"
             "TestActions=error:bad\nTestResult=1\n"}},
           "[Quorvel.Report]\nFormat.File.Error=E %x\n"
           "Format.File.Message=M %x\nFormat.File.Unknown=U %F\n");
  }
  std::string ChosenBy() const {
    const char* value = QVGetValue(checker(), "file.chosen-by-content");
    return value == nullptr ? "(null)" : value;
  }
  QV_FILE_STATUS Status() const {
    QV_FILE_STATUS status{};
    status.struct_size = sizeof status;
    QVGetFileStatus(checker(), &status);
    return status;
  }
};

TEST_F(ByContentTest, UnclaimedNamesAreTestedByTheModuleThatRecognisesThem) {
  ASSERT_EQ(QVSetTestByContent(checker(), 1), 1);
  EXPECT_EQ(TestBytes("manual.BET.bak"), 1);
  EXPECT_EQ(Calls(), (Lines{Call("Alpha", "Identify", "manual.BET.bak"),
                            Call("beta", "Identify", "manual.BET.bak"),
                            Call("beta", "Test", "manual.BET.bak")}));
  EXPECT_EQ(Status().outcome, QV_FILE_TESTED);
  EXPECT_EQ(Status().errors, 1u);
  EXPECT_EQ(ChosenBy(), testing::ModuleFile("beta") + "\tBETA\n");
  ASSERT_EQ(writer_.lines.size(), 2u);
  EXPECT_EQ(writer_.lines[0].second,
            "M tested by " + testing::ModuleFile("beta") +
                " for its content: no module's patterns claim the name, and " +
                testing::ModuleFile("beta") + " recognises it as BETA");
  EXPECT_EQ(writer_.lines[1].second, "E bad");
}

// Names the patterns claim and ignored names go as always; content nobody
// recognises stays of unknown type; and without the request nothing
// changes.
TEST_F(ByContentTest, PatternsIgnoreListAndUnknownContentStayAsTheyAre) {
  const struct {
    const char* what;
    bool by_content;
    const char* name;
    int32_t outcome;
    Lines calls;
  } cases[] = {
      {"claimed by a pattern",
       true,
       "a.alp",
       QV_FILE_TESTED,
       {Call("Alpha", "Test", "a.alp")}},
      {"ignored", true, "x.tmp", QV_FILE_IGNORED, {}},
      {"not asked for", false, "manual.bet.bak", QV_FILE_UNKNOWN_TYPE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Calls().size();
    QVSetTestByContent(checker(), c.by_content ? 1 : 0);
    EXPECT_EQ(TestBytes(c.name), 1);
    EXPECT_EQ(Status().outcome, c.outcome);
    const Lines calls = Calls();
    EXPECT_EQ(Lines(calls.begin() + static_cast<long>(before), calls.end()),
              c.calls);
    EXPECT_EQ(ChosenBy(), "");
  }
  EXPECT_EQ(QVSetTestByContent(nullptr, 1), 0);
}

}  // namespace
}  // namespace qv
