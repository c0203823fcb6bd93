// The status of the latest file: what happened to it and to each module run,
// whatever the report shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/checker_test.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::ModuleFile;

class FileStatusTest : public testing::CheckerTest {
 protected:
  // Four modules, each answering one way; "*.all" reaches all of them. The
  // diagnostic of a failed test is switched off: the status still tells.
  void SetUp() override {
    // The result of a test decides the group a module falls into. Alpha sets nothing and passes, a
    // result of 1 with reported problems puts beta and Delta among those with problems, and
    // epsilon's 7 counts as a failed run.
    Create("IgnoreExt=*.tmp\nDumpDiagnostic=0\n",
           {{"Alpha", "*.pass *.all"},
            {"beta", "*.warn *.all", "TestActions=warning:odd\nTestResult=1\n"},
            {"Delta", "*.err *.all",
             "TestActions=error:bad|warning:odd\nTestResult=1\n"},
            {"epsilon", "*.fail *.all", "TestResult=7\n"}});
  }

  QV_FILE_STATUS Status() {
    QV_FILE_STATUS status{};
    // The size must be filled in before the call, because the checker refuses a record whose
    // stated size is too small.
    status.struct_size = sizeof status;
    EXPECT_EQ(QVGetFileStatus(checker(), &status), 1);
    return status;
  }

  // A null answer becomes a text of its own, so a test can tell it from an empty value, and no
  // string is built from a null pointer.
  std::string Value(const char* name) {
    const char* value = QVGetValue(checker(), name);
    return value == nullptr ? "<null>" : value;
  }
};

TEST_F(FileStatusTest, NewCheckerHasTestedNothing) {
  // Before the first file the status can already be read, and the list of passed modules is empty
  // rather than null.
  const QV_FILE_STATUS status = Status();
  EXPECT_EQ(status.outcome, QV_FILE_NONE);
  EXPECT_EQ(Value("file.passed"), "");
}

TEST_F(FileStatusTest, EachFileTellsItsModuleRuns) {
  struct StatusCase {
    const char* name;
    int32_t outcome;
    uint32_t passed, with_problems, failed, errors, warnings;
    const char* passed_names;
    const char* problem_names;
    const char* failed_names;
  };
  // The a.all row adds up the four answers: Alpha passes, beta and Delta have problems, and
  // epsilon fails. Its one error is Delta's and its two warnings come from beta and Delta. The
  // a.zzz row shows no warnings, although an unmatched file does raise the checker's own warning
  // count in the file run tests.
  const StatusCase cases[] = {
      {"a.pass", QV_FILE_TESTED, 1, 0, 0, 0, 0, "Alpha", "", ""},
      {"a.warn", QV_FILE_TESTED, 0, 1, 0, 0, 1, "", "beta", ""},
      {"a.err", QV_FILE_TESTED, 0, 1, 0, 1, 1, "", "Delta", ""},
      {"a.fail", QV_FILE_TESTED, 0, 0, 1, 0, 0, "", "", "epsilon"},
      {"a.all", QV_FILE_TESTED, 1, 2, 1, 1, 2, "Alpha", "beta Delta",
       "epsilon"},
      {"a.tmp", QV_FILE_IGNORED, 0, 0, 0, 0, 0, "", "", ""},
      {"a.zzz", QV_FILE_UNKNOWN_TYPE, 0, 0, 0, 0, 0, "", "", ""},
  };
  // "Alpha beta" -> "Alpha.so\nbeta.so\n".
  auto names = [](const std::string& list) {
    std::string text;
    size_t start = 0;
    while (start < list.size()) {
      // For "beta Delta" the first name ends at 4 and the next starts at 5. The second search
      // finds no space, so the end becomes the list's size, 10, and start moves to 11, which stops
      // the loop. An empty list gives an empty text.
      size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      text += ModuleFile(list.substr(start, end - start)) + "\n";
      start = end + 1;
    }
    return text;
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TestBytes(c.name), 1);
    // The status is read anew after each file, and the zeros expected for a.tmp and a.zzz show
    // that nothing is carried over from a.all before them.
    const QV_FILE_STATUS status = Status();
    EXPECT_EQ(status.struct_size, sizeof status);
    EXPECT_EQ(status.outcome, c.outcome);
    EXPECT_EQ(status.open_error, 0u);
    EXPECT_EQ(status.modules_passed, c.passed);
    EXPECT_EQ(status.modules_with_problems, c.with_problems);
    EXPECT_EQ(status.modules_failed, c.failed);
    EXPECT_EQ(status.modules_not_called, 0u);
    EXPECT_EQ(status.errors, c.errors);
    EXPECT_EQ(status.warnings, c.warnings);
    EXPECT_EQ(Value("file.passed"), names(c.passed_names));
    EXPECT_EQ(Value("file.with-problems"), names(c.problem_names));
    EXPECT_EQ(Value("file.failed"), names(c.failed_names));
    EXPECT_EQ(Value("file.not-called"), "");
  }
  // The failed run wrote nothing (DumpDiagnostic=0); only the status knows.
  writer_.lines.clear();
  // epsilon alone claims b.fail, so any line written here could only come from its failed run.
  ASSERT_EQ(TestBytes("b.fail"), 1);
  EXPECT_TRUE(writer_.lines.empty());
  EXPECT_EQ(Status().modules_failed, 1u);
}

