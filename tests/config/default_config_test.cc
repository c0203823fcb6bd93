// The default configuration as shipped: both configured copies read clean,
// point ModPath at the modules, use only keys the checker knows, and give a
// report that reads as intended.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/checker.h"
#include "api/checker_inspector.h"
#include "common/text.h"
#include "config/ini_file.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The configured copies and the module folders, relative to the test
// programs' working directory (bin/), and the installed folders.
const char* const kBuildConfig = QV_BUILD_CONFIG;
const char* const kInstallConfig = QV_INSTALL_CONFIG;
const char* const kModuleOutputDir = QV_MODULE_OUTPUT_DIR;
const char* const kInstalledConfigDir = QV_INSTALLED_CONFIG_DIR;
const char* const kInstalledModuleDir = QV_INSTALLED_MODULE_DIR;

// Membership ignores case through NoCaseLess, as key lookups in CIniFile do.
const std::set<std::string, NoCaseLess> kCheckerKeys = {
    "ModPath",    "IgnoreExt",   "DumpSuccessful", "DumpWarnings",
    "DumpErrors", "DumpUnknown", "DumpDiagnostic", "TraceFile",
};
// Both a limit and a checklist: the shipped report section may hold no other key and has to hold
// as many. A new format therefore goes into the shipped file and this list together.
const std::set<std::string, NoCaseLess> kFormatKeys = {
    "Format.Report.Header",
    "Format.Report.Footer",
    "Format.File.Header",
    "Format.File.Footer",
    "Format.File.Message",
    "Format.File.WarningHeader",
    "Format.File.WarningFooter",
    "Format.File.Warning",
    "Format.File.ErrorHeader",
    "Format.File.ErrorFooter",
    "Format.File.Error",
    "Format.File.DiagnosticHeader",
    "Format.File.DiagnosticFooter",
    "Format.File.Diagnostic",
    "Format.File.UnknownHeader",
    "Format.File.UnknownFooter",
    "Format.File.Unknown",
};

// Copies a section by index, so the pairs keep file order and outlive the CIniFile. A missing
// section counts 0 keys and gives an empty list, over which a loop of checks passes without
// checking anything.
std::vector<std::pair<std::string, std::string>> Entries(const CIniFile& ini,
                                                         const char* section) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int32_t i = 0; i < ini.GetKeyCount(section); ++i) {
    entries.emplace_back(ini.GetKeyName(section, i),
                         ini.GetKeyValue(section, i));
  }
  return entries;
}

fs::path Normal(const fs::path& path) {
  // lexically_normal folds "." and ".." by text alone, without following links or asking whether
  // the folder exists, so "bin/../modules" equals "modules" under the working directory.
  return fs::absolute(path).lexically_normal();
}

TEST(DefaultConfigTest, BothCopiesRead) {
  for (const char* path : {kBuildConfig, kInstallConfig}) {
    SCOPED_TRACE(path);
    CIniFile ini;
    EXPECT_EQ(ini.Read(path), 0);
    EXPECT_TRUE(ini.HasKey("Quorvel", "ModPath"));
  }
}

TEST(DefaultConfigTest, ModPathLeadsToTheModulesFolder) {
  CIniFile build;
  ASSERT_EQ(build.Read(kBuildConfig), 0);
  const fs::path build_modpath = build.GetValue("Quorvel", "ModPath", "");
  // ModPath is joined to the folder of the configuration file. An absolute path on the right of
  // "/" would replace that folder, and the comparison would no longer say anything about where the
  // file lies.
  ASSERT_TRUE(build_modpath.is_relative()) << build_modpath;
  EXPECT_EQ(Normal(fs::path(kBuildConfig).parent_path() / build_modpath),
            Normal(kModuleOutputDir));

  CIniFile installed;
  ASSERT_EQ(installed.Read(kInstallConfig), 0);
  const fs::path installed_modpath =
      installed.GetValue("Quorvel", "ModPath", "");
  ASSERT_TRUE(installed_modpath.is_relative()) << installed_modpath;
  // The installed folders are compared as text, without fs::absolute, so both have to be given
  // from the same base. A trailing slash on one side alone would make them differ.
  EXPECT_EQ(
      (fs::path(kInstalledConfigDir) / installed_modpath).lexically_normal(),
      fs::path(kInstalledModuleDir).lexically_normal());
}

TEST(DefaultConfigTest, UsesOnlyKeysTheCheckerReads) {
  CIniFile ini;
  ASSERT_EQ(ini.Read(kBuildConfig), 0);
  for (const auto& [key, value] : Entries(ini, "Quorvel")) {
    EXPECT_EQ(kCheckerKeys.count(key), 1u) << key;
  }
  const auto formats = Entries(ini, "Quorvel.Report");
  for (const auto& [key, value] : formats) {
    EXPECT_EQ(kFormatKeys.count(key), 1u) << key;
  }
  // Equal sizes are enough here: the names were checked above, and a key given twice would have
  // failed the read with code 3, so no format can stand in for another.
  EXPECT_EQ(formats.size(), kFormatKeys.size())
      << "every format is listed, so users see all of them";
}

// The quorvel program tests with one checker, file after file, when a
// format shows a running counter; the shipped formats must not force that.
TEST(DefaultConfigTest, FormatsShowNoRunningCounters) {
  CIniFile ini;
  ASSERT_EQ(ini.Read(kBuildConfig), 0);
  // Matches "%", an optional "-", blanks, a sign and a width, then e, n or w: "%5n" and "%-3w" are
  // found, "%x" is not. Blanks are allowed before the letter, so plain text such as "100% new" is
  // found as well.
  const std::regex counter("%-?[ \t]*[+-]?[0-9]*[enw]");
  for (const auto& [key, format] : Entries(ini, "Quorvel.Report")) {
    EXPECT_FALSE(std::regex_search(format, counter)) << key << " = " << format;
  }
}

