// Set-up of a checker from its configuration file: module directories,
// ignore patterns, modules and patterns, report formats and Dump flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "platform/platform.h"
#include "quorvel.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::CheckerPtr;
using testing::FixtureDir;
using testing::ModuleFile;
using testing::ScratchDir;
using testing::WriteConfig;

// The cast is unchecked and relies on the handle having been made by QVCreate. It gives the
// inspector the object behind the handle.
const CQuorveler& View(const CheckerPtr& checker) {
  return *static_cast<const CQuorveler*>(checker.get());
}

// make_preferred changes a path in place, hence the copy of the const argument. On Windows
// cfg/mods becomes cfg\mods; on POSIX the text stays as it is.
std::string Native(const fs::path& path) {
  return fs::path(path).make_preferred().string();
}

TEST(ModuleDirsTest, DefaultIsTheConfigurationFilesFolder) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "cfg");
  // The configuration sits one folder below the scratch folder, so that a default of any other
  // folder would give a different path.
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\n", "cfg/q.ini").c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(CheckerInspector::module_dirs(View(checker)),
            std::vector<std::string>{Native(scratch.path() / "cfg")});
}

// Relative entries are taken from the configuration file's folder, not from
// the host's current folder, which set-up leaves as it found it.
TEST(ModuleDirsTest, EntriesAreMadeAbsoluteAgainstTheConfigFolder) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "cfg");
  const fs::path absolute = scratch.path() / "abs" / "checks";
  // Only semicolons split ModPath: the blank and the comma in "my mods, old" belong to the name.
  // The empty pieces at the end give no directory. "./x/.." cancels out although no folder x
  // exists, and the listed folders need not exist either to be kept.
  const std::string config =
      WriteConfig(scratch,
                  "[Quorvel]\nModPath=mods;../shared;" +
                      absolute.generic_string() + ";./x/../my mods, old;;\n",
                  "cfg/q.ini");
  const fs::path cwd_before = fs::current_path();
  CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_EQ(fs::current_path(), cwd_before);
  const std::vector<std::string> expected = {
      Native(scratch.path() / "cfg" / "mods"),
      Native(scratch.path() / "shared"),
      Native(absolute),
      Native(scratch.path() / "cfg" / "my mods, old"),
  };
  EXPECT_EQ(CheckerInspector::module_dirs(View(checker)), expected);
}

// A ModPath that is present but has no entries is not the same as a missing one: the default
// folder does not step in.
TEST(ModuleDirsTest, OnlySemicolonsGiveNoDirectory) {
  ScratchDir scratch;
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=;;;\n").c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_TRUE(CheckerInspector::module_dirs(View(checker)).empty());
}

// Every configured module is then missing, even one that stands in the
// configuration file's own folder.
TEST(ModuleDirsTest, OnlySemicolonsMakeEveryModuleMissing) {
  ScratchDir scratch;
  fs::copy_file(fs::path(FixtureDir()) / ModuleFile("Alpha"),
                scratch.path() / ModuleFile("Alpha"));
  const std::string config =
      WriteConfig(scratch, "[Quorvel]\nModPath=;;;\n[Quorvel.Modules]\n" +
                               ModuleFile("Alpha") + "=*\n");
  EXPECT_EQ(QVCreate(config.c_str()), nullptr);
  EXPECT_EQ(QVGetLastErrorCode(), 2u);
  EXPECT_STREQ(QVGetLastError(), "Missing Test Module");
}

// Makes the current folder another one while it lives.
class ScopedCurrentFolder {
 public:
  // The initialiser runs before the body, so the old folder is remembered before it is replaced.
  explicit ScopedCurrentFolder(const fs::path& folder)
      : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Runs on an early return from a failed ASSERT too, so the tests after it in the same process
  // start from the usual folder.
  ~ScopedCurrentFolder() { fs::current_path(previous_); }
  // Not copyable, because each copy would put the old folder back once more when it dies, possibly
  // while another object still relies on its own folder.
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  fs::path previous_;
};