TEST_F(FileStatusTest, FileThatCannotBeOpenedKeepsItsCode) {
  const std::string missing = scratch_.File("missing.pass");
  const std::string empty = scratch_.File("empty.pass");
  testing::WriteFile(empty, "");
  struct OpenCase {
    std::string path;
    uint32_t code;
  };
  // A missing file gives code 2 and an existing but empty one gives 1006. An empty file on disk
  // thus counts as not opened, whereas zero bytes passed in memory do reach the modules.
  for (const OpenCase& c : {OpenCase{missing, 2}, OpenCase{empty, 1006}}) {
    SCOPED_TRACE(c.path);
    // A file that passes comes first, so the status holds one passed module before the failed
    // open. The zero and the empty list afterwards show that the failure replaced the old status.
    ASSERT_EQ(TestBytes("before.pass"), 1);
    EXPECT_EQ(QVTestFile(checker(), c.path.c_str()), 0);
    const QV_FILE_STATUS status = Status();
    EXPECT_EQ(status.outcome, QV_FILE_NOT_OPENED);
    EXPECT_EQ(status.open_error, c.code);
    EXPECT_EQ(status.modules_passed, 0u);
    EXPECT_EQ(Value("file.passed"), "");
  }
}

TEST_F(FileStatusTest, IdentificationLeavesTheStatusAlone) {
  ASSERT_EQ(TestBytes("a.pass"), 1);
  const _TO_FILE_INFORMATION info = testing::FileInfo(4);
  const char* answer = nullptr;
  // The name x.err fits Delta's pattern, so a test of it would have moved the counts to Delta. The
  // status must still describe a.pass.
  QVIdentifyEx(checker(), "x.err",
               reinterpret_cast<const unsigned char*>("data"), 4, &info,
               &answer);
  EXPECT_EQ(Status().modules_passed, 1u);
  EXPECT_EQ(Value("file.passed"), ModuleFile("Alpha") + "\n");
}

TEST_F(FileStatusTest, RecordSizeIsChecked) {
  ASSERT_EQ(TestBytes("a.pass"), 1);
  // This stands for a host whose record is longer than the checker's. The call succeeds, fills the
  // part it knows and leaves the stated size as the host set it. The marker behind the record must
  // survive.
  struct Larger {
    QV_FILE_STATUS status;
    uint32_t after;
  } larger{};
  larger.status.struct_size = sizeof larger;
  larger.after = 0xabcd;
  EXPECT_EQ(QVGetFileStatus(checker(), &larger.status), 1);
  EXPECT_EQ(larger.status.struct_size, sizeof larger);
  EXPECT_EQ(larger.status.modules_passed, 1u);
  EXPECT_EQ(larger.after, 0xabcdu) << "nothing past the record is written";

  // A record one byte too short is refused as a whole instead of being filled in part, so outcome
  // keeps its initial zero.
  QV_FILE_STATUS smaller{};
  smaller.struct_size = sizeof smaller - 1;
  EXPECT_EQ(QVGetFileStatus(checker(), &smaller), 0);
  EXPECT_EQ(smaller.outcome, 0);
  EXPECT_EQ(QVGetFileStatus(checker(), nullptr), 0);
}

}  // namespace
}  // namespace qv
