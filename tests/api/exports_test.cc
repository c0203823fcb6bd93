// The exported functions as a host sees them: null handles, the last-error
// text and code, creation failures, full test mode and the counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/last_error.h"
#include "platform/platform.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::CheckerPtr;
using testing::FixtureDir;
using testing::FixtureSection;
using testing::ModuleFile;
using testing::ReadLines;
using testing::ScratchDir;
using testing::WriteConfig;

// Must stay the first test of this program: under wine every test runs in
// one process, and the text is process-wide.
TEST(LastErrorTest, IsEmptyBeforeAnyFailure) {
  const char* text = QVGetLastError();
  // Before any failure the text is an empty string and not null, so a host may print it without a
  // check.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
}

TEST(LastErrorTest, StaysAfterLaterSuccesses) {
  ScratchDir scratch;
  // The header lacks its closing bracket, which makes this creation fail and set the text that is
  // checked at the end.
  EXPECT_EQ(QVCreate(WriteConfig(scratch, "[Quorvel\n").c_str()), nullptr);
  CheckerPtr checker(QVCreate(WriteConfig(scratch, "[Quorvel]\n").c_str()));
  ASSERT_NE(checker, nullptr);
  QVSetFullTestMode(checker.get(), 1);
  EXPECT_EQ(QVGetFileCount(checker.get()), 0u);
  // Successful calls do not clear the text, so it says nothing about whether the latest call
  // worked. A host has to look at the call's own result first.
  EXPECT_STREQ(QVGetLastError(), "Invalid .INI File");
}

// With a null handle an export fails and sets neither the text nor the
// thread's code, whatever its other arguments.
TEST(NullHandleTest, EveryExportFailsAndLeavesErrorStateAlone) {
  ScratchDir scratch;
  const std::string existing = scratch.File("data.bin");
  // The file is real and readable, so the calls that name it can fail only because of the null
  // handle.
  testing::WriteFile(existing, "0123456789");
  const _TO_FILE_INFORMATION info = testing::FileInfo(10);
  const unsigned char data[] = {1, 2, 3};
  testing::RecordingWriter writer;
  // A marker that shows whether a failing identification writes to the caller's pointer.
  const char* answer = "untouched";

  // Puts a known text in place, so that a change can be noticed. The thread's code is set
  // afterwards, because SaveError takes a code as well and must not have the last word on it.
  SaveError(kLogWriteFailed, platform::ThreadErrorCode(), "");
  const char* const text_before = QVGetLastError();
  platform::SetThreadErrorCode(4242);

  // These two calls return nothing; the check is that they survive a null handle and leave the
  // error state as it was.
  QVDelete(nullptr);
  QVSetFullTestMode(nullptr, 1);
  EXPECT_EQ(QVGetErrorCount(nullptr), 0u);
  EXPECT_EQ(QVGetWarningCount(nullptr), 0u);
  EXPECT_EQ(QVGetFileCount(nullptr), 0u);
  EXPECT_EQ(QVGetLastErrorCount(nullptr), 0u);
  EXPECT_EQ(QVGetLastWarningCount(nullptr), 0u);
  EXPECT_EQ(QVSetReportFormat(nullptr, QV_FORMAT_FILE_ERROR, "%x"), 0);
  EXPECT_EQ(QVSetOutputWriter(nullptr, &writer), 0);
  EXPECT_EQ(QVSetOutputFileHandle(nullptr, nullptr), 0);
  EXPECT_EQ(QVSetOutputFile(nullptr, scratch.File("report.txt").c_str(), 0), 0);
  EXPECT_EQ(QVWriteHeader(nullptr), 0);
  EXPECT_EQ(QVWriteFooter(nullptr), 0);
  EXPECT_EQ(QVTestFile(nullptr, existing.c_str()), 0);
  // With a valid handle a missing file would set the text and the code. Here neither may change,
  // so the handle has to be checked before the file is opened.
  EXPECT_EQ(QVTestFile(nullptr, scratch.File("missing.bin").c_str()), 0);
  EXPECT_EQ(QVTestFileEx(nullptr, "data.bin", data, 3, &info), 0);
  EXPECT_EQ(QVIdentify(nullptr, existing.c_str(), &answer), 0);
  EXPECT_EQ(QVIdentify(nullptr, scratch.File("missing.bin").c_str(), &answer),
            0);
  EXPECT_EQ(QVIdentifyEx(nullptr, "data.bin", data, 3, &info, &answer), 0);
  QV_FILE_STATUS status{};
  // The size is filled in, so that the null handle is the only reason for the call to fail.
  status.struct_size = sizeof status;
  EXPECT_EQ(QVGetFileStatus(nullptr, &status), 0);
  EXPECT_EQ(QVGetValue(nullptr, "config.modules"), nullptr);

  // Compares the pointers, not the letters: the text in force must still be the very one saved
  // above.
  EXPECT_EQ(QVGetLastError(), text_before);
  EXPECT_EQ(QVGetLastErrorCode(), 4242u);
  EXPECT_STREQ(answer, "untouched");
  EXPECT_TRUE(writer.lines.empty());
  // The handle must be checked before the output file is opened, or a failed call would leave a
  // new file behind.
  EXPECT_FALSE(std::filesystem::exists(scratch.File("report.txt")));
}