// A configuration deep in the tree, its relative ModPath beside it, and a
// module of the same name in a folder of that name under the current
// folder, as an attacker would leave it: the module is never taken from
// there. Where the platform's path limit cannot hold the configuration's
// path, the entry is dropped with a trace line and the module is missing.
TEST(ModuleDirsTest, LongConfigurationPathNeverSearchesTheCurrentFolder) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  // Names of forty letters are added until the path has at least 300 characters, more than the
  // classic Windows limit of 260. If the path with cfg has 64 characters, five steps give 64 + 5 *
  // 41 = 269 and the sixth gives 310. Many short names are needed because file systems commonly
  // limit a single name to about 255.
  fs::path deep = scratch.path() / "cfg";
  while (deep.string().size() < 300) deep /= std::string(40, 'd');
  // With an error code, the calls report a path that is too long instead of throwing, so the test
  // can go on and check the failing outcome.
  std::error_code error;
  fs::create_directories(deep / "mods", error);
  // Kept at once, because the copy below writes its own result into the same error variable.
  const bool deep_tree = !error;
  fs::copy_file(fs::path(FixtureDir()) / ModuleFile("Alpha"),
                deep / "mods" / ModuleFile("Alpha"), error);
  if (deep_tree) {
    const std::string text = "[Quorvel]\nModPath=mods\n[Quorvel.Modules]\n" +
                             ModuleFile("Alpha") + "=*\n";
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before QVCreate reads it.
    std::ofstream(deep / "q.ini") << text;
  }
  const fs::path attacker = scratch.path() / "attacker";
  fs::create_directories(attacker / "mods");
  fs::copy_file(fs::path(FixtureDir()) / ModuleFile("Alpha"),
                attacker / "mods" / ModuleFile("Alpha"));
  const std::string config = Native(deep / "q.ini");

  // Declared before the checker and after the scratch folder. Destruction runs the other way
  // round: the checker goes first, then the old folder is restored, and the scratch folder goes
  // last. On Windows a process's current folder cannot be removed.
  ScopedCurrentFolder inside(attacker);
  CheckerPtr checker(QVCreate(config.c_str()));
  // The outcome depends on the platform: with a tree that could be made and a configuration path
  // within the limit, creation must succeed from the deep folder. In the other case it must fail.
  if (platform::kMaxPathChars >= config.size() && deep_tree) {
    ASSERT_NE(checker, nullptr) << QVGetLastErrorDetail();
    EXPECT_EQ(CheckerInspector::module_dirs(View(checker)),
              std::vector<std::string>{Native(deep / "mods")});
    // The value holds the module's name, a tab, its full path and a line end. The path proves
    // which of the two copies was taken; the name alone could not, since both share it.
    EXPECT_EQ(std::string(QVGetValue(checker.get(), "config.modules")),
              ModuleFile("Alpha") + "\t" +
                  Native(deep / "mods" / ModuleFile("Alpha")) + "\n");
  } else {
    // The copy under the current folder is a working module and must not rescue the creation.
    EXPECT_EQ(checker, nullptr);
    // The configuration is unreadable (30) or its entry dropped (2).
    if (deep_tree && QVGetLastErrorCode() != 30) {
      EXPECT_STREQ(QVGetLastError(), "Missing Test Module");
      const std::vector<std::string> lines =
          testing::ReadLines(scratch.File("trace.txt"));
      // Searched for in the whole trace, since other steps may have written lines before or after
      // it.
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "ModPath entry mods dropped: its full path cannot "
                          "be formed"),
                lines.end());
    }
  }
}

