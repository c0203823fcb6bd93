// Identification: the modules asked in name order, the first to recognise
// the file answering with its type text.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "driver/checker_test.h"
#include "errors/last_error.h"
#include "platform/platform.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::ReadLines;
using Lines = std::vector<std::string>;

class IdentifyTest : public testing::CheckerTest {
 protected:
  // The information is built from the same bytes that are passed, so the two sizes agree. The
  // answer pointer goes through untouched, which lets a test preset it and see whether the call
  // changed it.
  int Identify(const std::string& name, const char** answer,
               const std::string& bytes = "data") {
    const _TO_FILE_INFORMATION info =
        testing::FileInfo(static_cast<uint32_t>(bytes.size()));
    return QVIdentifyEx(checker(), name.c_str(),
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size(), &info, answer);
  }
};

// Alpha recognises without a text and Avi names a type without
// recognising: both are passed over. beta answers before Delta, which a
// case-sensitive order would ask first.
TEST_F(IdentifyTest, FirstModuleInNameOrderThatRecognisesAnswers) {
  // None of the modules has a pattern, yet they are asked all the same. IdentifyResult=0 means
  // recognised and 1 means not. The record ends with beta, as the search stops at the first usable
  // answer and Delta is not asked. The type text is formatted too: %d becomes 0 because the action
  // carries no code.
  Create("", {{"Delta", "", "IdentifyActions=type:DELTA\nIdentifyResult=0\n"},
              {"beta", "", "IdentifyActions=type:BETA %d\nIdentifyResult=0\n"},
              {"Avi", "", "IdentifyActions=type:AVI\nIdentifyResult=1\n"},
              {"Alpha", "", "IdentifyResult=0\n"}});
  const char* answer = nullptr;
  EXPECT_EQ(Identify("f.bin", &answer), 1);
  EXPECT_STREQ(answer, "BETA 0");
  EXPECT_EQ(Calls(), (Lines{Call("Alpha", "Identify", "f.bin"),
                            Call("Avi", "Identify", "f.bin"),
                            Call("beta", "Identify", "f.bin")}));
}

TEST_F(IdentifyTest, NoModuleRecognisingLeavesAnswerAndTextAlone) {
  // The two modules fail in opposite ways: Alpha gives a type without recognising the file, and
  // beta recognises it without giving a type. An answer needs both.
  Create("", {{"Alpha", "*.bin", "IdentifyActions=type:A\n"},
              {"beta", "*.bin", "IdentifyResult=0\n"}});
  // A known error text is stored first, so the check below can tell that a search without result
  // leaves the last error as it was.
  SaveError(kLogWriteFailed, platform::ThreadErrorCode(), "");
  const char* answer = "untouched";
  EXPECT_EQ(Identify("f.bin", &answer), 0);
  EXPECT_STREQ(answer, "untouched");
  EXPECT_EQ(QVGetLastError(), kLogWriteFailed);
  EXPECT_EQ(Calls(), (Lines{Call("Alpha", "Identify", "f.bin"),
                            Call("beta", "Identify", "f.bin")}));
}

// Patterns and ignore patterns play no part; nothing is counted as a file
// and nothing is traced.
TEST_F(IdentifyTest, EveryModuleIsAskedWhateverTheName) {
  // One name is on the ignore list and the other fits no pattern, so a test would call Alpha for
  // neither. Identification asks it both times.
  Create(
      "IgnoreExt=*.zzz\n",
      {{"Alpha", "*.alp", "IdentifyActions=type:ALPHA\nIdentifyResult=0\n"}});
  const std::string trace = scratch_.File("trace.txt");
  testing::ScopedTraceFile trace_file(trace);
  const char* answer = nullptr;
  EXPECT_EQ(Identify("ignored.zzz", &answer), 1);
  EXPECT_STREQ(answer, "ALPHA");
  EXPECT_EQ(Identify("other.name", &answer), 1);
  EXPECT_EQ(Calls(), (Lines{Call("Alpha", "Identify", "ignored.zzz"),
                            Call("Alpha", "Identify", "other.name")}));
  EXPECT_EQ(QVGetFileCount(checker()), 0u);
  EXPECT_TRUE(ReadLines(trace).empty());
  EXPECT_TRUE(writer_.lines.empty());
}