// make_config is a plain function pointer, so the lambdas in the table can capture nothing and get
// the scratch folder as an argument.
struct CreateFailureCase {
  const char* name;
  // Makes the configuration path inside the scratch folder.
  std::string (*make_config)(const ScratchDir& scratch);
  unsigned long code;
  // Null when the last-error text must stay as it was.
  const char* text;
};

TEST(CreateTest, FailuresGiveNullTheirCodeAndTheirText) {
  // Two kinds of failure: a configuration that cannot be read gives 30 and sets no text, while one
  // that is read but breaks the format gives 13 with its text. An entry before the first section
  // header is of the second kind.
  const CreateFailureCase cases[] = {
      {"missing file",
       [](const ScratchDir& s) { return s.File("missing.ini"); }, 30, nullptr},
      {"missing folder on the way",
       [](const ScratchDir& s) { return s.File("nowhere/quorvel.ini"); }, 30,
       nullptr},
      {"a directory", [](const ScratchDir& s) { return s.path().string(); }, 30,
       nullptr},
      {"not valid",
       [](const ScratchDir& s) { return WriteConfig(s, "[Quorvel\n"); }, 13,
       "Invalid .INI File"},
      {"entry before any section",
       [](const ScratchDir& s) { return WriteConfig(s, "ModPath=.\n"); }, 13,
       "Invalid .INI File"},
  };
  for (const CreateFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string path = c.make_config(scratch);
    // Each round starts from a known text and a zero code, so that neither can be left over from
    // the case before. Without this, the second invalid file would pass on the text of the first.
    SaveError(kLogWriteFailed, platform::ThreadErrorCode(), "");
    platform::SetThreadErrorCode(0);
    EXPECT_EQ(QVCreate(path.c_str()), nullptr);
    EXPECT_EQ(QVGetLastErrorCode(), c.code);
    if (c.text == nullptr) {
      // The getter is expected to hand back the same constant that was saved, so comparing
      // addresses is enough.
      EXPECT_EQ(QVGetLastError(), kLogWriteFailed);
    } else {
      EXPECT_STREQ(QVGetLastError(), c.text);
    }
  }
}

