// The named values a host reads about a checker's configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

using testing::CheckerPtr;
using testing::FixtureDir;
using testing::ModuleFile;
using testing::ScratchDir;
using testing::WriteConfig;

// Turns a null value into a visible text, because a std::string must not be built from a null
// pointer. It also keeps "no such value" apart from a value that is empty, which the tests below
// rely on.
std::string Value(void* checker, const char* name) {
  const char* value = QVGetValue(checker, name);
  return value == nullptr ? "<null>" : value;
}

// The separators are converted to the platform's own, since the expected text is compared with the
// reported path character by character.
std::string InFolder(const std::string& folder, const std::string& module) {
  return (std::filesystem::path(folder) / ModuleFile(module))
      .make_preferred()
      .string();
}

TEST(ValuesTest, ConfigurationFactsInLoadOrder) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string sdk = FixtureDir("sdk");
  // Legacy is listed first on purpose: the expected values below put LastByte first, so the order
  // of the lines in the module list is not the load order. The IgnoreExt value mixes commas,
  // spaces, semicolons and a tab.
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=" + sdk +
                                        "\nIgnoreExt=*.tmp, *.log;;*.bak\t\n"
                                        "[Quorvel.Modules]\n" +
                                        ModuleFile("Legacy") + "=*.b *.A\n" +
                                        ModuleFile("LastByte") + "=*.a\n")
                   .c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  const std::string last = ModuleFile("LastByte");
  const std::string legacy = ModuleFile("Legacy");
  // Each module takes one line, with its name and full path separated by a tab. The lines come in
  // the order of the names, LastByte before Legacy, and the last one ends in a newline too.
  EXPECT_EQ(Value(checker.get(), "config.modules"),
            last + "\t" + InFolder(sdk, "LastByte") + "\n" + legacy + "\t" +
                InFolder(sdk, "Legacy") + "\n");
  // *.A was registered first: the pattern keeps that case.
  EXPECT_EQ(Value(checker.get(), "config.module-patterns"),
            last + "\t*.A\n" + legacy + "\t*.A\n" + legacy + "\t*.b\n");
  EXPECT_EQ(Value(checker.get(), "config.module-revisions"),
            last + "\t2\n" + legacy + "\t1\n");
  // Comma, semicolon, space and tab all separate patterns, and the empty entry between the two
  // semicolons yields no line. Three patterns are left, in the order written.
  EXPECT_EQ(Value(checker.get(), "config.ignore-patterns"),
            "*.tmp\n*.log\n*.bak\n");
  EXPECT_EQ(Value(checker.get(), "config.trace-file"),
            scratch.File("trace.txt"));
  // A name that is not known gives null, not an empty text. The "config." prefix is part of the
  // name, so "modules" alone is unknown as well, and a null name is answered in the same way.
  EXPECT_EQ(QVGetValue(checker.get(), "config.unknown"), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), "modules"), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), ""), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), nullptr), nullptr);

  // The text stays where it is while the checker lives.
  const char* modules = QVGetValue(checker.get(), "config.modules");
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  const unsigned char byte = 'x';
  ASSERT_EQ(QVTestFileEx(checker.get(), "one.a", &byte, 1, &info), 1);
  // On two char pointers EXPECT_EQ compares the addresses, not the characters. A file was tested
  // in between, so this shows that neither the test nor a second request moves the text a host may
  // still hold.
  EXPECT_EQ(QVGetValue(checker.get(), "config.modules"), modules);
}

