// The summary by type: which row a file counts in, under which column, and
// how the text table and the JSON record show the rows.
#include "report/type_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel_cli {
namespace {

TEST(TypeSummaryTest, RowKeysComeFromTheNameAndTheModuleFiles) {
  // The key is taken from the last dot of the last path component and put in lower case, so
  // a.tar.gz counts as .gz and the dot in the folder music.d is ignored. What follows the dot in
  // "b. c" starts with a space and is not taken as an extension.
  const struct {
    const char* path;
    const char* extension;
  } extensions[] = {
      {"/music/a.MP3", ".mp3"},
      {"/music/a.tar.gz", ".gz"},
      {"/music.d/readme", ""},
      {"/a/b. c", ""},
      {"/m/archive.zip/inner.Flac", ".flac"},
      {"clip.avi", ".avi"},
  };
  for (const auto& c : extensions) {
    EXPECT_EQ(TypeSummary::ExtensionKey(c.path), c.extension) << c.path;
  }
  // A type is a list of module files separated by commas. Folder and extension are dropped, the
  // order is kept, and a module listed twice appears once, so that it cannot count a file twice.
  const struct {
    const char* type;
    std::vector<std::string> modules;
  } types[] = {
      {"", {}},
      {"ImageCheck.so", {"ImageCheck"}},
      {"MediaCheck.so, FlacCheck.so", {"MediaCheck", "FlacCheck"}},
      {"MediaCheck.dll, MediaCheck.dll", {"MediaCheck"}},
      {"/lib/quorvel/PdfCheck.so", {"PdfCheck"}},
  };
  for (const auto& c : types) {
    EXPECT_EQ(TypeSummary::ModuleNames(c.type), c.modules) << c.type;
  }
}

// Takes the numbers in the order of the table's columns. In the rows used here, files is the sum
// of the six outcome columns after it.
TypeCounts Row(uint64_t files, uint64_t clean, uint64_t damaged,
               uint64_t warnings, uint64_t failed, uint64_t unreadable,
               uint64_t skipped, uint64_t bytes) {
  TypeCounts row;
  row.files = files;
  row.clean = clean;
  row.damaged = damaged;
  row.warnings = warnings;
  row.failed = failed;
  row.unreadable = unreadable;
  row.skipped = skipped;
  row.bytes = bytes;
  return row;
}

TEST(TypeSummaryTest, EachOutcomeCountsInItsColumnOrInNoRow) {
  // Each file has 10 bytes, so a row also shows that the size was added once. kVerified shares the
  // skipped column, and the last four outcomes must leave both tables empty.
  const struct {
    Outcome outcome;
    bool in_rows;
    TypeCounts row;
  } cases[] = {
      {Outcome::kClean, true, Row(1, 1, 0, 0, 0, 0, 0, 10)},
      {Outcome::kErrors, true, Row(1, 0, 1, 0, 0, 0, 0, 10)},
      {Outcome::kWarnings, true, Row(1, 0, 0, 1, 0, 0, 0, 10)},
      {Outcome::kFailed, true, Row(1, 0, 0, 0, 1, 0, 0, 10)},
      {Outcome::kUnreadable, true, Row(1, 0, 0, 0, 0, 1, 0, 10)},
      {Outcome::kSkipped, true, Row(1, 0, 0, 0, 0, 0, 1, 10)},
      {Outcome::kVerified, true, Row(1, 0, 0, 0, 0, 0, 1, 10)},
      {Outcome::kIgnored, false, TypeCounts()},
      {Outcome::kUntyped, false, TypeCounts()},
      {Outcome::kIdentified, false, TypeCounts()},
      {Outcome::kUnrecognised, false, TypeCounts()},
  };
  for (const auto& c : cases) {
    TypeSummary summary;
    summary.Add("/a/b.mp3", c.outcome, {"MediaCheck"}, 10);
    EXPECT_EQ(summary.empty(), !c.in_rows) << OutcomeName(c.outcome);
    if (!c.in_rows) {
      EXPECT_TRUE(summary.by_module().empty()) << OutcomeName(c.outcome);
      // There is no row to look up in this case, and at() would throw.
      continue;
    }
    EXPECT_TRUE(summary.by_extension().at(".mp3") == c.row)
        << OutcomeName(c.outcome);
    EXPECT_TRUE(summary.by_module().at("MediaCheck") == c.row)
        << OutcomeName(c.outcome);
  }
}

TEST(TypeSummaryTest, AFileCountsOnceByExtensionAndOncePerModule) {
  // The flac file names two modules and so adds its 300 bytes to both module rows, but once to
  // .flac. MediaCheck ends with 2 files and 300 + 50 = 350 bytes.
  TypeSummary summary;
  FileResult flac;
  flac.outcome = Outcome::kWarnings;
  flac.type = "MediaCheck.so, FlacCheck.so";
  flac.size = 300;
  summary.Add("/m/a.flac", flac);
  FileResult mp3;
  mp3.outcome = Outcome::kErrors;
  mp3.type = "MediaCheck.so";
  mp3.size = 50;
  summary.Add("/m/b.MP3", mp3);
  // A file without modules counts by its extension alone: .mp3 rises to 2 files and stays at 50
  // bytes.
  summary.Add("/m/c.mp3", Outcome::kUnreadable, {}, 0);

  EXPECT_TRUE(summary.by_extension().at(".flac") ==
              Row(1, 0, 0, 1, 0, 0, 0, 300));
  EXPECT_TRUE(summary.by_extension().at(".mp3") ==
              Row(2, 0, 1, 0, 0, 1, 0, 50));
  EXPECT_TRUE(summary.by_module().at("MediaCheck") ==
              Row(2, 0, 1, 1, 0, 0, 0, 350));
  EXPECT_TRUE(summary.by_module().at("FlacCheck") ==
              Row(1, 0, 0, 1, 0, 0, 0, 300));
  // Shows that the file without modules did not open a third row.
  EXPECT_EQ(summary.by_module().size(), 2u);
  EXPECT_EQ(summary.by_extension().size(), 2u);

  const nlohmann::json json = TypeSummaryJson(summary);
  // The whole object is compared, so a field added to or dropped from the record fails here as
  // well.
  EXPECT_EQ(json.at("modules").at("MediaCheck"),
            nlohmann::json::parse(R"({"files": 2, "clean": 0, "damaged": 1,
                "warnings": 1, "failed": 0, "unreadable": 0, "skipped": 0,
                "bytes": 350})"));
  EXPECT_EQ(json.at("extensions").at(".mp3").at("unreadable"), 1);
}

TEST(TypeSummaryTest, TheTextTableAlignsItsColumnsAndNamesNoExtension) {
  TypeSummary summary;
  summary.Add("/m/a.flac", Outcome::kClean, {"FlacCheck"}, 1234567);
  summary.Add("/m/README", Outcome::kFailed, {}, 5);
  // Both tables share their column widths: "module" is padded to the nine characters of
  // "extension", and bytes is as wide as 1234567. Names are aligned left and numbers right. README
  // has no module and thus appears in the second table alone, as (none).
  const std::vector<std::string> expected = {
      "by type:",
      "  module     files  clean  damaged  warnings  failed  unreadable  "
      "skipped    bytes",
      "  FlacCheck      1      1        0         0       0           0  "
      "      0  1234567",
      "  extension  files  clean  damaged  warnings  failed  unreadable  "
      "skipped    bytes",
      "  (none)         1      0        0         0       1           0  "
      "      0        5",
      "  .flac          1      1        0         0       0           0  "
      "      0  1234567",
  };
  EXPECT_EQ(TypeSummaryLines(summary), expected);
  // A summary without rows gives no lines at all, not even the heading.
  EXPECT_TRUE(TypeSummaryLines(TypeSummary()).empty());
}

}  // namespace
}  // namespace quorvel_cli