// Listed where the build makes them; their settings are shown either way.
TEST(DefaultConfigTest, ShippedModulesAndTheirSettings) {
  CIniFile ini;
  ASSERT_EQ(ini.Read(kBuildConfig), 0);
  const struct {
    const char* name;
    bool listed;
  } modules[] = {
      {"MediaCheck", QV_SHIPS_MODULES == 1},
      {"FlacCheck", QV_SHIPS_MODULES == 1},
      {"ImageCheck", QV_SHIPS_MODULES == 1},
      {"ArchiveCheck", QV_SHIPS_MODULES == 1},
      {"PdfCheck", QV_SHIPS_MODULES == 1},
      {"ChecksumCheck", QV_SHIPS_POSIX_MODULES == 1},
      {"FontCheck", QV_SHIPS_POSIX_MODULES == 1},
      {"SvgCheck", QV_SHIPS_POSIX_MODULES == 1},
      {"HeifCheck", false},
      {"IconCheck", QV_SHIPS_MODULES == 1},
  };
  for (const auto& module : modules) {
    SCOPED_TRACE(module.name);
    const std::string file = testing::ModuleFile(module.name);
    // The comparison works both ways: a module the build makes has to be listed, and one it does
    // not make has to be left out. HeifCheck is expected to be unlisted whatever the build ships,
    // yet its settings section must still hold keys.
    EXPECT_EQ(ini.HasKey("Quorvel.Modules", file.c_str()), module.listed);
    EXPECT_GT(ini.GetKeyCount(module.name), 0);
  }
}

// The shipped [Quorvel] and [Quorvel.Report] sections with a scripted
// module in place of the real ones, which reports one error for *.mp3.
std::string ConfigWithScriptedModule(const CIniFile& shipped) {
  std::string text = "[Quorvel]\nModPath = " + testing::FixtureDir() + "\n";
  for (const auto& [key, value] : Entries(shipped, "Quorvel")) {
    // ModPath was written first with the fixture folder; copying the shipped one as well would be
    // a duplicate key and fail the read. The name is compared without case because the store would
    // treat "modpath" as the same key.
    if (!EqualsNoCase(key.c_str(), "ModPath")) {
      text += key + " = " + value + "\n";
    }
  }
  text += "[Quorvel.Modules]\n" + testing::ModuleFile("mp3") + " = *.mp3\n";
  text += "[mp3]\nTestResult = 1\nTestActions = error:frame 3 is damaged\n";
  text += "[Quorvel.Report]\n";
  for (const auto& [key, value] : Entries(shipped, "Quorvel.Report")) {
    text += key + " = " + value + "\n";
  }
  return text;
}

TEST(DefaultConfigTest, ReportNamesDamagedAndUnknownFilesAndCounts) {
  CIniFile shipped;
  ASSERT_EQ(shipped.Read(kBuildConfig), 0);
  testing::ScratchDir scratch;
  testing::ScopedTraceFile trace(scratch.File("trace.txt"));
  const std::string config = scratch.File("quorvel.ini");
  testing::WriteFile(config, ConfigWithScriptedModule(shipped));

  testing::CheckerPtr checker(QVCreate(config.c_str()));
  ASSERT_NE(checker, nullptr) << QVGetLastError();
  auto* quorveler = static_cast<CQuorveler*>(checker.get());
  EXPECT_FALSE(CheckerInspector::dump_flag(*quorveler, "DumpSuccessful"));
  for (const char* on :
       {"DumpWarnings", "DumpErrors", "DumpUnknown", "DumpDiagnostic"}) {
    EXPECT_TRUE(CheckerInspector::dump_flag(*quorveler, on)) << on;
  }

  testing::RecordingWriter report;
  ASSERT_EQ(QVSetOutputWriter(checker.get(), &report), 1);
  ASSERT_EQ(QVWriteHeader(checker.get()), 1);
  // The "20 bytes" of the expected footer comes from this size; the error itself is scripted, so
  // zeros will do as contents.
  const unsigned char data[20] = {};
  const _TO_FILE_INFORMATION info = testing::FileInfo(sizeof data);
  for (const char* name :
       {"album/track.mp3", "album/rip.log", "album/notes.xyz"}) {
    QVTestFileEx(checker.get(), name, data, sizeof data, &info);
  }
  ASSERT_EQ(QVWriteFooter(checker.get()), 1);

  // One line is expected per entry, in this order, and a piece of its text. Three files are
  // tested, but album/rip.log has no entry: a line about it would make the count differ.
  const std::vector<std::pair<int32_t, const char*>> expected = {
      {QV_FORMAT_REPORT_HEADER, "Quorvel report"},
      {QV_FORMAT_FILE_ERROR_HEADER, "album/track.mp3"},
      {QV_FORMAT_FILE_ERROR, "frame 3 is damaged"},
      {QV_FORMAT_FILE_ERROR_FOOTER, "track.mp3: 20 bytes"},
      {QV_FORMAT_FILE_UNKNOWN, "album/notes.xyz"},
      {QV_FORMAT_REPORT_FOOTER, "Finished"},
  };
  ASSERT_EQ(report.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& [kind, text] = report.lines[i];
    SCOPED_TRACE(text);
    EXPECT_EQ(kind, expected[i].first);
    EXPECT_NE(text.find(expected[i].second), std::string::npos);
    EXPECT_EQ(text.find('%'), std::string::npos)
        << "an unknown placeholder is left in the line";
  }
}

}  // namespace
}  // namespace qv