// An entry whose full path cannot be formed is dropped with a trace line;
// the entries after it are searched as usual.
TEST(ModuleDirsTest, EntryWithoutAFullPathIsDropped) {
  ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  // The last name alone has as many characters as the limit, so the full path exceeds it wherever
  // the scratch folder lies.
  const std::string too_long =
      Native(scratch.path() / std::string(platform::kMaxPathChars, 'x'));
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=" + too_long + ";" +
                                        FixtureDir() + "\n[Quorvel.Modules]\n" +
                                        ModuleFile("Alpha") + "=*\n")
                   .c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastErrorDetail();
  // The dropped entry leaves no gap or empty string behind; only the usable directory remains.
  EXPECT_EQ(CheckerInspector::module_dirs(View(checker)),
            std::vector<std::string>{FixtureDir()});
  const std::vector<std::string> lines =
      testing::ReadLines(scratch.File("trace.txt"));
  // The trace line is cut at its limit, line end kept.
  const std::string dropped =
      "ModPath entry " + too_long + " dropped: its full path cannot be formed";
  // A trace line holds at most 511 characters, and when it is cut the last one becomes the line
  // end, which leaves 510 of text. For a message shorter than that, substr returns it whole.
  EXPECT_NE(std::find(lines.begin(), lines.end(), dropped.substr(0, 510)),
            lines.end());
}

TEST(IgnorePatternsTest, SplitAtBlanksCommasSemicolonsAndTabs) {
  struct Case {
    const char* value;
    std::vector<std::string> patterns;
  };
  // Runs of separators give no empty patterns, so ",;" between *.b and *.c counts as one gap. A
  // blank separates too, which turns "*.c d" into the two patterns *.c and d. A value made of
  // separators alone gives an empty list, not a list with an empty pattern.
  const Case cases[] = {
      {"*.txt, *.log;;*.bak\t", {"*.txt", "*.log", "*.bak"}},
      {"*.a\t\t*.b,,;*.c d", {"*.a", "*.b", "*.c", "d"}},
      {" ;,\t", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScratchDir scratch;
    CheckerPtr checker(
        QVCreate(WriteConfig(scratch, std::string("[Quorvel]\nIgnoreExt=") +
                                          c.value + "\n")
                     .c_str()));
    ASSERT_NE(checker, nullptr);
    EXPECT_EQ(CheckerInspector::ignore_patterns(View(checker)), c.patterns);
  }
}

TEST(IgnorePatternsTest, NoneByDefault) {
  ScratchDir scratch;
  CheckerPtr checker(QVCreate(WriteConfig(scratch, "[Quorvel]\n").c_str()));
  ASSERT_NE(checker, nullptr);
  EXPECT_TRUE(CheckerInspector::ignore_patterns(View(checker)).empty());
}

TEST(ModulesSectionTest, MissingSectionGivesACheckerWithoutModules) {
  ScratchDir scratch;
  // Configure is called on a local object because its result code can be checked directly; 0 is
  // success. A missing modules section is therefore no error.
  CQuorveler checker;
  EXPECT_EQ(checker.Configure(
                WriteConfig(scratch, "[Quorvel]\nIgnoreExt=*.txt\n").c_str()),
            0);
  EXPECT_TRUE(CheckerInspector::pattern_modules(checker).empty());
}

TEST(DumpFlagTest, OnlyYInEitherCaseAndExactTOnOrOneAreOn) {
  struct Case {
    const char* value;
    bool on;
  };
  // The whole value is compared, so "yes" and "true" are off although they begin like accepted
  // values. Case is ignored for y alone: "T" and "On" are off. An empty value is off as well, even
  // for DumpWarnings, which is on when its key is absent.
  const Case cases[] = {
      {"y", true},     {"Y", true},  {"t", true},   {"on", true},  {"1", true},
      {"yes", false},  {"T", false}, {"On", false}, {"ON", false}, {"", false},
      {"true", false}, {"2", false}, {"0", false},  {"n", false},
  };
  for (const Case& c : cases) {
    // The quotes keep the case with the empty value recognisable in a failure message.
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    ScratchDir scratch;
    const std::string value = c.value;
    // Every flag reads the same way, whatever its default.
    CheckerPtr checker(QVCreate(
        WriteConfig(scratch, "[Quorvel]\nDumpSuccessful=" + value +
                                 "\nDumpWarnings=" + value + "\nDumpErrors=" +
                                 value + "\nDumpUnknown=" + value +
                                 "\nDumpDiagnostic=" + value + "\n")
            .c_str()));
    ASSERT_NE(checker, nullptr);
    for (const char* key : {"DumpSuccessful", "DumpWarnings", "DumpErrors",
                            "DumpUnknown", "DumpDiagnostic"}) {
      // The five flags share this check, so the key is printed to tell which one failed.
      EXPECT_EQ(CheckerInspector::dump_flag(View(checker), key), c.on) << key;
    }
  }
}

// The flags come from section Quorvel; the same keys elsewhere are not read.
TEST(DumpFlagTest, DefaultsAndTheSectionTheyAreReadFrom) {
  ScratchDir scratch;
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch,
                           "[Quorvel]\n[Quorvel.Report]\nDumpSuccessful=y\n"
                           "DumpWarnings=0\nDumpErrors=0\nDumpUnknown=0\n"
                           "DumpDiagnostic=0\n")
                   .c_str()));
  ASSERT_NE(checker, nullptr);
  // Each value under Quorvel.Report is the opposite of the flag's default: y where the default is
  // off, 0 where it is on. A flag read from the wrong section would therefore fail its check.
  EXPECT_FALSE(CheckerInspector::dump_flag(View(checker), "DumpSuccessful"));
  EXPECT_TRUE(CheckerInspector::dump_flag(View(checker), "DumpWarnings"));
  EXPECT_TRUE(CheckerInspector::dump_flag(View(checker), "DumpErrors"));
  EXPECT_TRUE(CheckerInspector::dump_flag(View(checker), "DumpUnknown"));
  EXPECT_TRUE(CheckerInspector::dump_flag(View(checker), "DumpDiagnostic"));
}