// The detail says which file, module, folders or line a failure is about.
TEST(LastErrorDetailTest, CreateFailuresNameWhatFailed) {
  struct DetailCase {
    const char* name;
    std::string main_lines;    // of section Quorvel, ModPath excepted
    std::string module;        // in folder "one", "" for none
    std::string more;          // after the modules
    std::string detail;        // what the detail starts with
    const char* null_factory;  // QV_FIXTURE_NULL_FACTORY
  };
  ScratchDir scratch;
  const std::string one = FixtureDir("one");
  const std::string two = FixtureDir("two");
  const std::string sep =
      std::string(1, std::filesystem::path::preferred_separator);
  // The suffix macro has to be a string literal, because it is joined to "Broken" at compile time.
  const std::string not_a_library =
      scratch.File("Broken" QV_TEST_MODULE_SUFFIX);
  testing::WriteFile(not_a_library, "not a library");
  const DetailCase cases[] = {
      {"invalid line", "", "", "[Quorvel.Report\n",
       "line 4: a section header must end with ']'", nullptr},
      {"duplicate key", "DumpErrors=1\ndumperrors=0\n", "", "",
       "line 4: the key dumperrors appears twice in its section", nullptr},
      {"missing module", "", "Nope", "",
       ModuleFile("Nope") + " not found in " + one + "; " + two, nullptr},
      {"no factory", "", "NoFactory", "",
       one + sep + ModuleFile("NoFactory") + ": ", nullptr},
      {"factory returns null", "", "Alpha", "",
       one + sep + ModuleFile("Alpha") + ": TestObjectFactory returned null",
       "Alpha"},
      {"Init refuses", "", "Alpha", "[Alpha]\nInitResult=0\n",
       one + sep + ModuleFile("Alpha") + ": Init returned 0", nullptr},
      {"Init refuses with a reason", "", "Alpha",
       "[Alpha]\nInitRefusal=[Alpha] Speed = fast: not a number\n",
       one + sep + ModuleFile("Alpha") +
           ": Init refused: [Alpha] Speed = fast: not a number",
       nullptr},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[Quorvel]\nModPath=" + one + ";" + two + "\n" +
                       c.main_lines + "[Quorvel.Modules]\n";
    if (!c.module.empty()) text += ModuleFile(c.module) + "=*\n";
    // Has to exist before QVCreate, which calls the module's factory. It lives for one round, so
    // the module named in one case does not affect the next.
    testing::ScopedEnvironment null_factory(
        "QV_FIXTURE_NULL_FACTORY",
        c.null_factory == nullptr ? "" : c.null_factory);
    EXPECT_EQ(QVCreate(WriteConfig(scratch, text + c.more).c_str()), nullptr);
    const std::string detail = QVGetLastErrorDetail();
    // Only the beginning is compared, since some details go on with the loader's own words, which
    // differ between platforms. The whole detail is printed on a mismatch.
    EXPECT_EQ(detail.substr(0, c.detail.size()), c.detail) << detail;
  }

  // A file that is no library: the loader's own words follow its path.
  EXPECT_EQ(QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=" +
                                              scratch.path().string() +
                                              "\n[Quorvel.Modules]\n" +
                                              ModuleFile("Broken") + "=*\n")
                         .c_str()),
            nullptr);
  const std::string detail = QVGetLastErrorDetail();
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  EXPECT_EQ(detail.rfind(not_a_library + ": ", 0), 0u) << detail;
  // The 2 stands for the colon and the blank after the path; at least one more character must
  // follow them.
  EXPECT_GT(detail.size(), not_a_library.size() + 2) << detail;

  const std::string missing = scratch.File("missing.ini");
  EXPECT_EQ(QVCreate(missing.c_str()), nullptr);
  EXPECT_EQ(std::string(QVGetLastErrorDetail()).rfind(missing + ": ", 0), 0u)
      << QVGetLastErrorDetail();
}

// The loader's text for a library without the factory names the symbol.
TEST(LastErrorDetailTest, MissingFactoryKeepsTheLoadersText) {
  // dlerror exists on POSIX systems, and only its wording is relied on to name the symbol;
  // elsewhere the test is skipped.
  if (!testing::PosixModules()) GTEST_SKIP() << "dlerror's text";
  ScratchDir scratch;
  EXPECT_EQ(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=" + FixtureDir("one") +
                                        "\n[Quorvel.Modules]\n" +
                                        ModuleFile("NoFactory") + "=*\n")
                   .c_str()),
      nullptr);
  EXPECT_NE(std::string(QVGetLastErrorDetail()).find("TestObjectFactory"),
            std::string::npos)
      << QVGetLastErrorDetail();
}

TEST(LastErrorDetailTest, FilesThatCannotBeOpenedAreNamed) {
  ScratchDir scratch;
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=.\n").c_str()));
  ASSERT_NE(checker, nullptr);
  const std::string missing = scratch.File("missing.bin");
  const std::string empty = scratch.File("empty.bin");
  // An empty file exists and can be opened, but neither mmap nor a Windows file mapping accepts a
  // length of zero. It therefore fails like the missing one, at a later step.
  testing::WriteFile(empty, "");
  for (const std::string& path : {missing, empty}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(QVTestFile(checker.get(), path.c_str()), 0);
    const std::string detail = QVGetLastErrorDetail();
    EXPECT_EQ(detail.rfind(path + ": ", 0), 0u) << detail;
    EXPECT_GT(detail.size(), path.size() + 2) << detail;
  }
  // The folder does not exist, and opening a report file does not create it.
  const std::string report = scratch.File("nowhere") + "/report.txt";
  EXPECT_EQ(QVSetOutputFile(checker.get(), report.c_str(), 0), 0);
  EXPECT_EQ(std::string(QVGetLastErrorDetail()).rfind(report + ": ", 0), 0u)
      << QVGetLastErrorDetail();
}