TEST_F(IdentifyTest, AnswerReadsEmptyOnceTheNextTestHasStarted) {
  Create("", {{"Alpha", "*.alp",
               "IdentifyActions=type:ALPHA\nIdentifyResult=0\n"}});
  const char* answer = nullptr;
  ASSERT_EQ(Identify("a.alp", &answer), 1);
  ASSERT_STREQ(answer, "ALPHA");
  // The pointer leads into text that the checker keeps, and the next test empties that text in
  // place. The pointer itself stays readable, but a host that needs the type for longer has to
  // copy it first.
  ASSERT_EQ(TestBytes("b.alp"), 1);
  EXPECT_STREQ(answer, "");
}

// Errors and warnings are counted as in a test; their lines are never
// written.
TEST_F(IdentifyTest, ReportsDuringIdentificationAreCountedNotWritten) {
  // Both formats are set, so the lines would be written if this were a test. Alpha reports without
  // recognising the file, which is why the call returns 0.
  Create("",
         {{"Alpha", "*.alp",
           "IdentifyActions=error:bad|error:worse|warning:odd\n"}},
         "[Quorvel.Report]\nFormat.File.Error=E %x\nFormat.File.Warning=W\n");
  const char* answer = nullptr;
  EXPECT_EQ(Identify("a.alp", &answer), 0);
  // Two errors in one call count as one, just as in a test, and the last counters follow the
  // totals. The file count stays at zero because identifying is not testing.
  EXPECT_EQ(QVGetErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetLastErrorCount(checker()), 1u);
  EXPECT_EQ(QVGetWarningCount(checker()), 1u);
  EXPECT_EQ(QVGetLastWarningCount(checker()), 1u);
  EXPECT_EQ(QVGetFileCount(checker()), 0u);
  EXPECT_TRUE(writer_.lines.empty());
}

TEST_F(IdentifyTest, UnusableArgumentsFailAndChangeNothing) {
  // Alpha recognises whatever it is asked about, so a result of 0 can only come from the argument
  // checks.
  Create("", {{"Alpha", "*", "IdentifyActions=type:A\nIdentifyResult=0\n"}});
  const _TO_FILE_INFORMATION info = testing::FileInfo(4);
  const unsigned char data[] = {'d', 'a', 't', 'a'};
  const char* answer = "untouched";
  struct Case {
    const char* name;
    const char* file;
    const unsigned char* data;
    unsigned long length;
    const _TO_FILE_INFORMATION* info;
    const char** answer;
  };
  // The cases match those for testing a file, with a null answer address added. The answer is
  // preset, so a refused call that still wrote to it would be noticed.
  std::vector<Case> cases = {
      {"null name", nullptr, data, 4, &info, &answer},
      {"null information", "a.alp", data, 4, nullptr, &answer},
      {"null data with a length", "a.alp", nullptr, 4, &info, &answer},
      {"null answer", "a.alp", data, 4, &info, nullptr},
  };
  // The length is one more than 32 bits can hold, which can be written only where unsigned long is
  // wider than that.
  if (sizeof(unsigned long) > sizeof(uint32_t)) {
    cases.push_back(
        {"length beyond 32 bits", "a.alp", data,
         static_cast<unsigned long>(std::numeric_limits<uint32_t>::max()) + 1,
         &info, &answer});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        QVIdentifyEx(checker(), c.file, c.data, c.length, c.info, c.answer), 0);
  }
  EXPECT_STREQ(answer, "untouched");
  EXPECT_TRUE(Calls().empty());
  // A null answer address is refused by path as well, before the file is
  // opened.
  const std::string path = scratch_.File("a.alp");
  // The file exists and is not empty, so the refusal cannot be blamed on a failed open.
  testing::WriteFile(path, "data");
  EXPECT_EQ(QVIdentify(checker(), path.c_str(), nullptr), 0);
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace qv