// Ties a key of section Quorvel.Report to the id under which its text must be found.
struct FormatKey {
  const char* key;
  int32_t id;
};
// Seventeen rows, as many as kFormatCount, so a new format needs a new row here to be covered by
// the test below.
constexpr FormatKey kFormatKeys[] = {
    {"Format.Report.Header", QV_FORMAT_REPORT_HEADER},
    {"Format.Report.Footer", QV_FORMAT_REPORT_FOOTER},
    {"Format.File.Header", QV_FORMAT_FILE_HEADER},
    {"Format.File.Footer", QV_FORMAT_FILE_FOOTER},
    {"Format.File.Message", QV_FORMAT_FILE_MESSAGE},
    {"Format.File.WarningHeader", QV_FORMAT_FILE_WARNING_HEADER},
    {"Format.File.WarningFooter", QV_FORMAT_FILE_WARNING_FOOTER},
    {"Format.File.Warning", QV_FORMAT_FILE_WARNING},
    {"Format.File.ErrorHeader", QV_FORMAT_FILE_ERROR_HEADER},
    {"Format.File.ErrorFooter", QV_FORMAT_FILE_ERROR_FOOTER},
    {"Format.File.Error", QV_FORMAT_FILE_ERROR},
    {"Format.File.DiagnosticHeader", QV_FORMAT_FILE_DIAGNOSTIC_HEADER},
    {"Format.File.DiagnosticFooter", QV_FORMAT_FILE_DIAGNOSTIC_FOOTER},
    {"Format.File.Diagnostic", QV_FORMAT_FILE_DIAGNOSTIC},
    {"Format.File.UnknownHeader", QV_FORMAT_FILE_UNKNOWN_HEADER},
    {"Format.File.UnknownFooter", QV_FORMAT_FILE_UNKNOWN_FOOTER},
    {"Format.File.Unknown", QV_FORMAT_FILE_UNKNOWN},
};