// Details are a bounded text: a longer one is cut at the limit.
TEST(LastErrorDetailTest, LongDetailsAreCut) {
  ScratchDir scratch;
  const std::string long_name(5000, 'm');
  EXPECT_EQ(QVCreate(WriteConfig(scratch,
                                 "[Quorvel]\nModPath=.\n"
                                 "[Quorvel.Modules]\n" +
                                     long_name + "=*\n")
                         .c_str()),
            nullptr);
  // The detail for a missing module begins with its name, so 5000 letters already go past the
  // limit. The first 4095 remain, and the words "not found in" with the folders are lost.
  EXPECT_EQ(std::string(QVGetLastErrorDetail()), std::string(4095, 'm'));
}

// The bad line comes after the modules: nothing is registered or loaded.
TEST(CreateTest, InvalidFileLoadsNoModule) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string trace = scratch.File("trace.txt");
  testing::ScopedTraceFile trace_file(trace);
  const std::string config = WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
                   ModuleFile("Alpha") + "=*\n" +
                   FixtureSection("Alpha", record) + "[Broken\n");
  EXPECT_EQ(QVCreate(config.c_str()), nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 13u);
  EXPECT_STREQ(QVGetLastError(), "Invalid .INI File");
  // The fixture records its Init call, so an empty record shows that no module got that far. The
  // empty trace shows that the file is checked as a whole before the first traced step of set-up.
  EXPECT_TRUE(ReadLines(record).empty());
  EXPECT_TRUE(ReadLines(trace).empty());
}

TEST(CheckerTest, NewCheckerCountsNothing) {
  ScratchDir scratch;
  // An empty configuration is valid: no section is required to get a checker.
  CheckerPtr checker(QVCreate(WriteConfig(scratch, "").c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(QVGetErrorCount(checker.get()), 0u);
  EXPECT_EQ(QVGetWarningCount(checker.get()), 0u);
  EXPECT_EQ(QVGetFileCount(checker.get()), 0u);
  EXPECT_EQ(QVGetLastErrorCount(checker.get()), 0u);
  EXPECT_EQ(QVGetLastWarningCount(checker.get()), 0u);
}

// Modules see the mode through TOConfig::GetPartialTestMode, which the
// fixture records with every call.
TEST(CheckerTest, FullTestModeReachesTheModules) {
  ScratchDir scratch;
  const std::string record = scratch.File("record.txt");
  const std::string config =
      WriteConfig(scratch, "[Quorvel]\nModPath=" + FixtureDir() +
                               "\n[Quorvel.Modules]\n" + ModuleFile("Alpha") +
                               "=*.bin\n" + FixtureSection("Alpha", record));
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  const unsigned char data[] = {'x'};

  // With set false the mode is left alone, which lets the first step check the default.
  struct Step {
    bool set;
    int full;
    const char* expected;
  };
  // A new checker is in partial mode. Any value but 0 turns full mode on, negative ones included,
  // so 5 and -1 both give partial=0. The 0 in between shows that the mode can be switched back on
  // a living checker.
  const Step steps[] = {
      {false, 0, "Alpha Test file=a.bin length=1 partial=1 data=x"},
      {true, 5, "Alpha Test file=a.bin length=1 partial=0 data=x"},
      {true, 0, "Alpha Test file=a.bin length=1 partial=1 data=x"},
      {true, -1, "Alpha Test file=a.bin length=1 partial=0 data=x"},
      {true, 1, "Alpha Test file=a.bin length=1 partial=0 data=x"},
  };
  // Init is recorded once, during creation; each step then adds exactly one line, as a.bin matches
  // the module's single pattern.
  std::vector<std::string> expected = {"Alpha Init"};
  for (const Step& step : steps) {
    if (step.set) QVSetFullTestMode(checker.get(), step.full);
    ASSERT_EQ(QVTestFileEx(checker.get(), "a.bin", data, 1, &info), 1);
    expected.push_back(step.expected);
  }
  EXPECT_EQ(ReadLines(record), expected);
}

}  // namespace
}  // namespace qv