// Where the module search finds each module that the configuration names,
// without loading one: the file loading would take, in load order.
TEST(ValuesTest, ModuleFilesAreWhereTheSearchFindsThem) {
  // Each case starts from the same two folders, alters them through change, and names the files
  // that the search must then report.
  struct Case {
    const char* name;
    // Changes the folders a and b (searched in that order), which start
    // with a/One.so and b/Two.so.
    void (*change)(const std::string& root);
    std::string files;  // with ROOT for the scratch folder
  };
  const Case cases[] = {
      {"each in the folder it is in", [](const std::string&) {},
       "One.so\tROOT/a/One.so\nTwo.so\tROOT/b/Two.so\n"},
      {"a file of the name in an earlier folder",
       [](const std::string& root) {
         // Folder a is searched first, so its file wins over b/Two.so. The content does not
         // matter, because the search goes by name and nothing is loaded.
         testing::WriteFile(root + "/a/Two.so", "x");
       },
       "One.so\tROOT/a/One.so\nTwo.so\tROOT/a/Two.so\n"},
      {"a folder of the name in an earlier folder",
       [](const std::string& root) {
         // A folder is not a file that could be loaded, so the search must pass over it and go on
         // to b. A plain check that the name exists would stop here.
         std::filesystem::create_directory(root + "/a/Two.so");
       },
       "One.so\tROOT/a/One.so\nTwo.so\tROOT/b/Two.so\n"},
      {"a dangling link of the name in an earlier folder",
       [](const std::string& root) {
#ifndef _WIN32  // links need a right that Windows users lack
         // The link's target does not exist. The search has to look through the link, find no file
         // behind it and go on to b.
         std::filesystem::create_symlink(root + "/nowhere", root + "/a/Two.so");
#else
         (void)root;
#endif
       },
       "One.so\tROOT/a/One.so\nTwo.so\tROOT/b/Two.so\n"},
      {"a module file gone",
       [](const std::string& root) {
         // A module that is found nowhere keeps its line, with nothing after the tab. The checker
         // is still created, as it does not need the file.
         std::filesystem::remove(root + "/b/Two.so");
       },
       "One.so\tROOT/a/One.so\nTwo.so\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string root = scratch.path().string();
    std::filesystem::create_directories(root + "/a");
    std::filesystem::create_directories(root + "/b");
    testing::WriteFile(root + "/a/One.so", "one");
    testing::WriteFile(root + "/b/Two.so", "two");
    // The folders are changed before the checker is created, so the search sees the altered state
    // whether it runs at creation or when the value is read.
    c.change(root);
    // Not modules at all: nothing is loaded.
    CheckerPtr checker(QVCreateWithoutModules(
        WriteConfig(scratch, "[Quorvel]\nModPath=" + root + "/a;" + root +
                                 "/b\n[Quorvel.Modules]\nTwo.so=*.b\n"
                                 "One.so=*.a\n")
            .c_str()));
    ASSERT_NE(checker, nullptr) << QVGetLastError();
    std::string files = c.files;
    // Each pass fills in one ROOT, so a case with two found files takes two passes, and the loop
    // ends when no ROOT is left.
    for (size_t at; (at = files.find("ROOT")) != std::string::npos;) {
      files.replace(at, 4, root);
    }
#ifdef _WIN32
    // The expected texts are written with forward slashes, while the values report paths with the
    // platform's separator.
    std::replace(files.begin(), files.end(), '/', '\\');
#endif
    EXPECT_EQ(Value(checker.get(), "config.module-files"), files);
    // These two values describe loaded modules, so they are empty here although module-files names
    // the files. Empty is not null: the names are known, there is just nothing to list.
    EXPECT_EQ(Value(checker.get(), "config.modules"), "");
    EXPECT_EQ(Value(checker.get(), "config.module-patterns"), "");
  }
}

// A checker without modules reads the whole configuration but its module
// list: it ignores the same names, and has no module for any other.
TEST(ValuesTest, CheckerWithoutModulesIgnoresTheSameNames) {
  ScratchDir scratch;
  const std::string config = WriteConfig(
      scratch, "[Quorvel]\nModPath=" + FixtureDir("sdk") +
                   "\nIgnoreExt=*.tmp\n[Quorvel.Modules]\n" +
                   ModuleFile("LastByte") + "=*.a\nMissing.so=*.b\n");
  // Missing.so is nowhere, which a checker with modules cannot do without.
  // (No QVCreate of it here: under wine this program is one process, and
  // its failure would set the text that the exports' first test reads.)
  CheckerPtr checker(QVCreateWithoutModules(config.c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  EXPECT_EQ(Value(checker.get(), "config.ignore-patterns"), "*.tmp\n");
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  const unsigned char byte = 'x';
  QV_FILE_STATUS status = {};
  // The caller fills in the structure's size before the call, which tells the library how much of
  // it the caller knows.
  status.struct_size = sizeof status;
  // The test call returns 1 for an ignored file and also for one of unknown type below, so the
  // return value cannot tell them apart. The outcome in the status does.
  ASSERT_EQ(QVTestFileEx(checker.get(), "one.tmp", &byte, 1, &info), 1);
  ASSERT_EQ(QVGetFileStatus(checker.get(), &status), 1);
  EXPECT_EQ(status.outcome, QV_FILE_IGNORED);
  ASSERT_EQ(QVTestFileEx(checker.get(), "one.a", &byte, 1, &info), 1);
  ASSERT_EQ(QVGetFileStatus(checker.get(), &status), 1);
  // The name one.a matches the pattern given for LastByte, but that module was not loaded, so
  // nothing claims the file.
  EXPECT_EQ(status.outcome, QV_FILE_UNKNOWN_TYPE);
  // A configuration that cannot be read fails the same way.
  EXPECT_EQ(QVCreateWithoutModules(scratch.File("none.ini").c_str()), nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 30u);
}

// A checker without modules reads every line of the configuration as a
// checker with them does: the sections around the module list, and the
// names the list holds.
TEST(ValuesTest, CheckerWithoutModulesReadsTheConfigurationAround) {
  struct Case {
    const char* name;
    std::string config;
    std::string ignore_patterns;
    std::string module_files;  // ModPath names no folder: found nowhere
  };
  // The cases also fix how lines are read: "[quorvel.MODULES]" counts as the module list whatever
  // its case, and the spaces around "=" in "B.so = *.b" belong neither to the name nor to the
  // pattern. The IgnoreExt line stands before the list in some cases and after it in others, so
  // that skipping the list must not swallow its neighbours.
  const Case cases[] = {
      {"the list between two sections",
       "[Quorvel]\nIgnoreExt=*.t\n[Quorvel.Modules]\nA.so=*.a\nB.so = *.b\n"
       "[Quorvel.Report]\nFormat.Report.Header=x\n",
       "*.t\n", "A.so\t\nB.so\t\n"},
      {"at the end, without a last newline",
       "[Quorvel]\nIgnoreExt=*.t\n[quorvel.MODULES]\nA.so=*.a", "*.t\n",
       "A.so\t\n"},
      {"comments and blank lines",
       "[Quorvel.Modules]\n; the list\n\nA.so=*.a\n[Quorvel]\nIgnoreExt=*.t\n",
       "*.t\n", "A.so\t\n"},
      {"indented header, CRLF lines",
       "[Quorvel]\r\nIgnoreExt=*.t\r\n  [Quorvel.Modules]  \r\nA.so=*.a\r\n"
       "[B]\r\nk=v\r\n",
       "*.t\n", "A.so\t\n"},
      {"no module list", "[Quorvel]\nIgnoreExt=*.txt\n", "*.txt\n", ""},
      {"an empty module list",
       "[Quorvel.Modules]\n; none yet\n[Quorvel]\nIgnoreExt=*.t\n", "*.t\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    CheckerPtr checker(
        QVCreateWithoutModules(WriteConfig(scratch, c.config).c_str()));
    // Creation succeeds although none of the listed modules exists, since only their names are
    // read.
    ASSERT_NE(checker, nullptr) << QVGetLastError();
    EXPECT_EQ(Value(checker.get(), "config.ignore-patterns"),
              c.ignore_patterns);
    EXPECT_EQ(Value(checker.get(), "config.module-files"), c.module_files);
  }
}

// The folders searched for modules, as full paths in the order searched: a
// relative entry is taken from the configuration's folder.
TEST(ValuesTest, ModuleFoldersInSearchOrder) {
  // One folder serves all cases, because the expected texts are built from its path before the
  // loop starts.
  ScratchDir scratch;
  const std::string elsewhere = FixtureDir("two");
  struct Case {
    const char* name;
    std::string main_section;
    std::string expected;
  };
  // A missing ModPath and an empty one differ: without the key the configuration's own folder is
  // searched, while "ModPath=" leaves no folder at all. The folder lib is listed although this
  // test does not create it, so the value tells where the search looks, not what it finds there.
  const Case cases[] = {
      {"absolute, then relative", "ModPath=" + elsewhere + ";lib\n",
       elsewhere + "\n" + scratch.File("lib") + "\n"},
      {"relative, then absolute", "ModPath=lib;" + elsewhere + "\n",
       scratch.File("lib") + "\n" + elsewhere + "\n"},
      {"no ModPath: the configuration's folder", "",
       scratch.path().string() + "\n"},
      {"an empty ModPath", "ModPath=\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckerPtr checker(
        QVCreate(WriteConfig(scratch, "[Quorvel]\n" + c.main_section).c_str()));
    // No module is listed, so the checker can be created even when its folders are missing or
    // there are none.
    ASSERT_NE(checker, nullptr) << QVGetLastErrorDetail();
    EXPECT_EQ(Value(checker.get(), "config.module-dirs"), c.expected);
  }
}

TEST(ValuesTest, RunningCountersFollowTheFormats) {
  ScratchDir scratch;
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=.\n").c_str()));
  ASSERT_NE(checker, nullptr);
  struct FormatCase {
    long id;
    const char* format;
    const char* expected;
  };
  // The value is "1" when a format uses a running count, here %n, %e or %w, and "0" otherwise.
  // Flags and width before the letter are skipped, so "%-4n" counts as %n and "%12w" as %w. A
  // doubled "%%" is a literal percent sign, which makes the n in "%%n" plain text, and a lone "%"
  // at the end names nothing.
  const FormatCase cases[] = {
      {QV_FORMAT_FILE_ERROR, "%F: %x", "0"},
      {QV_FORMAT_FILE_ERROR, "%%n and %%e are text", "0"},
      {QV_FORMAT_FILE_ERROR, "%-4n files", "1"},
      {QV_FORMAT_FILE_ERROR, "%x", "0"},
      {QV_FORMAT_REPORT_FOOTER, "%e errors", "1"},
      {QV_FORMAT_REPORT_FOOTER, "%12w", "1"},
      {QV_FORMAT_REPORT_FOOTER, "ends with %", "0"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    // All cases share one checker, so a format stays until another replaces it. The fourth case,
    // "%x", takes "%-4n" away again and brings the value back to "0"; without it the later footer
    // cases would begin at "1".
    ASSERT_EQ(QVSetReportFormat(checker.get(), c.id, c.format), 1);
    EXPECT_EQ(Value(checker.get(), "config.running-counters"), c.expected);
  }
}

TEST(ValuesTest, TraceFileOfTheDefaultConfiguration) {
  ScratchDir scratch;
  // The trace file is set before the checker is created, and the configuration says nothing about
  // tracing, so the path in the value can only come from here.
  testing::ScopedTraceFile trace(scratch.File("elsewhere.txt"));
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=.\n").c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(Value(checker.get(), "config.trace-file"),
            scratch.File("elsewhere.txt"));
  // A configuration without a module list gives an empty text, not null.
  EXPECT_EQ(Value(checker.get(), "config.modules"), "");
}

// Each module's version text on one line, empty without one; the library's
// own version.
TEST(ValuesTest, ModuleAndLibraryVersions) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string sdk = FixtureDir("sdk");
  CheckerPtr checker(QVCreate(
      WriteConfig(scratch, "[Quorvel]\nModPath=" + sdk +
                               "\n[Quorvel.Modules]\n" + ModuleFile("Minimal") +
                               "=*.a\n" + ModuleFile("Legacy") + "=*.b\n")
          .c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastErrorDetail();
  // Legacy has no version text but keeps its line with an empty second field, so these lines still
  // pair up with those of the other module values.
  EXPECT_EQ(Value(checker.get(), "config.module-versions"),
            ModuleFile("Legacy") + "\t\n" + ModuleFile("Minimal") +
                "\tMinimal 1.0 (tab here)\n");
  EXPECT_EQ(Value(checker.get(), "library.version"), QUORVEL_TEST_VERSION);
}

// The modules' facts as records, in load order: what the "config.module*"
// values say, from a checker with its modules and from one without.
TEST(ValuesTest, ModulesAreVisitedInLoadOrderWithTheirFacts) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string sdk = FixtureDir("sdk");
  const std::string config =
      WriteConfig(scratch, "[Quorvel]\nModPath=" + sdk +
                               "\n[Quorvel.Modules]\n" + ModuleFile("Minimal") +
                               "=*.b *.A\n" + ModuleFile("Legacy") + "=*.a\n");
  // Runs one visit and returns a line of text per module, with the fields separated by "|" so that
  // an empty field stays visible. The visitor is a plain function pointer, so its lambda can
  // capture nothing and gets its state through the context pointer.
  const auto visit = [](void* checker, size_t stop_after) {
    struct Visit {
      std::vector<std::string> lines;
      size_t stop_after;
    } visit{{}, stop_after};
    const int result = QVVisitModules(
        checker,
        [](void* context, const QV_MODULE_FACTS* module) {
          auto* seen = static_cast<Visit*>(context);
          std::string line = std::string(module->name) + "|" + module->path +
                             "|" + module->found_path + "|" +
                             std::to_string(module->revision) + "|" +
                             module->version + "|";
          // The patterns are an array with a separate count. For a module that was not loaded the
          // count is 0, and the loop adds nothing after the last bar.
          for (uint32_t i = 0; i < module->pattern_count; ++i) {
            line += std::string(i == 0 ? "" : " ") + module->patterns[i];
          }
          // The library states the size of the record it passes. It may be larger than the
          // structure known here, but must not be smaller, or the fields read above would lie
          // outside it.
          EXPECT_GE(module->struct_size, sizeof(QV_MODULE_FACTS));
          seen->lines.push_back(line);
          // Returning 1 asks for the next module and 0 ends the visit. With stop_after 1 the first
          // line makes the test 1 < 1, which is false, so a single module is seen.
          return seen->lines.size() < seen->stop_after ? 1 : 0;
        },
        &visit);
    // A visit that the visitor ended early is still a success. The result 0 is kept for the bad
    // arguments at the end of this test.
    EXPECT_EQ(result, 1);
    return visit.lines;
  };
  const std::string legacy = ModuleFile("Legacy");
  const std::string minimal = ModuleFile("Minimal");
  const std::string legacy_path = InFolder(sdk, "Legacy");
  const std::string minimal_path = InFolder(sdk, "Minimal");
  CheckerPtr loaded(QVCreate(config.c_str()));
  ASSERT_NE(loaded, nullptr) << QVGetLastErrorDetail();
  // *.A was registered first: the pattern keeps that case.
  EXPECT_EQ(visit(loaded.get(), 99),
            (std::vector<std::string>{
                legacy + "|" + legacy_path + "|" + legacy_path + "|1||*.A",
                minimal + "|" + minimal_path + "|" + minimal_path +
                    "|2|Minimal 1.0 (tab here)|*.A *.b"}));
  EXPECT_EQ(visit(loaded.get(), 1).size(), 1u) << "a visitor's 0 stops";
  CheckerPtr without(QVCreateWithoutModules(config.c_str()));
  ASSERT_NE(without, nullptr) << QVGetLastErrorDetail();
  // Without loading, only the name and the place where the file was found are known. The path of
  // the loaded file and the version are empty texts, not null, the revision is 0 and there are no
  // patterns.
  EXPECT_EQ(visit(without.get(), 99),
            (std::vector<std::string>{legacy + "||" + legacy_path + "|0||",
                                      minimal + "||" + minimal_path + "|0||"}));
  const QV_MODULE_VISITOR none = nullptr;
  // A null visitor and a null checker are both refused with 0 instead of being called or read.
  EXPECT_EQ(QVVisitModules(loaded.get(), none, nullptr), 0);
  EXPECT_EQ(
      QVVisitModules(
          nullptr, [](void*, const QV_MODULE_FACTS*) { return 1; }, nullptr),
      0);
}

// QVSetTraceFile moves a checker's trace, or turns it off, for what follows.
TEST(ValuesTest, TraceFileSetByTheHost) {
  ScratchDir scratch;
  const std::string default_trace = scratch.File("default.txt");
  testing::ScopedTraceFile trace(default_trace);
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=.\n").c_str()));
  ASSERT_NE(checker, nullptr);
  // The results of these tests do not matter and are not checked. Each call is made for the trace
  // lines it writes, which the name passed in makes easy to find.
  const auto test_one = [&](const char* name) {
    _TO_FILE_INFORMATION info{};
    QVTestFileEx(checker.get(), name, reinterpret_cast<const uint8_t*>("x"), 1,
                 &info);
  };
  EXPECT_EQ(QVSetTraceFile(nullptr, "x.txt"), 0);

  const std::string moved = scratch.File("moved.txt");
  EXPECT_EQ(QVSetTraceFile(checker.get(), moved.c_str()), 1);
  EXPECT_EQ(Value(checker.get(), "config.trace-file"), moved);
  // Taken after the move, because creating the checker may already have written to the default
  // file. From here on that file must not change at all, so the whole text is compared.
  const std::string before = testing::ReadFile(default_trace);
  test_one("first.bin");
  EXPECT_NE(testing::ReadFile(moved).find("Testing first.bin"),
            std::string::npos);
  EXPECT_EQ(testing::ReadFile(default_trace), before);

  // A relative path is taken from the current folder when it is set.
  const std::filesystem::path here = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is changed just around this one call
  // and put back before anything is checked. The value must still name the scratch folder
  // afterwards, which shows that the path was made absolute when it was set.
  std::filesystem::current_path(scratch.path());
  const int relative = QVSetTraceFile(checker.get(), "relative.txt");
  std::filesystem::current_path(here);
  EXPECT_EQ(relative, 1);
  EXPECT_EQ(Value(checker.get(), "config.trace-file"),
            scratch.File("relative.txt"));

  // An empty path and a null one both turn the trace off. The cast gives both elements of the list
  // the same type, without which the loop would not compile.
  for (const char* off : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(QVSetTraceFile(checker.get(), off), 1);
    EXPECT_EQ(Value(checker.get(), "config.trace-file"), "");
    test_one("quiet.bin");
  }
  EXPECT_EQ(testing::ReadFile(moved).find("quiet.bin"), std::string::npos);
  EXPECT_EQ(testing::ReadFile(default_trace), before);
  // No file was tested while this path was set, so setting a trace file does not create it.
  EXPECT_FALSE(std::filesystem::exists(scratch.File("relative.txt")));

  // Too long to be a path: refused, the trace stays off.
  const std::string too_long(70000, 'a');
  // The refused call must leave the earlier setting as it was, which is why the value is read
  // again.
  EXPECT_EQ(QVSetTraceFile(checker.get(), too_long.c_str()), 0);
  EXPECT_EQ(Value(checker.get(), "config.trace-file"), "");
}

// A writer that asks, for each line it takes, the module's words and name.
class WordsWriter final : public TOLogWriter {
 public:
  // Must be set before the first line arrives, since Write asks this checker for its values. It
  // cannot be passed at creation here, as the test makes the checker first.
  void* checker = nullptr;
  std::vector<std::string> seen;  // "KIND|TEXT|MESSAGE|MODULE"
  int32_t Write(int32_t kind, const char* text) override {
    // Both values are asked for and copied inside the call, because they are gone once it returns.
    // Through Value a null would show as "<null>", so an empty field means the text was really
    // empty.
    seen.push_back(std::to_string(kind) + "|" + text + "|" +
                   Value(checker, "line.message") + "|" +
                   Value(checker, "line.module"));
    return 1;
  }
};

// The module's own words and name beside each formatted line, during the
// writer's call only; the lines the checker wraps around them have none.
TEST(ValuesTest, LineWordsAndModuleWhileTheLineIsWritten) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string record = scratch.File("record.txt");
  // Alpha reports three lines through its actions, while beta reports none and merely returns 2.
  // The bar at the start of a format protects the spaces after it and is not written itself: "|
  // error: %x" gives "  error: bad frame".
  CheckerPtr checker(QVCreate(
      WriteConfig(
          scratch,
          "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
              ModuleFile("Alpha") + "=*.alp\n" + ModuleFile("beta") +
              "=*.bet\n" +
              testing::FixtureSection(
                  "Alpha", record,
                  "TestActions=message:looked|warning(3):odd header "
                  "%d|error:bad frame\nTestResult=1\n") +
              testing::FixtureSection("beta", record, "TestResult=2\n") +
              "[Quorvel.Report]\nFormat.File.ErrorHeader=EH %N\n"
              "Format.File.ErrorFooter=EF\n"
              "Format.File.Error=|  error: %x\n"
              "Format.File.Warning=|  warning: %x\n"
              "Format.File.Message=|  %x\n"
              "Format.File.DiagnosticHeader=DH\n"
              "Format.File.DiagnosticFooter=DF\n")
          .c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  WordsWriter writer;
  writer.checker = checker.get();
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  const _TO_FILE_INFORMATION info = testing::FileInfo(1);
  const unsigned char byte = 'x';
  // No line is being written yet, so the value is null. During a header or footer line it is empty
  // instead.
  EXPECT_EQ(QVGetValue(checker.get(), "line.message"), nullptr);
  ASSERT_EQ(QVTestFileEx(checker.get(), "one.alp", &byte, 1, &info), 1);
  ASSERT_EQ(QVTestFileEx(checker.get(), "two.bet", &byte, 1, &info), 1);
  // The first number is the kind handed to the writer, negative for the header and footer lines.
  // The words come without the format's indentation and prefix, with the number already filled in:
  // "odd header %d" and 3 give "odd header 3". For beta the checker supplies the words itself, but
  // still names beta as the module and uses the diagnostic header and footer.
  const std::vector<std::string> expected = {
      "-6|EH one.alp||",
      "0||  looked|looked|Alpha",
      "1||  warning: odd header 3|odd header 3|Alpha",
      "2||  error: bad frame|bad frame|Alpha",
      "-5|EF||",
      "-10|DH||",
      "2||  error: Testmodule beta failed|Testmodule beta failed|beta",
      "-9|DF||",
  };
  EXPECT_EQ(writer.seen, expected);
  EXPECT_EQ(QVGetValue(checker.get(), "line.message"), nullptr);
  EXPECT_EQ(QVGetValue(checker.get(), "line.module"), nullptr);
}

}  // namespace
}  // namespace qv