TEST(ReportFormatsTest, EachKeyFillsTheFormatOfItsId) {
  ScratchDir scratch;
  std::string text = "[Quorvel.Report]\n";
  for (const FormatKey& format : kFormatKeys) {
    // Each text contains its own key, as in "Format.File.Error=<Format.File.Error %F>", so two
    // formats stored under each other's ids would be noticed. The %F must come back unchanged,
    // because set-up stores placeholders and does not expand them.
    text += std::string(format.key) + "=<" + format.key + " %F>\n";
  }
  CheckerPtr checker(QVCreate(WriteConfig(scratch, text).c_str()));
  ASSERT_NE(checker, nullptr);
  for (const FormatKey& format : kFormatKeys) {
    EXPECT_EQ(View(checker).Format(format.id),
              std::string("<") + format.key + " %F>");
  }
}

TEST(ReportFormatsTest, MissingSectionLeavesEveryFormatEmpty) {
  ScratchDir scratch;
  CheckerPtr checker(QVCreate(WriteConfig(scratch, "[Quorvel]\n").c_str()));
  ASSERT_NE(checker, nullptr);
  // Walks the ids themselves, not the key table, so it covers the full range from -12 to 4.
  for (int32_t id = kFirstFormatId; id <= kLastFormatId; ++id) {
    EXPECT_EQ(View(checker).Format(id), "") << id;
  }
}

// Set-up leaves the section name of the last module initialised, which a
// report header shows before any file is tested.
TEST(ModuleSectionTest, LastModuleInitialisedNamesTheSection) {
  ScratchDir scratch;
  // Gamma stands before Alpha in the file and yet is expected as the last one initialised, so the
  // order of the lines does not decide the order of initialising. Both modules have an empty
  // pattern list, which is still enough to load them. The folder part "sub" does not show in the
  // section name.
  CheckerPtr checker(
      QVCreate(WriteConfig(scratch, "[Quorvel]\nModPath=" + FixtureDir() +
                                        "\n[Quorvel.Modules]\n" +
                                        testing::ModuleName("sub", "Gamma") +
                                        "=\n" + ModuleFile("Alpha") +
                                        "=\n[Quorvel.Report]\n"
                                        "Format.Report.Header=<%T>\n")
                   .c_str()));
  ASSERT_NE(checker, nullptr);
  testing::RecordingWriter writer;
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &writer), 1);
  // No file has been tested at this point, so the name shown can only come from set-up.
  ASSERT_EQ(QVWriteHeader(checker.get()), 1);
  EXPECT_EQ(writer.lines,
            (std::vector<testing::Line>{{QV_FORMAT_REPORT_HEADER, "<Gamma>"}}));
}

// A failed module load ends set-up before the formats and flags are read.
TEST(ReportFormatsTest, NotReadWhenAModuleFails) {
  ScratchDir scratch;
  // A local object is used because QVCreate returns null on failure and would leave nothing to
  // inspect.
  CQuorveler checker;
  const std::string config = WriteConfig(
      scratch,
      "[Quorvel]\nDumpSuccessful=y\nDumpErrors=0\n[Quorvel.Modules]\n" +
          ModuleFile("Missing") +
          "=*\n[Quorvel.Report]\n"
          "Format.File.Error=E %x\n");
  // 2 is the code that a host gets from QVGetLastErrorCode for a missing module.
  EXPECT_EQ(checker.Configure(config.c_str()), 2);
  EXPECT_EQ(checker.Format(QV_FORMAT_FILE_ERROR), "");
  // Both configured values go against the defaults: y where the default is off, 0 where it is on.
  // Finding the defaults shows that the keys were not read.
  EXPECT_FALSE(CheckerInspector::dump_flag(checker, "DumpSuccessful"));
  EXPECT_TRUE(CheckerInspector::dump_flag(checker, "DumpErrors"));
}

}  // namespace
}  // namespace qv
