// The quorvel command, run as a child process on small trees of files with
// the scripted fixture modules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"
#include "common/file_time.h"
#include "support/host_support.h"
#include "support/test_support.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// The modules by extension: Alpha passes *.good, beta finds an error in
// *.bad, Delta a warning in *.warn; *.skip is ignored and *.unk matches
// nothing. The formats carry no running counter, so that the report does
// not depend on which checker tested a file.
std::string ConfigText(const std::string& record,
                       const std::string& extra_modules = "",
                       const std::string& extra_sections = "") {
  // The place of the two extra texts matters. extra_modules lands inside [Quorvel.Modules], so it
  // must consist of whole "module=pattern" lines. extra_sections comes last, right after the lines
  // of [Delta]: text without a heading of its own therefore continues Delta's section, which the
  // --by-content test relies on. The three modules share one record file, so it shows their calls
  // in the order they were made.
  return "[Quorvel]\n"
         "ModPath=" +
         FixtureDir() +
         "\n"
         "IgnoreExt=*.skip\n"
         "DumpSuccessful=y\n"
         "[Quorvel.Modules]\n" +
         ModuleFile("Alpha") + "=*.good\n" + ModuleFile("beta") + "=*.bad\n" +
         ModuleFile("Delta") + "=*.warn\n" + extra_modules +
         "[Quorvel.Report]\n"
         "Format.Report.Header=== report\n"
         "Format.Report.Footer=== end\n"
         "Format.File.Header=%F: ok (%T)\n"
         "Format.File.ErrorHeader=%F: errors (%T)\n"
         "Format.File.WarningHeader=%F: warnings (%T)\n"
         "Format.File.Error=error: %x\n"
         "Format.File.Warning=warning: %x\n"
         "Format.File.Unknown=%F: unmatched\n"
         "[Alpha]\n"
         "Record=" +
         record +
         "\n"
         "[beta]\n"
         "Record=" +
         record +
         "\n"
         "TestActions=error:damaged\n"
         "TestResult=1\n"
         "[Delta]\n"
         "Record=" +
         record +
         "\n"
         "TestActions=warning:odd\n"
         "TestResult=1\n" +
         extra_sections;
}

// The last line of standard error without its timing, "; 0.01 s".
std::string Summary(const std::string& err) {
  // Works on a copy whose trailing line ends are removed first; otherwise the search for the last
  // line would find an empty one.
  std::string text = err;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // For a text of a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // taken.
  std::string line = text.substr(text.rfind('\n') + 1);
  // Cuts at the last "; ", so "quorvel: 1 file: 1 clean; 0.01 s" becomes "quorvel: 1 file: 1
  // clean". A line without a timing has no such mark and stays whole, which lets the same helper
  // read the summary of a -q report.
  return line.substr(0, line.rfind("; "));
}

// The lines of a text, each ended by the separator.
std::vector<std::string> ReadLinesOf(const std::string& text,
                                     const std::string& separator) {
  // A final piece without a separator is kept as a line, while a separator at the very end adds no
  // empty one: "a\r\nb\r\n" gives a and b, and so does "a\r\nb". The separator must not be empty,
  // or the loop would not move on.
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + separator.size();
  }
  return lines;
}

// The file objects of a JSON-lines report, one per line; the summary
// record that ends a complete report is checked and left out.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // A line that is not JSON makes parse throw, which fails the calling test at once.
    objects.push_back(nlohmann::json::parse(line));
  }
  EXPECT_FALSE(objects.empty());
  // EXPECT_FALSE does not leave the function, and back() on an empty vector is undefined, hence
  // the separate return.
  if (objects.empty()) return objects;
  EXPECT_TRUE(objects.back().contains("summary")) << out;
  if (objects.back().contains("summary")) {
    // The summary record is still in the vector here, so the count of files is one less than the
    // number of objects. It is removed only after this comparison.
    EXPECT_EQ(objects.back()["summary"]["files"], objects.size() - 1) << out;
    objects.pop_back();
  }
  return objects;
}

// The report's summary line, "quorvel: ...", that ends a text report.
std::string SummaryLine(const std::string& totals) {
  return "quorvel: " + totals + "\n";
}

// The summary by type of the text report: its heading, then the rows of
// modules and extensions, each "NAME FILES CLEAN DAMAGED WARNINGS FAILED
// UNREADABLE SKIPPED BYTES" as the table aligns them.
std::string ByType(const std::vector<std::string>& modules,
                   const std::vector<std::string>& extensions) {
  // "module" is padded to the nine characters of "extension", so both headings share the same
  // columns. Rows are passed in with their spacing already done: a change of the table's column
  // widths means changing the expected rows in several tests.
  const std::string columns =
      "  files  clean  damaged  warnings  failed  unreadable  skipped  bytes\n";
  std::string text = "quorvel: by type:\n  module   " + columns;
  for (const std::string& row : modules) text += "  " + row + "\n";
  text += "  extension" + columns;
  for (const std::string& row : extensions) text += "  " + row + "\n";
  return text;
}

// The rows of the tree of MakeTree, a dangling name among the .good ones.
std::string TreeByType() {
  // Alpha's 12 bytes are 4 + 0 + 8, from good.good, empty.good and sub/z.good. The .good row has a
  // fourth file, the dangling link, which no module saw and which therefore counts by extension
  // alone. The link inside the tree, x.skip and y.unk appear in neither part.
  return ByType(
      {"Alpha          3      3        0         0       0           0"
       "        0     12",
       "Delta          1      0        0         1       0           0"
       "        0      3",
       "beta           1      0        1         0       0           0"
       "        0      6"},
      {".bad           1      0        1         0       0           0"
       "        0      6",
       ".good          4      3        0         0       0           1"
       "        0     12",
       ".warn          1      0        0         1       0           0"
       "        0      3"});
}

// RFC 4648 base64, written out bit by bit.
std::string Base64(const std::string& bytes) {
  // For the one byte "M", 01001101, the bits are filled up to 010011 010000, the values 19 and 16,
  // so the text is "TQ" and then "TQ==". Written apart from the program's own encoder, so that a
  // mistake there is not repeated in the expectation.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits;
  for (const unsigned char c : bytes) {
    for (int bit = 7; bit >= 0; --bit) bits += ((c >> bit) & 1) ? '1' : '0';
  }
  while (bits.size() % 6 != 0) bits += '0';
  std::string text;
  for (size_t i = 0; i < bits.size(); i += 6) {
    text += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
  }
  while (text.size() % 4 != 0) text += '=';
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs the command as a child with a configuration, a record file and a scratch folder that belong
// to one test. The fixture modules append their calls to the record, and TestedFiles turns it into
// the list of tested files and deletes it. A test with several runs therefore calls TestedFiles
// between them, often just to discard what a preparing run left.
class QuorvelCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A crash must reach the parent as the signal, also under ASan.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv(
        "ASAN_OPTIONS",
        ((asan != nullptr ? std::string(asan) + ":" : "") + "handle_segv=0")
            .c_str(),
        1);
    // Both paths must be set before WriteConfig, which writes to config_ and puts record_ into the
    // modules' sections.
    config_ = scratch_.File("quorvel.ini");
    record_ = scratch_.File("record.txt");
    WriteConfig();
  }

  // Replaces the whole configuration, so a test that needs more modules simply calls it again
  // before its run. It hides the namespace's WriteConfig, which takes a scratch folder.
  void WriteConfig(const std::string& extra_modules = "",
                   const std::string& extra_sections = "") {
    WriteFile(config_, ConfigText(record_, extra_modules, extra_sections));
  }

  // The tree of the common cases; returns its folder.
  std::string MakeTree() {
    // Eight entries, whose contents are part of the expectations: the by-type rows and the JSON
    // sizes count 4, 6, 3, 7, 7, 0 and 8 bytes in the order written here. The link's target is
    // relative, so it resolves inside the tree wherever the scratch folder lies.
    const std::string tree = scratch_.File("tree");
    fs::create_directories(tree + "/sub");
    WriteFile(tree + "/good.good", "fine");
    WriteFile(tree + "/bad.bad", "broken");
    WriteFile(tree + "/w.warn", "odd");
    WriteFile(tree + "/x.skip", "skipped");
    WriteFile(tree + "/y.unk", "unknown");
    WriteFile(tree + "/empty.good", "");  // tested with no bytes
    WriteFile(tree + "/sub/z.good", "fine too");
    fs::create_symlink("good.good", tree + "/link.good");
    return tree;
  }

  CommandResult Quorvel(std::vector<std::string> args,
                        const std::string& input = "") {
    // The options of the case follow "-c config_", so a case can add options and names in one
    // list. Tests that must run without this configuration, or with a subcommand, call RunCommand
    // themselves.
    args.insert(args.begin(), {QUORVEL_CLI, "-c", config_});
    return RunCommand(args, input);
  }

  // The files the modules tested, from the record, in order.
  std::vector<std::string> TestedFiles() {
    std::vector<std::string> files;
    for (const std::string& line : ReadLines(record_)) {
      // The record also holds other calls, such as Init, and those lines are passed over.
      const size_t start = line.find(" Test file=");
      if (start == std::string::npos) continue;
      // 11 is the length of " Test file=", with its leading space.
      const size_t name = start + 11;
      // The name runs up to " length=" and so may contain spaces of its own.
      files.push_back(line.substr(name, line.find(" length=") - name));
    }
    // Deleting the record makes the next call list later runs alone. When no module was loaded
    // there is no record: ReadLines then gives no lines, the result is empty, and removing a
    // missing file is no error.
    fs::remove(record_);
    return files;
  }

  ScratchDir scratch_;
  std::string config_;
  std::string record_;
};

// An empty file, which the library cannot map, gets the library's own
// record: its creation time is the file's birth, not the time its status
// last changed, and reads the same once the file has bytes.
TEST_F(QuorvelCommandTest, EmptyFileHasTheLibrarysCreationTime) {
  // The file's times are printed through the report header. One run sees the file empty and one
  // sees it with bytes, and the two reports must be equal although the status and modification
  // times have moved on.
  const std::string file = scratch_.File("empty.good");
  WriteFile(file, "");
  _TO_FILE_INFORMATION born{};
  ASSERT_EQ(QVGetFileInfo(file.c_str(), &born), 1);
  // More than a whole second, so that a status time taken for the birth would also differ in a
  // time printed in seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The status changes a second later than the birth.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  _TO_FILE_INFORMATION changed{};
  ASSERT_EQ(QVGetFileInfo(file.c_str(), &changed), 1);
  // Where the library's creation time follows the chmod, no birth time is to be had and the
  // comparison below would mean nothing.
  if (FileTimeTicks(changed.ftCreationTime) !=
      FileTimeTicks(born.ftCreationTime)) {
    GTEST_SKIP() << "the file system keeps no birth time";
  }
  // The header carries the times and no name or counter, so nothing else can make the two reports
  // differ. Alpha is the sole module, and DumpSuccessful is needed because a clean file would
  // otherwise give no header to compare.
  WriteFile(config_, "[Quorvel]\nModPath=" + FixtureDir() +
                         "\nDumpSuccessful=y\n[Quorvel.Modules]\n" +
                         ModuleFile("Alpha") +
                         "=*.good\n[Quorvel.Report]\n"
                         "Format.File.Header=created %C %c\n");
  const CommandResult empty = Quorvel({"-j", "1", file});
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // next run reads the file.
  std::ofstream(file, std::ios::app) << "bytes";
  const CommandResult full = Quorvel({"-j", "1", file});
  EXPECT_NE(empty.out.find("created "), std::string::npos) << empty.out;
  EXPECT_EQ(empty.out, full.out);
}

TEST_F(QuorvelCommandTest, ReportsATreeInNameOrder) {
  const std::string tree = MakeTree();
  const std::string dangling = scratch_.File("dangling.good");
  fs::create_symlink("nowhere", dangling);

  const CommandResult run = Quorvel({"-j", "1", tree, dangling});
  // A link met in the folder is listed, not followed; one named is.
  const std::string link_line =
      "quorvel: " + tree +
      "/link.good: symbolic link, not followed; --follow-symlinks to test "
      "what it points at\n";

  EXPECT_EQ(run.out, "== report\n" + tree +
                         "/bad.bad: errors (beta)\n"
                         "error: damaged\n" +
                         tree + "/empty.good: ok (Alpha)\n" + tree +
                         "/good.good: ok (Alpha)\n" + link_line + tree +
                         "/sub/z.good: ok (Alpha)\n" + tree +
                         "/w.warn: warnings (Delta)\n"
                         "warning: odd\n" +
                         tree +
                         "/y.unk: unmatched\n"
                         "quorvel: cannot read " +
                         dangling +
                         ": broken symbolic link to nowhere\n"
                         "== end\n"
                         "quorvel: damaged: " +
                         tree +
                         "/bad.bad\n"
                         "quorvel: warnings: " +
                         tree + "/w.warn\n" + TreeByType() +
                         SummaryLine("9 files: 3 clean, 1 damaged, 1 with "
                                     "warnings, 1 of a type no module checks, "
                                     "1 ignored, 1 symbolic link not followed, "
                                     "1 could not be read, 0 failed"));
  EXPECT_TRUE(Contains(run.err, "quorvel: cannot read " + dangling +
                                    ": broken symbolic link to nowhere\n"))
      << run.err;
  // The parts add up to the total: 3 + 1 + 1 + 1 + 1 + 1 + 1 + 0 = 9, eight entries of the tree
  // and the dangling link.
  EXPECT_EQ(Summary(run.err),
            "quorvel: 9 files: 3 clean, 1 damaged, 1 with warnings, 1 of a "
            "type no module checks, 1 ignored, 1 symbolic link not followed, "
            "1 could not be read, 0 failed");
  // A damaged file gives 1. The dangling link does not raise it to 2, unlike a name that does not
  // exist at all, as in CountsAgreeInEveryFormat.
  EXPECT_EQ(run.status, 1);
}

// One run's counts, whatever the format: the text summary, the JSON
// records and summary, the CSV rows and the exit status tell the same
// files, on a tree with a warned file that is also named on its own, an
// ignored and an untyped one, and a name that is not there.
TEST_F(QuorvelCommandTest, CountsAgreeInEveryFormat) {
  const std::string tree = MakeTree();
  const std::string missing = scratch_.File("missing.good");
  // w.warn is reached twice, through the folder and by its own name, and must be counted once in
  // each format.
  const std::vector<std::string> inputs = {tree, tree + "/w.warn", missing};
  // The options go before the names, and the four runs differ in nothing else, so a difference
  // between their counts can come only from the format.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), inputs.begin(), inputs.end());
    return Quorvel(args);
  };
  const CommandResult text = run({});
  const CommandResult quiet = run({"-q"});
  const CommandResult json = run({"--format", "jsonl"});
  const CommandResult csv = run({"--format", "csv"});

  // Each outcome with its group in the text summary's pattern below and
  // its name in the JSON summary.
  struct Counted {
    // group is the number of the capture in the pattern below; group 1 is the total, so the
    // outcomes start at 2. The JSON summary spells one name differently, "not_followed" for
    // "not-followed", hence the third field.
    const char* outcome;
    size_t group;
    const char* summary_name;
  };
  const Counted outcomes[] = {
      {"clean", 2, "clean"},           {"errors", 3, "errors"},
      {"warnings", 4, "warnings"},     {"untyped", 5, "untyped"},
      {"ignored", 6, "ignored"},       {"not-followed", 7, "not_followed"},
      {"unreadable", 8, "unreadable"}, {"failed", 9, "failed"},
  };
  // From the text summary.
  std::smatch words;
  // The pattern requires the clauses for untyped files and links not followed. They are absent
  // from summaries where their count is zero, so the tree must keep at least one of each for this
  // match to succeed.
  const std::string summary = Summary(text.err);
  ASSERT_TRUE(std::regex_match(
      summary, words,
      std::regex("quorvel: ([0-9]+) files: ([0-9]+) clean, ([0-9]+) damaged, "
                 "([0-9]+) with warnings, ([0-9]+) of a type no module "
                 "checks, ([0-9]+) ignored, ([0-9]+) symbolic links? not "
                 "followed, ([0-9]+) could not be read, ([0-9]+) failed")))
      << summary;
  std::map<std::string, uint64_t> from_text;
  for (const Counted& counted : outcomes) {
    from_text[counted.outcome] = std::stoull(words[counted.group].str());
  }
  // substr(9) drops "quorvel: ", which SummaryLine puts back together with the line end, and the
  // result must be the last line of the report itself.
  EXPECT_EQ(SummaryLine(summary.substr(9)),
            text.out.substr(text.out.rfind("quorvel: ")));
  // The quiet report closes with the same summary but without a timing, so Summary returns it
  // uncut.
  EXPECT_EQ(Summary(quiet.out + "\n"), summary);
  // From the JSON records, and its summary record.
  std::map<std::string, uint64_t> from_records, from_json_summary;
  // JsonLines has already checked and removed the summary record, which is why it is parsed again
  // from the raw output a few lines below.
  const std::vector<nlohmann::json> records = JsonLines(json.out);
  for (const nlohmann::json& record : records) {
    ++from_records[record.at("outcome").get<std::string>()];
  }
  const nlohmann::json json_summary =
      nlohmann::json::parse(json.out.substr(json.out.rfind("{\"summary\"")))
          .at("summary");
  for (const Counted& counted : outcomes) {
    from_json_summary[counted.outcome] = json_summary.at(counted.summary_name);
  }
  // From the CSV rows' outcome column.
  std::map<std::string, uint64_t> from_csv;
  // Row 0 is the heading, so the count starts at row 1.
  const std::vector<std::string> rows = ReadLinesOf(csv.out, "\r\n");
  ASSERT_FALSE(rows.empty());
  for (size_t i = 1; i < rows.size(); ++i) {
    // The outcome is the second column, taken between the first two commas. This simple split
    // holds because the paths of this tree contain no comma and are not quoted.
    const size_t comma = rows[i].find(',');
    ++from_csv[rows[i].substr(comma + 1,
                              rows[i].find(',', comma + 1) - comma - 1)];
  }
  for (const Counted& counted : outcomes) {
    const std::string outcome = counted.outcome;
    SCOPED_TRACE(outcome);
    // operator[] creates a missing entry as 0, so an outcome that no record mentions still
    // compares equal to a printed "0".
    EXPECT_EQ(from_records[outcome], from_text[outcome]);
    EXPECT_EQ(from_json_summary[outcome], from_text[outcome]);
    EXPECT_EQ(from_csv[outcome], from_text[outcome]);
  }
  EXPECT_EQ(from_text["warnings"], 1u) << "the warned file, once";
  EXPECT_EQ(from_text["not-followed"], 1u) << "the link in the tree";
  // Eight entries of the tree and the missing name; w.warn's second mention adds nothing.
  EXPECT_EQ(records.size(), 9u);
  EXPECT_EQ(json_summary.at("files"), records.size());
  EXPECT_EQ(rows.size() - 1, records.size());
  EXPECT_EQ(std::stoull(words[1].str()), records.size());
  // The summary by type holds every file a module was to test, by its
  // extension.
  uint64_t by_extension = 0;
  for (const auto& [extension, row] :
       json_summary.at("by_type").at("extensions").items()) {
    by_extension += row.at("files").get<uint64_t>();
  }
  // 9 - 1 - 1 - 1 = 6: bad.bad, w.warn, three .good files that were tested, and missing.good,
  // which would have gone to a module had it been there.
  EXPECT_EQ(by_extension, records.size() - from_text["ignored"] -
                              from_text["untyped"] - from_text["not-followed"]);
  EXPECT_EQ(json_summary.at("by_type").at("modules").at("Delta").at("warnings"),
            1);
  // The exit status: a name that is not there.
  for (const CommandResult* result : {&text, &quiet, &json, &csv}) {
    // The missing name gives 2 although bad.bad is damaged as well, so this status outranks the 1
    // for damage.
    EXPECT_EQ(result->status, 2) << result->err;
  }
  EXPECT_EQ(json_summary.at("exit_status"), 2);
  // -q lists the warned file, marked as such, once.
  EXPECT_EQ(quiet.out, tree + "/bad.bad: errors: damaged\n" + tree +
                           "/w.warn: warnings: odd\n" + missing +
                           ": unreadable: cannot read " + missing +
                           ": no such file or folder\n" + summary + "\n");
}

TEST_F(QuorvelCommandTest, FollowsSymbolicLinksOnlyWhenAsked) {
  const std::string tree = MakeTree();
  // When followed, the link is reported under its own name with the verdict of the module for that
  // name, not under the name of its target.
  const std::string link_line = tree + "/link.good: ok (Alpha)\n";
  EXPECT_FALSE(Contains(Quorvel({tree}).out, link_line));
  EXPECT_TRUE(Contains(Quorvel({"--follow-symlinks", tree}).out, link_line));
}

TEST_F(QuorvelCommandTest, ReportIsTheSameWhateverTheJobsAndIsolation) {
  // The first file is slow: the others finish before it, and still come
  // after it in the report.
  WriteConfig(ModuleFile("Avi") + "=*.slow\n",
              "[Avi]\nTestActions=sleep(1)|warning:late\nTestResult=1\n");
  // 41 tested or skipped names of five kinds and one slow file are checked with one job first.
  // That report then serves as the expected text for eight jobs and for three isolated workers.
  const std::string tree = scratch_.File("many");
  fs::create_directories(tree);
  WriteFile(tree + "/a.slow", "slow");
  const char* const extensions[] = {"good", "bad", "warn", "skip", "unk"};
  // i % 5 deals out the extensions evenly, eight files of each, so clean, damaged, warned, ignored
  // and untyped files are mixed throughout the order.
  for (int i = 0; i < 40; ++i) {
    WriteFile(tree + "/f" + std::to_string(i) + "." + extensions[i % 5],
              "data " + std::to_string(i));
  }
  WriteFile(tree + "/zz.good", "");

  const CommandResult one = Quorvel({"-j", "1", tree});
  // The damaged files give 1. Stopping here when the first run went wrong avoids comparing later
  // runs with a useless text.
  ASSERT_EQ(one.status, 1);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-j", "8", tree},
                                             {"--isolate", "-j", "3", tree}}) {
    const CommandResult many = Quorvel(args);
    // Standard output must be identical, whereas standard error is compared through Summary
    // because it ends with the time the run took.
    EXPECT_EQ(many.out, one.out) << args[0] << " " << args[1];
    EXPECT_EQ(Summary(many.err), Summary(one.err));
    EXPECT_EQ(many.status, one.status);
  }
  EXPECT_EQ(Quorvel({"-j", "8", "--format", "jsonl", tree}).out,
            Quorvel({"-j", "1", "--format", "jsonl", tree}).out);
}

TEST_F(QuorvelCommandTest, WorkersShareTheCpusOfTheRun) {
  // The module reports the variable it sees as a warning, so the value inside a worker becomes
  // visible in the report. Its section needs no record, since the report is all that is read.
  WriteConfig(ModuleFile("Avi") + "=*.env\n",
              "[Avi]\nTestActions=environment:QUORVEL_WORKER_CPUS\n"
              "TestResult=1\n");
  const std::string tree = scratch_.File("cpus");
  fs::create_directories(tree);
  for (int i = 0; i < 3; ++i) {
    WriteFile(tree + "/f" + std::to_string(i) + ".env", "data");
  }
  // Isolated workers divide the number given: 12 for 3 workers is 4 each. With -j 8 there are
  // still three files and so three workers, again 4. 2 for 3 workers would round down to 0 and is
  // raised to 1. Without --isolate the modules run in the program itself and see the variable as
  // it was given, or unset.
  const struct {
    const char* cpus;
    std::vector<std::string> args;
    const char* seen;
  } cases[] = {
      {"12", {"--isolate", "-j", "3"}, "QUORVEL_WORKER_CPUS=4"},
      {"12", {"--isolate", "-j", "8"}, "QUORVEL_WORKER_CPUS=4"},  // 3 files
      {"12", {"--isolate", "-j", "1"}, "QUORVEL_WORKER_CPUS=12"},
      {"2", {"--isolate", "-j", "3"}, "QUORVEL_WORKER_CPUS=1"},
      {"12", {"-j", "3"}, "QUORVEL_WORKER_CPUS=12"},  // one process: as given
      {nullptr, {"-j", "3"}, "QUORVEL_WORKER_CPUS unset"},
  };
  for (const auto& c : cases) {
    // Set in the test's own environment, which the command inherits. It is removed again after the
    // loop, so that later tests start without it.
    if (c.cpus != nullptr) {
      ::setenv("QUORVEL_WORKER_CPUS", c.cpus, 1);
    } else {
      ::unsetenv("QUORVEL_WORKER_CPUS");
    }
    std::vector<std::string> args = c.args;
    args.push_back(tree);
    const CommandResult run = Quorvel(args);
    SCOPED_TRACE(std::string(c.cpus ? c.cpus : "unset") + " " + args[0]);
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(Contains(run.out, "warning: " + std::string(c.seen)))
          << run.out << run.err;
    }
  }
  ::unsetenv("QUORVEL_WORKER_CPUS");
}

TEST_F(QuorvelCommandTest, RunningCountersInTheReportKeepOneChecker) {
  const std::string tree = MakeTree();
  std::string text = ReadFile(config_);
  const std::string footer = "Format.Report.Footer=== end";
  // %n makes the footer depend on a counter kept by one checker; several checkers would each have
  // their own. The command is expected to fall back to a single one despite -j 8, and to say so.
  text.replace(text.find(footer), footer.size(),
               "Format.Report.Footer=== %n files");
  WriteFile(config_, text);

  const CommandResult run = Quorvel({"-j", "8", tree});
  // Six is the tree's eight entries without the ignored x.skip and the link that is not followed.
  EXPECT_TRUE(Contains(run.out, "\n== 6 files\n")) << run.out;
  EXPECT_TRUE(Contains(run.err, "testing with one checker")) << run.err;
}

TEST_F(QuorvelCommandTest, ReadsNamesFromAListOrStandardInput) {
  // Covers the two ways to pass a list of names: ended by NUL bytes, where a name may contain a
  // line break, and one per line on standard input, where a name with a line break can be reached
  // only through its folder.
  const std::string dir = scratch_.File("odd names");
  fs::create_directories(dir);
  const std::vector<std::string> names = {dir + "/with space.good",
                                          dir + "/new\nline.good"};
  for (const std::string& name : names) WriteFile(name, "fine");
  const std::string list = scratch_.File("list");
  // The NUL is added as a character; within a string literal it would end the text early. -0 is
  // what tells the command to split at it.
  WriteFile(list, names[0] + '\0' + names[1] + '\0');

  const CommandResult run =
      Quorvel({"--files-from", list, "-0", "--format", "jsonl"});
  std::vector<std::string> paths;
  for (const nlohmann::json& object : JsonLines(run.out)) {
    paths.push_back(object.at("path"));
  }
  // JSON carries the names unchanged once decoded, including the line break, and in the order of
  // the list.
  EXPECT_EQ(paths, names);
  EXPECT_EQ(run.status, 0) << run.err;

  const CommandResult from_input =
      Quorvel({"--files-from", "-"}, names[0] + "\n" + dir + "\n");
  // The newline of the name is shown as an escape: it cannot start a
  // line of its own. The file named, then found again in its folder, is
  // tested once.
  EXPECT_EQ(from_input.out,
            "== report\n" + names[0] + ": ok (Alpha)\n" + dir +
                "/new\\nline.good: ok (Alpha)\n== end\n" +
                ByType({"Alpha          2      2        0         0       0"
                        "           0        0      8"},
                       {".good          2      2        0         0       0"
                        "           0        0      8"}) +
                SummaryLine("2 files: 2 clean, 0 damaged, 0 with warnings, 0 "
                            "ignored, 0 could not be read, 0 failed"));
}

TEST_F(QuorvelCommandTest, SetUpFailuresEndWithStatusTwoAndTheCause) {
  // config_text replaces the whole configuration, and message is the part that must follow the
  // path of the configuration on standard error.
  struct Case {
    const char* name;
    std::string config_text;
    std::string message;
  };
  // Three stages of setting up fail in turn: reading the configuration, finding a module file, and
  // obtaining the factory of one that was found. Their error numbers, 13, 2 and 127, come with
  // words that explain them.
  const Case cases[] = {
      {"broken configuration", "[Quorvel]\nnot an entry\n",
       "Invalid .INI File (error 13: invalid data)"},
      {"missing module",
       "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
           ModuleFile("Nowhere") + "=*.x\n",
       "Missing Test Module (error 2: file not found)"},
      {"module without factory",
       "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
           ModuleFile("NoFactory") + "=*.x\n",
       "Bad Test Module (No Factory?) (error 127: the module has no "
       "factory)"},
  };
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  for (const Case& c : cases) {
    WriteFile(config_, c.config_text);
    // The checker is set up in the program or in a worker process. The status, the message and the
    // empty report must not depend on which of the two met the failure.
    for (const bool isolate : {false, true}) {
      const CommandResult run =
          isolate ? Quorvel({"--isolate", file}) : Quorvel({file});
      EXPECT_EQ(run.status, 2) << c.name;
      EXPECT_TRUE(Contains(run.err, "quorvel: cannot set up a checker from " +
                                        config_ + ": " + c.message))
          << c.name << ": " << run.err;
      // Nothing may be written to the report, not even its header, when no checker could be made.
      EXPECT_EQ(run.out, "") << c.name;
    }
  }

  const std::string missing = scratch_.File("missing.ini");
  // Calls RunCommand because Quorvel would add the fixture's own configuration. A file that cannot
  // be read has a message of a different shape, which ends with the system's reason.
  const CommandResult run = RunCommand({QUORVEL_CLI, "-c", missing, file});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "cannot set up a checker from " + missing +
                                    ": error 30: the configuration file "
                                    "cannot be read: " +
                                    missing + ": No such file or directory\n"))
      << run.err;
}

// A module's setting that does not parse stops the run before any file,
// with the module's own words on the key and the value.
TEST_F(QuorvelCommandTest, SettingThatDoesNotParseEndsWithStatusTwo) {
#ifndef QV_SHIPPED_MODULE_DIR
  // The setting belongs to a shipped module and not to a fixture, so without the folder of shipped
  // modules there is nothing to load.
  GTEST_SKIP() << "MediaCheck is not built";
#else
  WriteFile(config_, std::string("[Quorvel]\nModPath=") +
                         QV_SHIPPED_MODULE_DIR +
                         "\n[Quorvel.Modules]\nMediaCheck.so=*.mp3\n"
                         "[MediaCheck]\nPartialSeconds = ten\n");
  const std::string file = scratch_.File("a.mp3");
  // The contents do not matter: the module refuses its setting in Init, before a file is opened
  // for testing.
  WriteFile(file, "not audio");
  for (const bool isolate : {false, true}) {
    const CommandResult run =
        isolate ? Quorvel({"--isolate", file}) : Quorvel({file});
    EXPECT_EQ(run.status, 2) << isolate;
    // The message chains the library's error, the module file and the module's own sentence, and
    // must arrive whole from a worker too.
    EXPECT_TRUE(Contains(run.err,
                         "Object Init failed (error 1114: a module refused to "
                         "start): " QV_SHIPPED_MODULE_DIR
                         "/MediaCheck.so: Init refused: [MediaCheck] "
                         "PartialSeconds = ten: not a number\n"))
        << run.err;
    EXPECT_EQ(run.out, "");
  }
#endif
}

// --trace puts the library's trace of every checker of the run, workers
// included, into the file named, whatever the configuration says.
TEST_F(QuorvelCommandTest, TraceOptionTracesTheRunIntoItsFile) {
  // The configuration turns the trace off.
  WriteFile(config_, "[Quorvel]\nTraceFile=\n" +
                         ConfigText(record_).substr(sizeof "[Quorvel]"));
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  for (const bool isolate : {false, true}) {
    SCOPED_TRACE(isolate ? "--isolate" : "in process");
    // A separate file for each way of running, so the second check cannot be satisfied by lines
    // the first run left.
    const std::string trace =
        scratch_.File(isolate ? "isolated.txt" : "trace.txt");
    // The trace option and its file stay together at the front; --isolate is put before them.
    std::vector<std::string> args = {"--trace", trace, file};
    if (isolate) args.insert(args.begin(), "--isolate");
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // The line is written while the file is tested, so in the second pass it shows that the option
    // reached the worker process.
    EXPECT_TRUE(Contains(ReadFile(trace), "Testing " + file + "\n"))
        << ReadFile(trace);
  }
  const std::string listed = scratch_.File("listed.txt");
  CommandResult run = Quorvel({"--trace", listed, "--list-types"});
  EXPECT_EQ(run.status, 0) << run.err;
  // --list-types tests no file but names the trace in effect, which is the option's file first
  // and, without the option, "off" as the configuration asks.
  EXPECT_TRUE(Contains(run.out, "trace: " + listed + "\n")) << run.out;
  run = Quorvel({"--list-types"});
  EXPECT_TRUE(Contains(run.out, "trace: off\n")) << run.out;
  run = RunCommand({QUORVEL_CLI, "--help"});
  EXPECT_TRUE(Contains(run.out, "--trace FILE")) << run.out;
}

// A worker whose answer cannot be read is out of step with its requests:
// the next file gets a fresh worker, not the answer meant for the last one.
TEST_F(QuorvelCommandTest, WorkerWithAMalformedAnswerIsReplaced) {
  // The module first sends something in place of the worker's answer and then reports an error.
  // The genuine answer with that error still follows, and would be read as the verdict on the next
  // file if the same worker went on.
  WriteConfig(ModuleFile("Avi") + "=*.garble\n",
              "[Avi]\nTestActions=fake-answer|error:garbled\nTestResult=1\n");
  const std::string garbled = scratch_.File("a.garble");
  const std::string good = scratch_.File("b.good");
  WriteFile(garbled, "the larger file, tested first");
  WriteFile(good, "fine");
  // One job makes both files pass through the same worker in turn. a.garble has the longer
  // contents and goes first, so b.good is the file that could receive the stale answer.
  const CommandResult run =
      Quorvel({"--isolate", "-j", "1", "--format", "jsonl", garbled, good});
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 2u) << run.out;
  EXPECT_EQ(objects[0]["outcome"], "failed");
  EXPECT_EQ(objects[0]["message"],
            "worker sent a malformed answer on " + garbled);
  EXPECT_EQ(objects[1]["outcome"], "clean") << objects[1].dump();
  // Zero errors shows that the "garbled" error of the first file was not counted for this one.
  EXPECT_EQ(objects[1]["errors"], 0);
}

// A relative TraceFile names a file in the configuration's folder, and only
// there: the copy that answers what needs no module writes none in the
// temporary folder.
TEST_F(QuorvelCommandTest, RelativeTraceFileIsTheConfigurationsAlone) {
  // sizeof "[Quorvel]" is 10, nine characters and the closing NUL, which is also the length of the
  // heading with its line end. substr therefore removes just the first line of ConfigText, and the
  // new heading with the extra entry takes its place.
  WriteFile(config_, "[Quorvel]\nTraceFile=relative-trace.txt\n" +
                         ConfigText(record_).substr(sizeof "[Quorvel]"));
  const std::string temporary = scratch_.File("tmp");
  fs::create_directories(temporary);
  // The command inherits TMPDIR, so a trace misplaced into the temporary folder would appear in
  // this empty one. The variable is removed at the end of the test.
  const qv::testing::ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
  const std::string ignored = scratch_.File("x.skip");
  const std::string tested = scratch_.File("a.good");
  WriteFile(ignored, "skipped");
  WriteFile(tested, "fine");
  const std::string beside_config = scratch_.File("relative-trace.txt");
  for (const std::string& file : {ignored, tested}) {
    SCOPED_TRACE(file);
    // Deleted before each run, so its presence afterwards tells about this run alone.
    fs::remove(beside_config);
    const CommandResult run = Quorvel({file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(temporary + "/relative-trace.txt"));
    // The ignored file needs no module and leaves no trace at all. The tested one creates the
    // trace beside the configuration.
    EXPECT_EQ(fs::exists(beside_config), file == tested);
  }
  // Reads the trace of the second pass, which tested a.good, and so relies on the order of the
  // loop.
  EXPECT_TRUE(Contains(ReadFile(beside_config), "Testing " + tested + "\n"));
}

TEST_F(QuorvelCommandTest, FindsTheDefaultConfigurationBesideTheProgram) {
  // Copies the program into a made-up installation, because the default configuration is looked up
  // from the program's own place: from prefix/bin to prefix/share/quorvel/quorvel.ini.
  const std::string bin = scratch_.File("prefix/bin");
  fs::create_directories(bin);
  const std::string program = bin + "/quorvel";
  fs::copy_file(QUORVEL_CLI, program);
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  const std::string expected_config =
      scratch_.File("prefix/share/quorvel/quorvel.ini");

  // No -c here, first with the default file absent. The error has to name the full path that was
  // tried, which tells a user where to put one.
  CommandResult run = RunCommand({program, file});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "the default configuration " + expected_config +
                                    " does not exist"))
      << run.err;

  fs::create_directories(fs::path(expected_config).parent_path());
  fs::copy_file(config_, expected_config);
  run = RunCommand({program, file});
  // The same command now succeeds with the copied configuration. The report of this single file
  // has no table by type between the footer and the summary.
  EXPECT_EQ(run.out, "== report\n" + file + ": ok (Alpha)\n== end\n" +
                         SummaryLine("1 file: 1 clean, 0 damaged, 0 with "
                                     "warnings, 0 ignored, 0 could not be "
                                     "read, 0 failed"));
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(QuorvelCommandTest, UsageErrorsEndWithStatusTwo) {
  // Covers no names at all, an unknown option, values out of range and options without their
  // partner: --append needs -o, --timeout needs --isolate, and -0 needs --files-from, as other
  // tests here use them.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-such-option", "x"},
      {"-j", "0", "x"},
      {"--append", "x"},
      {"--format", "xml", "x"},
      {"--timeout", "0", "--isolate", "x"},
      {"--timeout", "5", "x"},
      {"-0", "x"},
  };
  for (const std::vector<std::string>& args : cases) {
    EXPECT_EQ(Quorvel(args).status, 2) << (args.empty() ? "" : args[0]);
  }
  const CommandResult help = RunCommand({QUORVEL_CLI, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Exit status:")) << help.out;
  const CommandResult version = Quorvel({"--version"});
  EXPECT_EQ(version.status, 0);
  // Compares the first line alone, since the listing of modules follows it. The second version is
  // the one of the library the program was built with; the one in use is checked further down.
  EXPECT_EQ(version.out.substr(0, version.out.find('\n') + 1),
            "quorvel " QUORVEL_VERSION
            " (built with libquorvel " QUORVEL_VERSION ")\n");
  EXPECT_TRUE(Contains(version.out,
                       "  " + ModuleFile("beta") + " (interface revision 2, "))
      << version.out;
  EXPECT_TRUE(Contains(version.out, "\n    *.bad\n")) << version.out;
  // The fixture configuration has no TraceFile entry, and the listing then names the default file.
  EXPECT_TRUE(Contains(version.out, "\nignored: *.skip\ntrace: /tmp/qv.txt\n"))
      << version.out;
  // The shipped configuration turns the trace off.
  const CommandResult shipped = RunCommand({QUORVEL_CLI, "--list-types"});
  EXPECT_TRUE(Contains(shipped.out, "\ntrace: off\n")) << shipped.out;
  // The shipped modules name the libraries they decode with.
  for (const char* version :
       {"    version: MediaCheck " QUORVEL_VERSION " (libavformat ",
        "    version: FlacCheck " QUORVEL_VERSION " (libFLAC ",
        "    version: ImageCheck " QUORVEL_VERSION " (libpng ",
        "    version: ArchiveCheck " QUORVEL_VERSION " (libarchive ",
        "    version: PdfCheck " QUORVEL_VERSION " (qpdf ",
        "    version: ChecksumCheck " QUORVEL_VERSION " (OpenSSL ",
        "    version: FontCheck " QUORVEL_VERSION " (FreeType ",
        "    version: SvgCheck " QUORVEL_VERSION " (librsvg ",
        "    version: IconCheck " QUORVEL_VERSION " (libpng "}) {
    // Only the start of each library's version is compared, as the number after it depends on the
    // system.
    EXPECT_TRUE(Contains(shipped.out, version)) << shipped.out;
  }
  EXPECT_TRUE(Contains(version.out,
                       "\nlibrary in use: libquorvel " QUORVEL_VERSION "\n"))
      << version.out;
  EXPECT_EQ(shipped.status, 0) << shipped.err;
}

TEST_F(QuorvelCommandTest, ExitStatusFollowsWhatWasFound) {
  struct Case {
    std::string file;
    bool warnings_as_errors;
    int status;
  };
  // Warnings change the status only with --warnings-as-errors. An ignored or untyped file leaves
  // it at 0 even then, and the errors of a.bad give 1 without any option.
  const Case cases[] = {
      {"a.good", false, 0},
      {"a.warn", false, 0},
      {"a.warn", true, 1},
      // No module checks a.unk: not a warning to the program.
      {"a.unk", true, 0},
      {"a.bad", false, 1},
      {"a.skip", true, 0},
  };
  for (const Case& c : cases) {
    const std::string file = scratch_.File(c.file);
    WriteFile(file, "data");
    std::vector<std::string> args = {file};
    if (c.warnings_as_errors) args.push_back("--warnings-as-errors");
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, c.status) << c.file << " " << run.err;
    fs::remove(file);
  }
}

TEST_F(QuorvelCommandTest, WarningsAsErrorsCountInTheSummary) {
  const std::string tree = MakeTree();
  // The option changes what the number means, not the number: the warned file stays in its own
  // group, marked "(counted as damaged)", and is not added to the one damaged file.
  EXPECT_EQ(Summary(Quorvel({"--warnings-as-errors", tree}).err),
            "quorvel: 8 files: 3 clean, 1 damaged, 1 with warnings (counted "
            "as damaged), 1 of a type no module checks, 1 ignored, 1 symbolic "
            "link not followed, 0 could not be read, 0 failed");
}

TEST_F(QuorvelCommandTest, JsonLinesCarryOutcomesCountsAndNamedKinds) {
  const std::string tree = MakeTree();
  const CommandResult run = Quorvel({"--format", "jsonl", "-j", "4", tree});
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  // One record in full for each entry of the tree. The outcome uses the names of the JSON report,
  // and kinds lists what remains of the module's report lines.
  struct Expected {
    std::string name;
    std::string outcome;
    unsigned errors;
    unsigned warnings;
    std::vector<std::string> kinds;  // the header lines stay in the text
    uint64_t size;
    const char* module;  // "" for none
    nlohmann::json problems;
  };
  // "problems" is an empty array for files without findings and not a missing key, so the
  // comparison can use at().
  const nlohmann::json none = nlohmann::json::array();
  // Records come in name order in spite of the four jobs. The size of link.good is 4, the size of
  // the file it points at, although the link itself was not followed. y.unk has a report line,
  // "unknown", but no problem, because no module judged it.
  const Expected expected[] = {
      {"bad.bad",
       "errors",
       1,
       0,
       {"error"},
       6,
       "beta",
       nlohmann::json::parse(
           R"([{"level": "error", "module": "beta", "text": "damaged"}])")},
      {"empty.good", "clean", 0, 0, {}, 0, "Alpha", none},
      {"good.good", "clean", 0, 0, {}, 4, "Alpha", none},
      {"link.good", "not-followed", 0, 0, {}, 4, "", none},
      {"sub/z.good", "clean", 0, 0, {}, 8, "Alpha", none},
      {"w.warn",
       "warnings",
       0,
       1,
       {"warning"},
       3,
       "Delta",
       nlohmann::json::parse(
           R"([{"level": "warning", "module": "Delta", "text": "odd"}])")},
      {"x.skip", "ignored", 0, 0, {}, 7, "", none},
      {"y.unk", "untyped", 0, 0, {"unknown"}, 7, "", none},
  };
  ASSERT_EQ(objects.size(), std::size(expected)) << run.out;
  for (size_t i = 0; i < objects.size(); ++i) {
    const nlohmann::json& object = objects[i];
    EXPECT_EQ(object.at("path"), tree + "/" + expected[i].name);
    EXPECT_EQ(object.at("outcome"), expected[i].outcome);
    EXPECT_EQ(object.at("errors"), expected[i].errors);
    EXPECT_EQ(object.at("warnings"), expected[i].warnings);
    std::vector<std::string> kinds;
    for (const nlohmann::json& report_line : object.at("lines")) {
      kinds.push_back(report_line.at("kind"));
    }
    EXPECT_EQ(kinds, expected[i].kinds) << expected[i].name;
    EXPECT_EQ(object.at("size"), expected[i].size) << expected[i].name;
    EXPECT_TRUE(std::regex_match(
        object.at("modified").get<std::string>(),
        std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
        << object;
    // value() supplies the empty string where the key is missing, as for files that no module
    // tested.
    EXPECT_EQ(object.value("module", ""), expected[i].module) << object;
    EXPECT_EQ(object.at("problems"), expected[i].problems) << object;
    EXPECT_FALSE(object.contains("type")) << object;
  }
  // "lines" holds the text as the configuration's format prints it, "error: damaged", whereas
  // "problems" above holds the module's bare "damaged".
  EXPECT_EQ(objects[0].at("lines")[0].at("text"), "error: damaged");
}

TEST_F(QuorvelCommandTest, JsonLinesKeepTheBytesOfNamesThatAreNotUtf8) {
  // Two names that differ only in a byte that is not UTF-8 read the same
  // as text; their bytes tell them apart.
  const std::string dir = scratch_.File("pair");
  fs::create_directories(dir);
  // 0xff and 0xfe cannot occur in UTF-8, while the two bytes after "caf" are a valid character, so
  // the third name is the one that needs no extra field.
  const std::string ff = dir + "/a\xff.bad";
  const std::string fe = dir + "/a\xfe.good";
  const std::string plain = dir + "/caf\xc3\xa9.good";
  for (const std::string& name : {ff, fe, plain}) WriteFile(name, "data");

  const CommandResult run = Quorvel({"--format", "jsonl", dir});
  const std::vector<nlohmann::json> objects = JsonLines(run.out);
  ASSERT_EQ(objects.size(), 3u) << run.out;
  // The three bytes are U+FFFD, the replacement character, which stands for the byte that could
  // not be shown.
  const std::string replaced = dir + "/a\xef\xbf\xbd";
  struct Expected {
    std::string path;
    std::string outcome;
    std::string name;  // the exact bytes, empty when the path is UTF-8
  };
  // The order is that of the original bytes: 0xfe comes before 0xff, so the .good file is first
  // although both paths begin alike once replaced.
  const Expected expected[] = {
      {replaced + ".good", "clean", fe},
      {replaced + ".bad", "errors", ff},
      {plain, "clean", ""},
  };
  for (size_t i = 0; i < objects.size(); ++i) {
    EXPECT_EQ(objects[i].at("path"), expected[i].path);
    EXPECT_EQ(objects[i].at("outcome"), expected[i].outcome);
    if (expected[i].name.empty()) {
      EXPECT_FALSE(objects[i].contains("path_bytes")) << objects[i];
    } else {
      // path_bytes is the base64 of the complete path, not of the odd byte or the file name alone.
      // For a path that is valid UTF-8 the key is absent.
      EXPECT_EQ(objects[i].at("path_bytes"), Base64(expected[i].name));
    }
  }
  // The module's line alone: the header with the name stays in the text.
  EXPECT_EQ(objects[1].at("lines"),
            nlohmann::json::parse(R"([{"kind": "error", "text": )"
                                  R"("error: damaged"}])"));
  EXPECT_EQ(run.status, 1);
}

TEST_F(QuorvelCommandTest, WritesTheReportToAFile) {
  const std::string tree = MakeTree();
  // The report on standard output is the reference: the same bytes must reach the file, once after
  // a plain -o and twice after --append.
  const std::string expected = Quorvel({tree}).out;
  const std::string report = scratch_.File("report.txt");

  CommandResult run = Quorvel({"-o", report, tree});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(report), expected);
  run = Quorvel({"-o", report, "--append", tree});
  EXPECT_EQ(ReadFile(report), expected + expected);
  run = Quorvel({"-o", report, tree});
  // Without --append the doubled report is replaced, so the file is back to a single copy.
  EXPECT_EQ(ReadFile(report), expected);

  // Missing folders of a report path are not created, unlike those of a cache; the run ends with
  // 2.
  run = Quorvel({"-o", scratch_.File("no/such/dir/report.txt"), tree});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "cannot open the report file")) << run.err;
}

TEST_F(QuorvelCommandTest, FullModeReachesTheModules) {
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  Quorvel({file});
  // The module records the mode it was called with: partial=1 is the default quick test, and
  // --full turns it into 0.
  EXPECT_TRUE(Contains(ReadFile(record_), " partial=1 "));
  fs::remove(record_);
  // Run isolated as well, so the mode has to travel to a worker process.
  Quorvel({"--full", "--isolate", file});
  EXPECT_TRUE(Contains(ReadFile(record_), " partial=0 "));
}

TEST_F(QuorvelCommandTest, IdentifiesInsteadOfTesting) {
  const std::string tree = MakeTree();
  // With the plain configuration no fixture module recognises contents, which is a result of its
  // own: status 0 and a line that says so.
  CommandResult run = Quorvel({"--identify", tree + "/good.good"});
  EXPECT_EQ(run.out, tree + "/good.good: not recognised\n" +
                         SummaryLine("0 files identified, 1 not recognised, "
                                     "0 could not be read, 0 failed"));
  EXPECT_EQ(run.status, 0);

  // Lets Delta recognise what it is shown, whatever the name, so the files answer "odd 0" although
  // their names belong to Alpha and beta.
  WriteConfig("", "[Delta]\nIdentifyResult=0\nIdentifyActions=type:odd %d\n");
  // An empty file is identified by its name too; a missing one cannot be.
  run = Quorvel({"--identify", "-j", "2", tree + "/good.good",
                 tree + "/empty.good", tree + "/missing.good",
                 tree + "/bad.bad"});
  // Files named one by one keep the order of the command line, also with two jobs, and the missing
  // one is reported in its place.
  EXPECT_EQ(run.out, tree + "/good.good: odd 0\n" + tree +
                         "/empty.good: odd 0\nquorvel: cannot read " + tree +
                         "/missing.good: no such file or folder\n" + tree +
                         "/bad.bad: odd 0\n" +
                         SummaryLine("3 files identified, 0 not recognised, "
                                     "1 could not be read, 0 failed"));
  EXPECT_TRUE(Contains(run.err, "cannot read " + tree + "/missing.good"));
  EXPECT_EQ(Summary(run.err),
            "quorvel: 3 files identified, 0 not recognised, 1 could not be "
            "read, 0 failed");
  // A name given that is not there: status 2, as grep's.
  EXPECT_EQ(run.status, 2);
  // Identifying must not call Test in any module.
  EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
}

// --by-content: a name no pattern claims (a PDF's backup copy) is tested by
// the module that recognises it, in a worker process too, and the report's
// type says so; without it the file stays untyped.
TEST_F(QuorvelCommandTest, ByContentTestsFilesTheirNamesLeaveOut) {
  // Delta warns of something odd in every file it tests.
  WriteConfig("", "IdentifyResult=0\nIdentifyActions=type:PDF\n");
  // The last extension is .bak, for which the configuration has no pattern; "PDF" in the middle of
  // the name does not count.
  const std::string file = scratch_.File("manual.PDF.bak");
  WriteFile(file, "%PDF-1.4 cut");
  CommandResult run = Quorvel({"--format", "csv", file});
  EXPECT_TRUE(Contains(run.out, file + ",untyped,")) << run.out;
  // Without --by-content no module may have been asked to test the file.
  EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
  for (const bool isolate : {false, true}) {
    SCOPED_TRACE(isolate ? "isolated" : "in process");
    std::vector<std::string> args = {"--by-content", "--format", "csv", file};
    if (isolate) args.insert(args.begin(), "--isolate");
    run = Quorvel(args);
    // The type column names the module and how it was chosen; the rest of the row is Delta's usual
    // single warning.
    EXPECT_TRUE(Contains(run.out, file + ",warnings,0,1," +
                                      ModuleFile("Delta") +
                                      " (chosen by its content: PDF),odd"))
        << run.out;
    EXPECT_EQ(TestedFiles(), std::vector<std::string>{file});
  }
}

TEST_F(QuorvelCommandTest, CacheSkipsUnchangedCleanFiles) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  // The same command is run several times, and what changes between the runs is the files or the
  // configuration. Three jobs mean that the record has no fixed order, hence the sorting below.
  const std::vector<std::string> args = {"-j", "3", "--cache", cache, tree};
  const std::string good = tree + "/good.good";
  const std::string z = tree + "/sub/z.good";
  const std::string bad = tree + "/bad.bad";
  const std::string warn = tree + "/w.warn";

  CommandResult run = Quorvel(args);
  // The first run tests what has a module: three .good files, bad.bad and w.warn.
  EXPECT_EQ(TestedFiles().size(), 5u);
  EXPECT_TRUE(Contains(run.err, "0 skipped as unchanged")) << run.err;

  run = Quorvel(args);
  std::vector<std::string> tested = TestedFiles();
  std::sort(tested.begin(), tested.end());
  // Only clean verdicts spare a file. Damaged and warned files are tested again in each run, so
  // their findings stay in the report.
  EXPECT_EQ(tested, (std::vector<std::string>{bad, warn}));
  EXPECT_TRUE(Contains(run.err, ", 3 skipped as unchanged")) << run.err;
  // A skipped file gets no line in the report and appears just in the count.
  EXPECT_FALSE(Contains(run.out, "good.good")) << run.out;
  EXPECT_EQ(run.status, 1);

  // The contents stay the same: a new modification time alone is enough to have the file tested
  // again, and just this one.
  fs::last_write_time(good,
                      fs::last_write_time(good) + std::chrono::seconds(5));
  run = Quorvel(args);
  tested = TestedFiles();
  std::sort(tested.begin(), tested.end());
  EXPECT_EQ(tested, (std::vector<std::string>{bad, good, warn}));
  EXPECT_TRUE(Contains(run.err, ", 2 skipped as unchanged")) << run.err;

  // Another configuration checks everything again.
  WriteFile(config_, ReadFile(config_) + "; changed\n");
  // Even an added comment in the configuration makes the stored verdicts unusable, since the
  // file's bytes are what counts.
  run = Quorvel(args);
  EXPECT_EQ(TestedFiles().size(), 5u);
  EXPECT_TRUE(Contains(run.err, ", 0 skipped as unchanged")) << run.err;
  // So does another test mode.
  run = Quorvel({"--full", "--cache", cache, z});
  // The verdicts in the cache came from quick tests, which do not answer for a full one.
  EXPECT_EQ(TestedFiles(), std::vector<std::string>{z});
}

// Whoever can write the cache decides which files are skipped: a run uses
// only one that its own user owns and no one else may write.
TEST_F(QuorvelCommandTest, CacheIsUsedOnlyWhenOnlyItsOwnerCanWriteIt) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 1);
  // The command creates its cache as 0600, so a cache of its own making passes the checks below
  // unless someone changes it.
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Discards the record of the run that filled the cache.
  TestedFiles();
  // A case sets the mode and the owner of the same cache file, in this order: a mode or owner that
  // is refused must be refused for the reason given, and an empty reason means the run goes ahead.
  struct Case {
    const char* name;
    fs::perms mode;
    bool foreign_owner;
    std::string reason;  // "" when the cache is used
  };
  const Case cases[] = {
      {"its owner's alone", fs::perms::owner_read | fs::perms::owner_write,
       false, ""},
      {"readable by all",
       fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
       false, ""},
      {"writable by all", fs::perms::all, false,
       "it can be written by other users"},
      {"writable by its group",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write,
       false, "it can be written by its group"},
      {"another user's", fs::perms::owner_read | fs::perms::owner_write, true,
       "it belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(cache, c.mode);
    // As root the owner is set explicitly in each pass, to 65534 or back to 0. Otherwise the file
    // already belongs to the user who runs the test.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(cache.c_str(), c.foreign_owner ? 65534 : 0, 0), 0);
    } else if (c.foreign_owner) {
      continue;  // only root can give a file away
    }
    const CommandResult run = Quorvel({"--cache", cache, tree});
    if (c.reason.empty()) {
      EXPECT_EQ(run.status, 1) << run.err;
      // Two files tested out of five shows that the cache was really read, as status 1 would also
      // come from a run without it.
      EXPECT_EQ(TestedFiles().size(), 2u) << "the clean ones skipped";
      continue;
    }
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(
        run.err, "quorvel: refusing the cache " + cache + ": " + c.reason))
        << run.err;
    // Refusing happens before the first file, so the record stays empty.
    EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
    // The explicit option accepts the very cache that was just refused, and its verdicts spare the
    // clean files as usual.
    const CommandResult trusted =
        Quorvel({"--cache-trust-shared", "--cache", cache, tree});
    EXPECT_EQ(trusted.status, 1) << trusted.err;
    EXPECT_EQ(TestedFiles().size(), 2u) << "the clean ones skipped";
  }
}

// The cache stores a file's state at its test: a file that changes while
// it is tested is tested again, and when it changes again it is reported
// as such, not cached.
TEST_F(QuorvelCommandTest, FileThatChangesWhileTestedIsNeitherJudgedNorCached) {
  // The module cuts the file it is testing to three bytes, which changes the file under the run
  // each time Test is called.
  WriteConfig(ModuleFile("Avi") + "=*.shrink\n",
              "[Avi]\nRecord=" + record_ + "\nTestActions=truncate-self(3)\n");
  const std::string file = scratch_.File("a.shrink");
  const std::string cache = scratch_.File("cache.db");
  WriteFile(file, "some bytes");
  // The second run shows that nothing was stored: a cached verdict would have spared the file.
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    const CommandResult run =
        Quorvel({"--format", "jsonl", "--cache", cache, file});
    // Two entries for one run are the test and its single repetition. There is no third attempt.
    EXPECT_EQ(TestedFiles(), (std::vector<std::string>{file, file}));
    const std::vector<nlohmann::json> objects = JsonLines(run.out);
    ASSERT_EQ(objects.size(), 1u) << run.out;
    EXPECT_EQ(objects[0]["outcome"], "failed");
    EXPECT_EQ(objects[0]["message"],
              file +
                  " changed while it was tested (twice in a row): no "
                  "verdict on its contents");
    // A file without a verdict counts as failed, which makes the status 1.
    EXPECT_EQ(run.status, 1);
  }
}

// The reason a report cannot be written is the failed write's own.
TEST_F(QuorvelCommandTest, ReportThatCannotBeWrittenSaysWhy) {
  // On Linux each write to this device fails with "No space left on device", which gives a write
  // error without filling a disk.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string tree = MakeTree();
  // The text and CSV reports are checked separately, and both must name the same cause and end
  // with 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "/dev/full", tree},
        std::vector<std::string>{"--format", "csv", "-o", "/dev/full", tree}}) {
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err,
                         "quorvel: cannot write the report: No space left on "
                         "device\n"))
        << run.err;
  }
}

// A cache asked for and not usable stops the run before any file is
// tested; a missing folder is created, for its owner alone.
TEST_F(QuorvelCommandTest,
       CacheThatCannotBeUsedIsAnErrorBeforeAnyFileIsTested) {
  const std::string tree = MakeTree();
  const std::string not_a_folder = scratch_.File("plain-file");
  WriteFile(not_a_folder, "x");
  // prepare gets the path of the cache and puts something unusable there. It runs before the
  // command and may do nothing when the path itself is the problem.
  struct Case {
    const char* name;
    std::string cache;
    std::function<void(const std::string&)> prepare;
    std::string message;  // after "cannot use the cache CACHE: "
  };
  const Case cases[] = {
      {"a damaged file", scratch_.File("damaged.db"),
       [](const std::string& cache) {
         // 4096 bytes that do not start with SQLite's header, so SQLite itself rejects the file.
         WriteFile(cache, std::string(4096, 'x'));
       },
       "file is not a database"},
      {"a folder that is a file", not_a_folder + "/cache.db",
       [](const std::string&) {},
       "its folder " + not_a_folder + " is not a folder"},
      {"a cache of a later layout", scratch_.File("later.db"),
       [](const std::string& cache) {
         // user_version is where the layout number is kept; 3 is one above the latest known. The
         // mode is set to 0600 afterwards, because a mode open to others would be refused first
         // and hide the message looked for here.
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 3", nullptr, nullptr,
                                nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
         ::chmod(cache.c_str(), 0600);
       },
       "it was written by a later version of quorvel (cache layout 3, this "
       "version knows layouts up to 2): use that version, or another cache "
       "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(c.cache);
    const CommandResult run = Quorvel({"--cache", c.cache, tree});
    // Standard error must hold this line and nothing more, so there is also no summary.
    EXPECT_EQ(run.err, "quorvel: cannot use the cache " + c.cache + ": " +
                           c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
  }

  // Neither home nor the folders below it exist. Creating them is part of using a cache, and both
  // new levels checked here must be open to their owner alone.
  const std::string folder = scratch_.File("home/.cache");
  const CommandResult created =
      Quorvel({"--cache", folder + "/quorvel/photos.db", tree});
  EXPECT_EQ(created.status, 1) << created.err;
  for (const std::string& made : {folder, folder + "/quorvel"}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all,
              fs::perms::owner_all)
        << made;
  }
  // The first run with the new folder tests the five files, and the next one finds three verdicts,
  // so the cache was written where it was asked for.
  EXPECT_EQ(TestedFiles().size(), 5u);
  EXPECT_TRUE(
      Contains(Quorvel({"--cache", folder + "/quorvel/photos.db", tree}).err,
               ", 3 skipped as unchanged"));
}

TEST_F(QuorvelCommandTest, LockedCacheIsReportedAndTheRunGoesOn) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  // Fills the cache, so that the next run has verdicts to use.
  ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 1);
  const std::string expected = Quorvel({tree}).out;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
  // The transaction stays open on this connection until it is closed after the run, which locks
  // the database for the whole time the command works.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
            SQLITE_OK);

  // Losing the cache halfway is treated differently from a cache that is unusable from the start:
  // the run warns, goes on and judges the files, and its status is that of the damaged file.
  const CommandResult run = Quorvel({"--cache", cache, tree});
  sqlite3_close(db);
  EXPECT_TRUE(Contains(run.err, "quorvel: the cache " + cache +
                                    " failed: database is locked; going on "
                                    "without it\n"))
      << run.err;
  EXPECT_FALSE(Contains(run.out, "good.good")) << "skipped as before";
  EXPECT_TRUE(Contains(run.out, "bad.bad")) << run.out;
  EXPECT_EQ(run.status, 1);
}

// The outcome and message of each file of a JSON-lines report, by path.
std::map<std::string, std::pair<std::string, std::string>> OutcomesByPath(
    const std::string& out) {
  // Keyed by the full path. A record without a message gives an empty string, so a test can
  // compare the pair without asking whether the key exists.
  std::map<std::string, std::pair<std::string, std::string>> outcomes;
  for (const nlohmann::json& object : JsonLines(out)) {
    outcomes[object["path"]] = {object["outcome"],
                                object.value("message", std::string())};
  }
  return outcomes;
}

// Follows the path of the file in the message, in the text report as well as in JSON.
constexpr char kChangedUnseen[] =
    ": the content changed but its size and modification time did not: "
    "damage on the storage, or an edit that kept the time";

// --verify reads every file the cache knows to be clean and unchanged, and
// tells content that changed under a kept size and time from a change the
// time shows.
TEST_F(QuorvelCommandTest, VerifyCatchesContentThatChangedUnderItsKeptTime) {
  // Each case fills a new cache from a fresh tree, applies edit, and then looks at one file in a
  // --verify run. outcome and tested are separate because a file can be judged damaged by its
  // digest and still be handed to a module.
  struct Case {
    const char* name;
    std::function<void(const std::string& tree)> edit;
    std::string path;     // below the tree, the file to look at
    std::string outcome;  // its outcome with --verify
    bool changed_unseen;  // the message says so
    bool tested;          // a module tested it again
  };
  // Saves the modification time, lets the change happen and puts the time back, so only the
  // contents or the size differ afterwards.
  const auto keep_time = [](const std::string& file,
                            const std::function<void()>& change) {
    const fs::file_time_type time = fs::last_write_time(file);
    change();
    fs::last_write_time(file, time);
  };
  // "fane" is as long as "fine": with the old time nothing but the digest shows the change, so the
  // file is damaged. With a new time the same edit is an ordinary change, tested and clean, as
  // Alpha passes it. Cutting to 2 bytes changes the size, which is visible even under the old
  // time. A renamed file has no entry under its new path.
  const Case cases[] = {
      {"nothing changed", [](const std::string&) {}, "/good.good", "verified",
       false, false},
      {"a byte changed, the time kept",
       [&](const std::string& tree) {
         keep_time(tree + "/good.good",
                   [&] { WriteFile(tree + "/good.good", "fane"); });
       },
       "/good.good", "errors", true, true},
      {"a byte changed with a new time",
       [](const std::string& tree) {
         WriteFile(tree + "/good.good", "fane");
         fs::last_write_time(tree + "/good.good",
                             fs::last_write_time(tree + "/good.good") +
                                 std::chrono::seconds(5));
       },
       "/good.good", "clean", false, true},
      {"truncated, the time kept",
       [&](const std::string& tree) {
         keep_time(tree + "/good.good",
                   [&] { fs::resize_file(tree + "/good.good", 2); });
       },
       "/good.good", "clean", false, true},
      {"renamed",
       [](const std::string& tree) {
         fs::rename(tree + "/good.good", tree + "/renamed.good");
       },
       "/renamed.good", "clean", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree and the cache are made anew in each pass, so an edit or a verdict of one case
    // cannot reach the next.
    fs::remove_all(scratch_.File("tree"));
    const std::string tree = MakeTree();
    const std::string cache = scratch_.File("verify.db");
    fs::remove(cache);
    ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 1);
    // Clears the record of the filling run; the count of tests below must come from the verifying
    // run.
    TestedFiles();
    c.edit(tree);
    const CommandResult run =
        Quorvel({"--format", "jsonl", "--cache", cache, "--verify", tree});
    const auto outcomes = OutcomesByPath(run.out);
    const std::string file = tree + c.path;
    ASSERT_EQ(outcomes.count(file), 1u) << run.out;
    EXPECT_EQ(outcomes.at(file).first, c.outcome);
    // Apart from the unseen change, the records looked at carry no message.
    EXPECT_EQ(outcomes.at(file).second,
              c.changed_unseen ? file + kChangedUnseen : "");
    const std::vector<std::string> tested = TestedFiles();
    EXPECT_EQ(std::count(tested.begin(), tested.end(), file), c.tested ? 1 : 0);
    // The other clean files are verified, not skipped nor tested.
    EXPECT_EQ(outcomes.at(tree + "/sub/z.good").first, "verified");
    // The tree's bad.bad gives 1 in each case, so the status says nothing about the edited file
    // here; the next test covers that.
    EXPECT_EQ(run.status, 1);
    // A verdict found anew is stored: the next run verifies the file, and
    // one whose content changed unseen stays damaged until it is tested.
    const CommandResult next =
        Quorvel({"--format", "jsonl", "--cache", cache, "--verify", tree});
    // The damaged file was not stored as clean, so this run tests it anew and calls it "clean",
    // not "verified". The other cases have a fresh digest to compare and come back as verified.
    EXPECT_EQ(OutcomesByPath(next.out).at(file).first,
              c.changed_unseen ? "clean" : "verified");
    TestedFiles();
  }
}

// The check the issue asked for: two clean files damaged under their kept
// times are both reported damaged, in the text report and the exit status.
TEST_F(QuorvelCommandTest, VerifyReportsEveryFileDamagedUnderItsKeptTime) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  // Leaves out the files with findings, so a status other than 0 in the later runs can come only
  // from the edited files.
  ASSERT_EQ(
      Quorvel({"--cache", cache, tree + "/good.good", tree + "/sub"}).status,
      0);
  TestedFiles();
  for (const std::string& file : {tree + "/good.good", tree + "/sub/z.good"}) {
    const fs::file_time_type time = fs::last_write_time(file);
    std::string bytes = ReadFile(file);
    // Flips one bit of the second byte, "fine" becoming "fIne", so the length is kept. The time is
    // restored after the write.
    bytes[1] ^= 0x20;
    WriteFile(file, bytes);
    fs::last_write_time(file, time);
  }
  const std::vector<std::string> args = {"--cache", cache, tree + "/good.good",
                                         tree + "/sub"};
  // Size and time are all that is compared without --verify, so both damaged files pass as
  // unchanged.
  const CommandResult unverified = Quorvel(args);
  EXPECT_TRUE(Contains(unverified.err, ", 2 skipped as unchanged"));
  EXPECT_EQ(unverified.status, 0) << "what --verify is there for";

  std::vector<std::string> verify = args;
  verify.push_back("--verify");
  const CommandResult run = Quorvel(verify);
  EXPECT_EQ(run.status, 1);
  for (const std::string& file : {tree + "/good.good", tree + "/sub/z.good"}) {
    // The reason stands in the place of the file's report line, and the file is named again in the
    // closing list of damaged files.
    EXPECT_TRUE(Contains(run.out, "quorvel: " + file + kChangedUnseen + "\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "quorvel: damaged: " + file + "\n"));
  }
  EXPECT_EQ(Summary(run.err),
            "quorvel: 2 files: 0 clean, 2 damaged, 0 with warnings, 0 "
            "ignored, 0 skipped as unchanged, 0 verified unchanged, 0 could "
            "not be read, 0 failed");
  // Both files were also given to the module, and the unverified run before added no test.
  EXPECT_EQ(TestedFiles().size(), 2u);
}

// --recheck-after: a clean verdict older than the age given no longer
// spares the file.
TEST_F(QuorvelCommandTest, RecheckAfterTestsAgainWhatWasCheckedTooLongAgo) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 1);
  TestedFiles();
  // The test writes to the database itself to make a verdict look old, since waiting is out of the
  // question. path is a BLOB, hence the CAST before LIKE.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
  // good.good was checked two hours ago, the others now.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE verdicts SET checked_at = checked_at - 7200"
                         " WHERE CAST(path AS TEXT) LIKE '%/good.good'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  struct Case {
    std::string age;
    size_t skipped;  // of the 3 clean files
  };
  // good.good is 7200 seconds old. An age of 3h or 90d still covers it and all three clean files
  // are skipped; 90m is 5400 seconds and 7000s is just under, so it is tested and two remain. With
  // 0s no verdict is young enough.
  for (const Case& c : {Case{"3h", 3}, Case{"90m", 2}, Case{"7000s", 2},
                        Case{"90d", 3}, Case{"0s", 0}}) {
    SCOPED_TRACE(c.age);
    const CommandResult run =
        Quorvel({"--cache", cache, "--recheck-after", c.age, tree});
    EXPECT_TRUE(Contains(
        run.err, ", " + std::to_string(c.skipped) + " skipped as unchanged"))
        << run.err;
    // Bad and warned files are tested anyway, so of the five tested files only the skipped clean
    // ones are missing.
    EXPECT_EQ(TestedFiles().size(), 5u - c.skipped);
    // Testing stores a new date: put good.good's back.
    ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "UPDATE verdicts SET checked_at = strftime('%s', 'now') - "
                 "7200 WHERE CAST(path AS TEXT) LIKE '%/good.good';"
                 "UPDATE verdicts SET checked_at = strftime('%s', 'now')"
                 " WHERE CAST(path AS TEXT) NOT LIKE '%/good.good'",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // In turn: no unit, no number, a negative number, an unknown unit, a fraction, nothing at all, a
  // space before the unit, and a number too large to hold. Each must stop the run before a file is
  // tested.
  for (const char* bad :
       {"90", "d", "-5d", "9x", "1.5h", "", "5 d", "99999999999999999999d"}) {
    SCOPED_TRACE(bad);
    const CommandResult run =
        Quorvel({"--cache", cache, "--recheck-after", bad, tree});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "quorvel: --recheck-after: ")) << run.err;
    EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
  }
  // The age refers to the date of a cached verdict, so without a cache the option has nothing to
  // work on and is refused.
  EXPECT_EQ(Quorvel({"--recheck-after", "1d", tree}).status, 2)
      << "needs --cache";
}

// quorvel show answers from the database alone: the last verdicts with
// their dates, digests and problems, and the files gone since.
TEST_F(QuorvelCommandTest, ShowPrintsTheLastVerdictsWithoutTesting) {
  const std::string tree = MakeTree();
  const std::string cache = scratch_.File("cache.db");
  ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 1);
  TestedFiles();
  // Removed after the run, so the cache still knows a file that is no longer on the disk.
  fs::remove(tree + "/sub/z.good");
  // The command prints its dates in UTC, with a closing Z, so today's date is taken in UTC as
  // well. The time of day is left to a pattern.
  const std::string today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return std::string(text);
  }();

  // show needs no configuration, only the cache, and the empty record checks that no module was
  // asked to test.
  const CommandResult all = RunCommand({QUORVEL_CLI, "show", "--cache", cache});
  EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
  EXPECT_EQ(all.status, 1) << all.err;
  std::vector<std::string> lines;
  std::istringstream text(all.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // Eight lines: one for each of the five files, an indented one for each of the two problems, and
  // the summary.
  ASSERT_EQ(lines.size(), 8u) << all.out;
  const std::string digest = "[0-9a-f]{32}";
  const std::string date = today + "T[0-9:]{8}Z";
  // Patterns, not plain texts, hence the escaped brackets. The digest of empty.good can be written
  // out because it is the XXH128 of no bytes; for the others the form of 32 hex digits has to do.
  // The missing file counts as missing and not as clean, so the summary has 2 clean.
  const std::vector<std::string> expected = {
      tree + "/bad.bad: errors \\(quick test, checked " + date + ", xxh128 " +
          digest + "\\)",
      "  error: damaged",
      tree + "/empty.good: clean \\(quick test, checked " + date +
          ", xxh128 99aa06d3014798d86001c324468d497f\\)",
      tree + "/good.good: clean \\(quick test, checked " + date + ", xxh128 " +
          digest + "\\)",
      tree + "/sub/z.good: missing since the check of " + date +
          " \\(then clean\\)",
      tree + "/w.warn: warnings \\(quick test, checked " + date + ", xxh128 " +
          digest + "\\)",
      "  warning: odd",
      "quorvel: 5 files known to the cache: 2 clean, 1 damaged, 1 with "
      "warnings, 1 missing",
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i])))
        << lines[i] << "\n"
        << expected[i];
  }

  // Of the two names given, good.good is clean and still there, so it is left out, and the missing
  // file below sub is the one problem shown. The names limit the listing to a folder or a single
  // file.
  const CommandResult problems =
      RunCommand({QUORVEL_CLI, "show", "--cache", cache, "--only-problems",
                  "--format", "jsonl", tree + "/sub", tree + "/good.good"});
  EXPECT_EQ(problems.status, 1);
  std::istringstream json_lines(problems.out);
  std::string line;
  ASSERT_TRUE(std::getline(json_lines, line));
  const nlohmann::json missing = nlohmann::json::parse(line);
  EXPECT_EQ(missing["path"], tree + "/sub/z.good");
  // The record keeps the last outcome, "clean", next to the note that the file is gone.
  EXPECT_EQ(missing["missing"], true);
  EXPECT_EQ(missing["outcome"], "clean");
  // There is no second line: show writes no summary record in this format.
  EXPECT_FALSE(std::getline(json_lines, line)) << problems.out;
  // The files with warnings are problems to show too, as to -q.
  const CommandResult warned = RunCommand(
      {QUORVEL_CLI, "show", "--cache", cache, "--only-problems", tree});
  EXPECT_TRUE(Contains(warned.out, tree + "/w.warn: warnings (")) << warned.out;
  EXPECT_FALSE(Contains(warned.out, tree + "/good.good")) << warned.out;
  EXPECT_TRUE(Contains(warned.out,
                       "quorvel: 3 files known to the cache: 0 clean, 1 "
                       "damaged, 1 with warnings, 1 missing\n"))
      << warned.out;

  // "b" is the beginning of bad.bad, but names are compared by whole path parts, so the result is
  // a heading without rows and status 0.
  const CommandResult csv = RunCommand(
      {QUORVEL_CLI, "show", "--cache", cache, "--format", "csv", tree + "/b"});
  EXPECT_EQ(csv.out,
            "path,outcome,mode,checked,digest,missing,first problem\r\n")
      << "a prefix of a name is not its folder";
  EXPECT_EQ(csv.status, 0);

  // A member (ARCHIVE/MEMBER) is there while its archive is.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
  // Copies the rows of good.good and of the removed z.good under names one level further down, as
  // the members of an archive are stored. The digest is set to the empty string, which leaves its
  // column empty in the CSV below.
  ASSERT_EQ(sqlite3_exec(
                db,
                "INSERT INTO verdicts SELECT CAST(path AS TEXT) || '/m.good',"
                " mode, size, mtime_ns, fingerprint, outcome, errors,"
                " warnings, '', checked_at, module_versions, problems FROM"
                " verdicts WHERE CAST(path AS TEXT) LIKE '%/good.good' OR"
                " CAST(path AS TEXT) LIKE '%/z.good'",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const CommandResult members =
      RunCommand({QUORVEL_CLI, "show", "--cache", cache, "--format", "csv",
                  tree + "/good.good/m.good", tree + "/sub/z.good/m.good"});
  // Neither member exists as a path of its own. m.good below good.good counts as present because
  // good.good is, while the one below z.good is missing along with its archive.
  EXPECT_TRUE(std::regex_match(
      members.out,
      std::regex("path,outcome,mode,checked,digest,missing,first problem\r\n" +
                 tree + "/good.good/m.good,clean,quick," + date + ",,,\r\n" +
                 tree + "/sub/z.good/m.good,clean,quick," + date +
                 ",,missing,\r\n")))
      << members.out;

  // Read-only: a cache that does not exist is not created.
  const CommandResult none =
      RunCommand({QUORVEL_CLI, "show", "--cache", scratch_.File("none.db")});
  // Without a cache to read the command ends with 2, and looking must not leave an empty database
  // behind.
  EXPECT_EQ(none.status, 2);
  EXPECT_FALSE(fs::exists(scratch_.File("none.db")));
}

// A cache of the earlier layout (verdicts without digest or date) is
// upgraded in place, its verdicts kept; --verify tests its files again,
// since it has no digest to compare.
TEST_F(QuorvelCommandTest, CacheOfThePreviousLayoutIsUpgradedInPlace) {
  const std::string tree = MakeTree();
  // A cache of the present layout is the source of the verdicts that are moved into a hand-made
  // older one, so their fingerprints are those this program expects.
  const std::string current = scratch_.File("current.db");
  ASSERT_EQ(Quorvel({"--cache", current, tree}).status, 1);
  TestedFiles();
  const std::string older = scratch_.File("older.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
    // Creates the earlier tables without the columns digest, checked_at, module_versions and
    // problems, and leaves user_version at SQLite's initial 0. The rows are copied through ATTACH,
    // which gives the other database the name "current" within this connection.
    const std::string sql =
        "CREATE TABLE verdicts ( path BLOB NOT NULL, mode TEXT NOT NULL,"
        " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
        " fingerprint TEXT NOT NULL, outcome TEXT NOT NULL,"
        " errors INTEGER NOT NULL, warnings INTEGER NOT NULL,"
        " PRIMARY KEY (path, mode));"
        "CREATE TABLE setups ( config BLOB NOT NULL, options TEXT NOT NULL,"
        " fingerprint TEXT NOT NULL, module_dirs TEXT NOT NULL,"
        " modules TEXT NOT NULL, PRIMARY KEY (config, options));"
        "CREATE TABLE shard_keys ( path BLOB NOT NULL PRIMARY KEY,"
        " shard_key BLOB NOT NULL);"
        "ATTACH '" +
        current +
        "' AS current;"
        "INSERT INTO verdicts SELECT path, mode, size, mtime_ns, fingerprint,"
        " outcome, errors, warnings FROM current.verdicts;"
        "INSERT INTO setups SELECT * FROM current.setups;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    ::chmod(older.c_str(), 0600);
  }
  // Three skipped files show that the old verdicts survive the upgrade and are still believed.
  const CommandResult upgraded = Quorvel({"--cache", older, tree});
  EXPECT_EQ(upgraded.status, 1) << upgraded.err;
  EXPECT_TRUE(Contains(upgraded.err, ", 3 skipped as unchanged"))
      << upgraded.err;
  // Returns the layout number and the column names of verdicts as one text, "2 path,mode,...", so
  // one comparison covers both. It stays empty when the query gives no row.
  const auto layout = [](const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT (SELECT user_version FROM pragma_user_version)"
                       " || ' ' || group_concat(name, ',') FROM"
                       " pragma_table_info('verdicts')",
                       -1, &statement, nullptr);
    std::string text;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
  };
  // The upgraded file must not differ from one created anew; the next check pins down what that
  // layout is, so both cannot change together unnoticed.
  EXPECT_EQ(layout(older), layout(current));
  EXPECT_EQ(layout(older),
            "2 path,mode,size,mtime_ns,fingerprint,outcome,errors,warnings,"
            "digest,checked_at,module_versions,problems");
  TestedFiles();
  // The verdicts kept have no digest: --verify tests them, and stores one.
  const CommandResult verify = Quorvel({"--cache", older, "--verify", tree});
  EXPECT_TRUE(Contains(verify.err, ", 0 verified unchanged")) << verify.err;
  // The two files with findings and the three clean ones whose verdicts have no digest. The run
  // stores digests, so the next one can verify three.
  EXPECT_EQ(TestedFiles().size(), 5u);
  EXPECT_TRUE(Contains(Quorvel({"--cache", older, "--verify", tree}).err,
                       ", 3 verified unchanged"));
  // show reads a cache as it is: one of the earlier layout is named so.
  const std::string older_copy = scratch_.File("older-copy.db");
  {
    // A small database with an older form of the table is enough: show does not upgrade a cache,
    // it refuses one whose layout is not the present one.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(older_copy.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE verdicts (path BLOB NOT NULL, mode TEXT NOT "
                 "NULL, PRIMARY KEY (path, mode))",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const CommandResult shown =
      RunCommand({QUORVEL_CLI, "show", "--cache", older_copy});
  EXPECT_EQ(shown.status, 2);
  EXPECT_TRUE(Contains(shown.err, "not a cache of the layout of this version"))
      << shown.err;
}

// --write-digests writes lines that xxh128sum takes as its own.
TEST_F(QuorvelCommandTest, WrittenDigestsAreThoseOfXxh128sum) {
  // The real xxh128sum is the judge: its output for the same files is the expected text, and it
  // also checks the written file with -c.
  std::string xxh128sum;
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (fs::exists(std::string(folder) + "/xxh128sum")) {
      xxh128sum = std::string(folder) + "/xxh128sum";
    }
  }
  if (xxh128sum.empty()) {
    GTEST_SKIP() << "no xxh128sum here (Debian package xxhash)";
  }
  const std::string tree = MakeTree();
  // The backslash in the name makes xxh128sum mark and escape the line, which the command must do
  // alike. 3 << 20 is 3 MiB, large enough that the digest is not computed from a few bytes.
  WriteFile(tree + "/back\\slash.good", std::string(3 << 20, 'b'));
  const std::string digests = scratch_.File("digests.xxh128");
  const std::string cache = scratch_.File("cache.db");
  // Listed in the order in which the command writes them: "back" comes before "bad". x.skip, y.unk
  // and the link are absent, since they are not tested and get no digest.
  const std::vector<std::string> files = {
      tree + "/back\\slash.good", tree + "/bad.bad",    tree + "/empty.good",
      tree + "/good.good",        tree + "/sub/z.good", tree + "/w.warn"};
  std::vector<std::string> sum = {xxh128sum};
  sum.insert(sum.end(), files.begin(), files.end());
  const std::string expected = RunCommand(sum).out;
  ASSERT_FALSE(expected.empty());
  // Without a cache, with one (the digests taken as the files are tested),
  // and from the cache (the files skipped, verified).
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--write-digests", digests, tree},
        std::vector<std::string>{"--cache", cache, "--write-digests", digests,
                                 tree},
        std::vector<std::string>{"--cache", cache, "--write-digests", digests,
                                 tree},
        std::vector<std::string>{"--cache", cache, "--verify",
                                 "--write-digests", digests, tree}}) {
    // Removed before each run, so lines from an earlier one cannot pass for its result.
    fs::remove(digests);
    EXPECT_EQ(Quorvel(args).status, 1);
    EXPECT_EQ(ReadFile(digests), expected);
    const CommandResult check = RunCommand({xxh128sum, "-c", digests});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  // Six files tested without the cache and with it, then the two that were
  // not clean once in each cached run.
  EXPECT_EQ(TestedFiles().size(), 6u + 6u + 2u + 2u);
  EXPECT_EQ(Quorvel({"--write-digests", tree + "/no/such/dir/d", tree}).status,
            2);
  // A name with a line break would make a line that xxh128sum misreads.
  const std::string broken_name = tree + "/two\nlines.good";
  // The file itself is tested and clean, and the status stays 0; just its digest line is left out,
  // with a warning that shows the line break as an escape.
  WriteFile(broken_name, "fine");
  const CommandResult broken =
      Quorvel({"--write-digests", digests, broken_name, tree + "/good.good"});
  EXPECT_EQ(broken.status, 0);
  EXPECT_TRUE(
      Contains(broken.err, "quorvel: no digest line for " + tree +
                               "/two\\nlines.good in " + digests +
                               ": its name holds a line break, which the lines "
                               "of xxh128sum cannot carry\n"))
      << broken.err;
  // The remaining line, that of good.good, must still be accepted by xxh128sum.
  EXPECT_EQ(RunCommand({xxh128sum, "-c", digests}).status, 0);
  EXPECT_EQ(ReadLines(digests).size(), 1u);
}

TEST_F(QuorvelCommandTest, ShowsProgressOnlyOnATerminal) {
  // Two modules that do nothing but sleep, for two seconds and one, keep each file in test long
  // enough for the progress line to be redrawn with the time so far.
  WriteConfig(ModuleFile("Avi") + "=*.slow\n" + ModuleFile("mp3") + "=*.nap\n",
              "[Avi]\nTestActions=sleep(2)\n[mp3]\nTestActions=sleep(1)\n");
  // The paths are longer than the terminal's 80 columns.
  const std::string folder = scratch_.File(
      "a folder with a rather long name/and another one below it");
  fs::create_directories(folder);
  const std::string a = folder + "/a.slow";
  const std::string b = folder + "/b.nap";
  // The sizes are chosen for the display: 3,000,000 and 2,000,000 bytes are 5.00 MB in all, so the
  // line stands at 60% once the first file is done.
  WriteFile(a, std::string(3'000'000, 'a'));
  WriteFile(b, std::string(2'000'000, 'b'));
  const std::vector<std::string> args = {QUORVEL_CLI, "-c", config_, "-j",
                                         "1",         a,    b};

  // The third argument gives the child a terminal as its standard error. Standard output stays a
  // pipe, so the report is not mixed into the captured text.
  const CommandResult terminal = RunCommand(args, "", true);
  // Drawn before a file is finished, so there is no speed and no time left yet.
  EXPECT_TRUE(Contains(terminal.err, "\r[0/2] 0%  0 B / 5.00 MB  "))
      << terminal.err;
  // While a file is long in test its size and time so far move the line;
  // the path gives way in its middle, the name stays.
  EXPECT_TRUE(Contains(terminal.err, ".../a.slow (3.00 MB, 0:01)\033[K"))
      << terminal.err;
  // After the first file, 3 MB in a little over two seconds give a speed of 1.xx MB/s, and only
  // from then on can the time left be estimated. The digits that depend on the machine are left
  // open.
  EXPECT_TRUE(std::regex_search(
      terminal.err,
      std::regex("\r\\[1/2\\] 60%  3\\.00 MB / 5\\.00 MB  1\\.[0-9]{2} MB/s  "
                 "[^\r]*0:0[0-9] left  [^\r]*\\.\\.\\./b\\.nap\033\\[K")))
      << terminal.err;
  // No line reaches the last column (a pseudo-terminal of no size is taken
  // for 80 columns): a wrapped line could not be erased.
  for (size_t from = terminal.err.find('\r'); from != std::string::npos;
       from = terminal.err.find('\r', from + 1)) {
    // A drawn line runs from the carriage return to the erasing sequence. Its length without the
    // return must be below 80, so the cursor does not touch the last column.
    const size_t end = terminal.err.find("\033[K", from);
    if (end == std::string::npos) break;
    EXPECT_LT(end - from - 1, 80u) << terminal.err.substr(from, end - from);
  }
  // The line is erased before the summary, which is that of a run whose
  // standard error is a pipe, and shows no progress.
  const CommandResult pipe = RunCommand(args);
  EXPECT_FALSE(Contains(pipe.err, "\r")) << pipe.err;
  EXPECT_EQ(Summary(pipe.err),
            "quorvel: 2 files: 2 clean, 0 damaged, 0 with warnings, 0 ignored, "
            "0 could not be read, 0 failed");
  // The return and the erase must stand directly before the summary; otherwise remains of a longer
  // progress line would follow it on the screen.
  EXPECT_TRUE(Contains(terminal.err, "\r\033[K" + Summary(pipe.err)))
      << terminal.err;
}

TEST_F(QuorvelCommandTest, SummaryOnATerminalGivesTheTimeTaken) {
  // The time taken goes to wherever a person reads the summary and stays out of a report that is
  // kept, so that two reports of the same files can be compared.
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  // A report written elsewhere keeps no time; standard error has it.
  const CommandResult piped = Quorvel({file});
  const std::string summary = Summary(piped.err);
  // The line end right after the summary shows that the report carries no timing.
  EXPECT_TRUE(Contains(piped.out, summary + "\n")) << piped.out;
  EXPECT_TRUE(
      std::regex_search(piped.err, std::regex("; [0-9]+\\.[0-9]{2} s\n$")))
      << piped.err;
  // Guards against the timing at the end of the whole report, in addition to the exact line
  // checked above.
  EXPECT_FALSE(std::regex_search(piped.out, std::regex(" s\n$"))) << piped.out;
  // The report on the terminal: its summary line ends with the time.
  const CommandResult shown =
      RunCommand({QUORVEL_CLI, "-c", config_, "--color", "never", file}, "",
                 true, {}, true);
  EXPECT_TRUE(Contains(shown.err, summary + "; ")) << shown.err;
  // The terminal driver turns the line end into "\r\n", which is why the pattern differs from the
  // one for a pipe. Standard output is a terminal here too.
  EXPECT_TRUE(
      std::regex_search(shown.err, std::regex("; [0-9]+\\.[0-9]{2} s\r\n$")))
      << shown.err;
}

TEST_F(QuorvelCommandTest, ThrowingModuleFailsItsFileOnly) {
  // The module throws a C++ exception out of Test. The run must catch it, fail that one file with
  // the exception's text, and use the checker for the next file.
  WriteConfig(ModuleFile("epsilon") + "=*.throw\n",
              "[epsilon]\nTestActions=throw:boom\n");
  const std::string a = scratch_.File("a.throw");
  const std::string b = scratch_.File("b.good");
  WriteFile(a, "data");
  WriteFile(b, "data");
  for (const bool isolate : {false, true}) {
    // One job, so b.good comes after the exception in the same program or worker.
    std::vector<std::string> args = {"-j", "1", a, b};
    if (isolate) args.push_back("--isolate");
    const CommandResult run = Quorvel(args);
    EXPECT_TRUE(Contains(run.err,
                         "quorvel: a test module threw an exception "
                         "on " +
                             a + ": boom\n"))
        << run.err;
    // The message takes the place of the file's report lines, in the order of the names, and is
    // the same in the program and in a worker.
    EXPECT_EQ(run.out,
              "== report\nquorvel: a test module threw an exception "
              "on " +
                  a + ": boom\n" + b + ": ok (Alpha)\n== end\n" +
                  SummaryLine("2 files: 1 clean, 0 damaged, 0 with "
                              "warnings, 0 ignored, 0 could not be read, 1 "
                              "failed"));
    EXPECT_EQ(Summary(run.err),
              "quorvel: 2 files: 1 clean, 0 damaged, 0 with warnings, 0 "
              "ignored, 0 could not be read, 1 failed");
    EXPECT_EQ(run.status, 1);
  }
}

TEST_F(QuorvelCommandTest, ModuleThatCannotTestFailsTheFile) {
  // A result of 2 is the module saying that it could not test, as opposed to 1 for a file with
  // findings. Such a file is failed, not damaged.
  WriteConfig(ModuleFile("epsilon") + "=*.fail\n", "[epsilon]\nTestResult=2\n");
  const std::string file = scratch_.File("a.fail");
  WriteFile(file, "data");
  const CommandResult run = Quorvel({file});
  EXPECT_TRUE(
      Contains(run.err, ModuleFile("epsilon") + " could not test " + file))
      << run.err;
  EXPECT_EQ(run.status, 1);
  // The module is named with the file, and the failure counts under it.
  const CommandResult json = Quorvel({"--format", "jsonl", file});
  const std::vector<nlohmann::json> records = JsonLines(json.out);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("outcome"), "failed");
  // Unlike after a crash, the module is known here, so it is named in the record and has the
  // failure counted in its own row.
  EXPECT_EQ(records[0].value("module", ""), "epsilon") << records[0];
  const nlohmann::json summary =
      nlohmann::json::parse(json.out.substr(json.out.rfind("{\"summary\"")));
  EXPECT_EQ(summary.at("summary").at("by_type").at("modules").at("epsilon").at(
                "failed"),
            1)
      << json.out;
}

TEST_F(QuorvelCommandTest, IsolationSurvivesCrashingAndHangingModules) {
  // One module crashes and one sleeps far longer than the timeout. The names put a healthy file
  // after each bad one, which shows that the workers are replaced and the run goes on.
  WriteConfig(
      ModuleFile("mp3") + "=*.crash\n" + ModuleFile("Avi") + "=*.hang\n",
      "[mp3]\nTestActions=crash\n[Avi]\nTestActions=sleep(30)\n");
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree);
  for (const char* name :
       {"a.crash", "b.hang", "c.good", "d.bad", "e.crash", "f.good"}) {
    WriteFile(tree + "/" + name, "data");
  }
  // Ten seconds is well below the module's sleep of thirty, so the bound fails if the timeout does
  // not end the worker.
  const auto start = std::chrono::steady_clock::now();
  const CommandResult run =
      Quorvel({"--isolate", "--timeout", "1", "-j", "2", tree});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  // The report keeps the order of the names, although the hanging file is settled after files
  // behind it. Each failed file has one line that tells how its worker ended.
  EXPECT_EQ(run.out,
            "== report\nquorvel: worker crashed on " + tree +
                "/a.crash: signal 11 (Segmentation fault)\nquorvel: worker "
                "timed out after 1 s on " +
                tree + "/b.hang\n" + tree + "/c.good: ok (Alpha)\n" + tree +
                "/d.bad: errors (beta)\nerror: damaged\nquorvel: worker "
                "crashed on " +
                tree + "/e.crash: signal 11 (Segmentation fault)\n" + tree +
                "/f.good: ok (Alpha)\n== end\nquorvel: damaged: " + tree +
                "/d.bad\n" +
                // The files whose test failed have no module that tested
                // them: they count by their extension alone.
                ByType({"Alpha          2      2        0         0       0"
                        "           0        0      8",
                        "beta           1      0        1         0       0"
                        "           0        0      4"},
                       {".bad           1      0        1         0       0"
                        "           0        0      4",
                        ".crash         2      0        0         0       2"
                        "           0        0      8",
                        ".good          2      2        0         0       0"
                        "           0        0      8",
                        ".hang          1      0        0         0       1"
                        "           0        0      4"}) +
                SummaryLine("6 files: 2 clean, 1 damaged, 0 with warnings, 0 "
                            "ignored, 0 could not be read, 3 failed"));
  EXPECT_TRUE(Contains(
      run.err, "quorvel: worker crashed on " + tree + "/a.crash: signal 11"))
      << run.err;
  EXPECT_TRUE(Contains(
      run.err, "quorvel: worker crashed on " + tree + "/e.crash: signal 11"))
      << run.err;
  EXPECT_TRUE(Contains(
      run.err, "quorvel: worker timed out after 1 s on " + tree + "/b.hang\n"))
      << run.err;
  EXPECT_EQ(Summary(run.err),
            "quorvel: 6 files: 2 clean, 1 damaged, 0 with warnings, 0 "
            "ignored, 0 could not be read, 3 failed");
  // Failed files count like damaged ones here: 1, since the run itself came to its end.
  EXPECT_EQ(run.status, 1);
}

std::string WithDumpDiagnosticOff(const std::string& config) {
  const std::string flag = "DumpSuccessful=y\n";
  std::string text = config;
  // Inserted right after an entry of [Quorvel], so it belongs to that section. The text must
  // contain the DumpSuccessful line, as that of ConfigText does.
  text.insert(text.find(flag) + flag.size(), "DumpDiagnostic=0\n");
  return text;
}

// Every occurrence of "@" replaced by the tree's folder.
std::string InTree(const std::string& text, const std::string& tree) {
  // Goes over the text once, so a "@" within the folder's own name is not replaced again.
  std::string result;
  for (const char c : text) {
    if (c == '@') {
      result += tree;
    } else {
      result += c;
    }
  }
  return result;
}

// Waits up to ten seconds for the file to contain part.
bool WaitForText(const std::string& path, const std::string& part) {
  // Opens the file anew in each round, so it sees what the other process has written since, and a
  // file that does not exist yet reads as empty. The result is false when the time is up, and the
  // caller decides what that means.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    if (Contains(text, part)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The numbers after "KEY=" in the record's lines.
std::vector<pid_t> RecordedPids(const std::string& record,
                                const std::string& key) {
  std::vector<pid_t> pids;
  for (const std::string& line : ReadLines(record)) {
    // The leading space keeps a key from matching the end of a longer word. key.size() + 2 skips
    // that space and the "=", and stol stops at the first character that is not a digit.
    const size_t at = line.find(" " + key + "=");
    if (at != std::string::npos) {
      pids.push_back(
          static_cast<pid_t>(std::stol(line.substr(at + key.size() + 2))));
    }
  }
  return pids;
}

// Whether the process has ended (a zombie nobody reaped counts as ended).
bool ProcessEnded(pid_t pid) {
  // Reads the state letter from /proc. With no such file the process is gone and has been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The second field is the program's name in parentheses and may contain a parenthesis itself, so
  // the last one is looked for. The state follows after one space: in "812 (sh) Z 1" it is two
  // characters on.
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() &&
         text[paren + 2] == 'Z';
}

// Waits up to three seconds for every process to end.
bool AllEnded(const std::vector<pid_t>& pids) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    // Checked before the clock, so processes that have ended already are accepted without waiting,
    // even if the deadline has just passed.
    if (std::all_of(pids.begin(), pids.end(), ProcessEnded)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A file below a path longer than the system takes (PATH_MAX), made one
// folder at a time; removed with its folders again.
class DeepFile {
 public:
  // 24 folders of 200 letters, each with its slash, make 24 * 201 = 4824 characters, above Linux's
  // limit of 4096 for a path, while a single name stays below the limit of 255. Each level is made
  // relative to the descriptor of the one above, because the full path could not be passed to the
  // system.
  explicit DeepFile(const std::string& top) : top_(top) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    const std::string name(200, 'd');
    for (int level = 0; level < 24; ++level) {
      ::mkdirat(fd, name.c_str(), 0755);
      // The parent is closed only after its child is open, so at most two descriptors are held at
      // a time.
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      path_ += "/" + name;
    }
    const int file = ::openat(fd, "deep.good", O_WRONLY | O_CREAT, 0644);
    if (file >= 0) ::close(file);
    ::close(fd);
    path_ += "/deep.good";
  }
  // Opens the whole chain first and keeps it, since a folder can be removed only when it is empty
  // and then only by its name within its parent. The descriptors are fds[0] for top and fds[24]
  // for the deepest folder.
  ~DeepFile() {
    // From the bottom up, each name taken relative to its parent.
    std::vector<int> fds = {::open(top_.c_str(), O_RDONLY | O_DIRECTORY)};
    const std::string name(200, 'd');
    for (int level = 0; level < 24; ++level) {
      fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
    ::unlinkat(fds.back(), "deep.good", 0);
    // Closes a folder and then removes it through its parent's descriptor, one level up. top
    // itself stays.
    for (int level = 24; level > 0; --level) {
      ::close(fds[level]);
      ::unlinkat(fds[level - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
  }
  // Below top.
  const std::string& path() const { return path_; }

 private:
  const std::string top_;
  std::string path_;
};

// The faults of a user's first runs: what the report says, whatever the
// names, the modules and the tree; "@" stands for the tree's folder.
TEST_F(QuorvelCommandTest, CommandLineCases) {
  // extra_modules and extra_sections go into ConfigText, unless config gives a configuration of
  // its own. files are created first, then build adds what plain files cannot express, such as
  // links. out must match the whole report, err_part just has to occur.
  struct Case {
    const char* name;
    std::string extra_modules;
    std::string extra_sections;
    std::vector<std::pair<std::string, std::string>> files;
    std::function<void(const std::string& tree)> build;
    std::vector<std::string> args;  // the tree is named after them
    std::string out;
    std::string err_part;  // part of standard error
    int status;
    std::string config = "";  // the whole configuration, when given
  };
  const std::string summary_1_0 =
      "1 file: 1 clean, 0 damaged, 0 with warnings, 0 ignored, 0 could not "
      "be read, 0 failed\n";
  // Names and messages from outside must not be able to add report lines or drive a terminal, so
  // line breaks and control characters are expected as visible escapes. A module that calls exit
  // ends an ordinary run with 2 and a report without footer, but costs an isolated run only the
  // one file. Text that modules print goes to standard error and leaves the report alone.
  const Case cases[] = {
      {"a name that forges report lines",
       "",
       "",
       {{"f\r\n== end\nquorvel: 0 files tested.good", "fine"}},
       nullptr,
       {},
       "== report\n@/f\\r\\n== end\\nquorvel: 0 files tested.good: ok "
       "(Alpha)\n== end\nquorvel: " +
           summary_1_0,
       "",
       0},
      {"a name that drives the terminal",
       "",
       "",
       {{"bad\x1b[31mred\a.good", "fine"}},
       nullptr,
       {},
       "== report\n@/bad\\x1b[31mred\\a.good: ok (Alpha)\n== end\nquorvel: " +
           summary_1_0,
       "",
       0},
      {"module messages that forge lines",
       ModuleFile("epsilon") + "=*.msg\n",
       "[epsilon]\nTestActions=error(10):first%cnext|warning(155):odd "
       "\xc2%c[2J\nTestResult=1\n",
       {{"a.msg", "data"}},
       nullptr,
       {},
       "== report\n@/a.msg: errors (epsilon)\nerror: first\\nnext\nwarning: "
       "odd \\xc2\\x9b[2J\n== end\nquorvel: 1 file: 0 clean, 1 damaged, 0 "
       "with warnings, 0 ignored, 0 could not be read, 0 failed\n",
       "",
       1},
      {"a module that exits in the program",
       ModuleFile("epsilon") + "=*.exit\n",
       "[epsilon]\nTestActions=exit(0)\n",
       {{"a.good", "fine"}, {"b.exit", "data"}, {"c.good", "fine"}},
       nullptr,
       {"-j", "1"},
       "== report\n@/a.good: ok (Alpha)\nquorvel: a test module ended the "
       "program while testing @/b.exit\nquorvel: stopped (a test module "
       "ended the program); so far 2 files: 1 clean, 0 damaged, 0 with "
       "warnings, 0 ignored, 0 could not be read, 1 failed\n",
       "quorvel: a test module ended the program while testing @/b.exit\n",
       2},
      {"a module that exits in a worker",
       ModuleFile("epsilon") + "=*.exit\n",
       "[epsilon]\nTestActions=exit(3)\n",
       {{"a.good", "fine"}, {"b.exit", "data"}, {"c.good", "fine"}},
       nullptr,
       {"-j", "1", "--isolate"},
       "== report\n@/a.good: ok (Alpha)\nquorvel: worker exited with status 3 "
       "on @/b.exit\n@/c.good: ok (Alpha)\n== end\n" +
           ByType({"Alpha          2      2        0         0       0"
                   "           0        0      8"},
                  {".exit          1      0        0         0       1"
                   "           0        0      4",
                   ".good          2      2        0         0       0"
                   "           0        0      8"}) +
           "quorvel: 3 files: 2 clean, 0 damaged, 0 with warnings, 0 "
           "ignored, 0 could not be read, 1 failed\n",
       "",
       1},
      {"a module that writes to standard output",
       ModuleFile("epsilon") + "=*.out\n",
       "[epsilon]\nTestActions=stdout:chatter\n",
       {{"a.out", "data"}},
       nullptr,
       {},
       "== report\n@/a.out: ok (epsilon)\n== end\nquorvel: " + summary_1_0,
       "chatter\nchatter (raw)\n",
       0},
      {"a module that writes to standard output in a worker",
       ModuleFile("epsilon") + "=*.out\n",
       "[epsilon]\nTestActions=stdout:chatter\n",
       {{"a.out", "data"}},
       nullptr,
       {"--isolate"},
       "== report\n@/a.out: ok (epsilon)\n== end\nquorvel: " + summary_1_0,
       "chatter\nchatter (raw)\n",
       0},
      {"symbolic link loops",
       "",
       "",
       {{"sub/a.good", "fine"}},
       [](const std::string& tree) {
         // One link points at itself; the other leads from sub back to the tree, which would be an
         // endless descent when followed. Both have to be reported as loops while sub/a.good is
         // still tested once.
         fs::create_symlink("loop.good", tree + "/loop.good");
         fs::create_symlink("..", tree + "/sub/up");
       },
       {"--follow-symlinks"},
       "== report\nquorvel: cannot read @/loop.good: symbolic link loop\n"
       "@/sub/a.good: ok (Alpha)\nquorvel: cannot read @/sub/up: symbolic "
       "link loop\n== end\nquorvel: 3 files: 1 clean, 0 damaged, 0 with "
       "warnings, 0 ignored, 2 could not be read, 0 failed\n",
       "quorvel: cannot read @/loop.good: symbolic link loop\n",
       1},
      {"a path longer than the system takes",
       "",
       "",
       {},
       nullptr,  // made below: the case needs its folders removed again
       {},
       "",
       "",
       1},
      {"a configuration without modules",
       "",
       "",
       {{"a.good", "fine"}},
       nullptr,
       {},
       "",
       "names no test module",
       2,
       "[Quorvel]\nModPath=" + FixtureDir() + "\n"},
      {"a missing module, with the folders searched",
       "",
       "",
       {{"a.good", "fine"}},
       nullptr,
       {},
       "",
       "Missing Test Module (error 2: file not found): " +
           ModuleFile("Nowhere") + " not found in ",
       2,
       "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
           ModuleFile("Nowhere") + "=*.x\n"},
      {"an invalid configuration, with its line",
       "",
       "",
       {{"a.good", "fine"}},
       nullptr,
       {},
       "",
       "Invalid .INI File (error 13: invalid data): line 3: ",
       2,
       "[Quorvel]\nModPath=.\nnot an entry\n"},
      {"a module that refuses to start",
       "",
       "",
       {{"a.good", "fine"}},
       nullptr,
       {},
       "",
       "Object Init failed (error 1114: a module refused to start): " +
           FixtureDir() + "/" + ModuleFile("Alpha") + ": Init returned 0\n",
       2,
       "[Quorvel]\nModPath=" + FixtureDir() + "\n[Quorvel.Modules]\n" +
           ModuleFile("Alpha") + "=*.good\n[Alpha]\nInitResult=0\n"},
      {"a module that cannot test, leaving no report line",
       ModuleFile("epsilon") + "=*.fail\n",
       "[epsilon]\nTestResult=2\n",
       {{"a.fail", "data"}},
       nullptr,
       {},
       "== report\nquorvel: " + ModuleFile("epsilon") +
           " could not test @/a.fail\n== end\nquorvel: 1 file: 0 clean, 0 "
           "damaged, 0 with warnings, 0 ignored, 0 could not be read, 1 "
           "failed\n",
       "",
       1,
       WithDumpDiagnosticOff(ConfigText(record_,
                                        ModuleFile("epsilon") + "=*.fail\n",
                                        "[epsilon]\nTestResult=2\n"))},
      {"empty files: an ignored name stays ignored, a module says",
       ModuleFile("epsilon") + "=*.cue\n",
       "[epsilon]\nTestActions=error:empty file\nTestResult=1\n",
       {{"a.skip", ""}, {"b.cue", ""}},
       nullptr,
       {},
       "== report\n@/b.cue: errors (epsilon)\nerror: empty file\n== "
       "end\nquorvel: 2 files: 0 clean, 1 damaged, 0 with warnings, 1 "
       "ignored, 0 could not be read, 0 failed\n",
       "",
       1},
      {"a timeout below the least",
       "",
       "",
       {{"a.good", "fine"}},
       nullptr,
       {"--isolate", "--timeout", "0"},
       "",
       "the time allowed for one file is from 0.1 to 604800 seconds (one "
       "week), not 0",
       2},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so files of earlier cases are not found.
    const std::string tree = scratch_.File("case" + std::to_string(++number));
    fs::create_directories(tree);
    if (!c.config.empty()) {
      WriteFile(config_, c.config);
    } else {
      WriteConfig(c.extra_modules, c.extra_sections);
    }
    for (const auto& [name, contents] : c.files) {
      // Names may contain folders, and their parents must exist before the file is written.
      fs::create_directories(fs::path(tree + "/" + name).parent_path());
      WriteFile(tree + "/" + name, contents);
    }
    // A null build is false here, and calling it would throw.
    if (c.build) c.build(tree);
    std::string out = c.out;
    std::unique_ptr<DeepFile> deep;
    // This case is picked by name because its folders need DeepFile to remove them. deep lives
    // until the end of this pass, which covers the run below.
    if (c.name == std::string("a path longer than the system takes")) {
      deep = std::make_unique<DeepFile>(tree);
      // The first name on the way down that is too long for the system;
      // the file is further down.
      std::string too_long = tree;
      // The path is rebuilt part by part until it is too long. PATH_MAX counts the closing NUL, so
      // a path of PATH_MAX characters is already one too many, hence >=. The report names that
      // first folder, not the file below it.
      for (const fs::path& part : fs::path(deep->path()).relative_path()) {
        too_long += "/" + part.string();
        if (too_long.size() >= PATH_MAX) break;
      }
      ASSERT_GE(too_long.size(), static_cast<size_t>(PATH_MAX));
      out = "== report\nquorvel: cannot read " + too_long +
            ": name too long for the system\n== end\nquorvel: 1 file: 0 "
            "clean, 0 damaged, 0 with warnings, 0 ignored, 1 could not be "
            "read, 0 failed\n";
    }
    std::vector<std::string> args = c.args;
    args.push_back(tree);
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.out, InTree(out, tree));
    // An empty err_part is found in each text, so it stands for "not checked".
    EXPECT_TRUE(Contains(run.err, InTree(c.err_part, tree))) << run.err;
    EXPECT_EQ(run.status, c.status) << run.err;
  }
}

TEST_F(QuorvelCommandTest, StopSignalEndsWithTheSummaryOfWhatWasDone) {
  // A stop is tested while b.slow is in the middle of a sleep of thirty seconds: a.good is done,
  // c.good has not begun. With one job this state is the same in each case.
  WriteConfig(ModuleFile("Avi") + "=*.slow\n",
              "[Avi]\nRecord=" + record_ + "\nTestActions=sleep(30)\n");
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree);
  WriteFile(tree + "/a.good", "fine");
  WriteFile(tree + "/b.slow", "slow");
  WriteFile(tree + "/c.good", "fine");
  // extra holds further options. terminal gives the child a terminal as standard error, to see
  // what happens to the progress line when the run is stopped.
  struct Case {
    int signal_number;
    std::string format;
    std::vector<std::string> extra;
    bool terminal;  // standard error is a terminal, with the progress line
  };
  // Both signals, the three formats, a worker process and a terminal are covered, though not in
  // every combination.
  const Case cases[] = {
      {SIGINT, "text", {}, false},
      {SIGTERM, "jsonl", {}, false},
      {SIGINT, "text", {"--isolate"}, false},
      {SIGINT, "text", {}, true},
      {SIGINT, "csv", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal_number);
    fs::remove(record_);
    std::vector<std::string> args = {QUORVEL_CLI, "-c",       config_, "-j",
                                     "1",         "--format", c.format};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(tree);
    const auto start = std::chrono::steady_clock::now();
    // The callback gets the pid of the running command. It waits until the record shows that Avi
    // has begun, because a signal sent earlier could arrive before a.good is finished and change
    // the counts.
    const CommandResult run = RunCommand(args, "", c.terminal, [&](pid_t pid) {
      if (!WaitForText(record_, "Avi Test file=")) return;
      // Long enough for the progress line to be drawn.
      if (c.terminal)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ::kill(pid, c.signal_number);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10));
    // 128 plus the signal's number, as shells report it: 130 for SIGINT and 143 for SIGTERM.
    EXPECT_EQ(run.status, 128 + c.signal_number) << run.err;
    const std::string stopped_by =
        c.signal_number == SIGINT ? "interrupted" : "terminated";
    // The one file finished before the signal is counted; the interrupted b.slow is neither failed
    // nor listed.
    const std::string so_far =
        "quorvel: stopped (" + stopped_by +
        "); so far 1 file: 1 clean, 0 damaged, 0 with warnings, 0 ignored, "
        "0 could not be read, 0 failed";
    EXPECT_TRUE(Contains(run.err, so_far + "; ")) << run.err;
    if (c.terminal) {
      // The progress line is erased first, and not drawn again.
      EXPECT_TRUE(Contains(run.err, "\r\033[K" + so_far)) << run.err;
      // Searches from the summary onwards, so progress drawn before it does not count.
      EXPECT_FALSE(Contains(run.err.substr(run.err.find(so_far)), "files/s"))
          << run.err;
    }
    if (c.format == "text") {
      // The report breaks off without its footer, and the summary line that says so takes its
      // place.
      EXPECT_EQ(run.out,
                "== report\n" + tree + "/a.good: ok (Alpha)\n" + so_far + "\n");
    } else if (c.format == "csv") {
      // The rows of the files reported, then one that says the list is
      // incomplete.
      const std::vector<std::string> rows = ReadLinesOf(run.out, "\r\n");
      // The heading, a.good and the closing row. Its empty path and the outcome "incomplete" keep
      // it apart from rows about files.
      ASSERT_EQ(rows.size(), 3u) << run.out;
      EXPECT_EQ(rows[1].rfind(tree + "/a.good,clean,", 0), 0u) << run.out;
      EXPECT_EQ(rows[2],
                ",incomplete,,,,stopped (interrupted): the rows above are the "
                "files reported before,,");
    } else {
      std::istringstream lines(run.out);
      std::string first, last;
      std::getline(lines, first);
      std::getline(lines, last);
      EXPECT_EQ(nlohmann::json::parse(first).at("path"), tree + "/a.good");
      const nlohmann::json summary = nlohmann::json::parse(last).at("summary");
      // A reader of the JSON report can tell from "complete" that files are missing, and finds the
      // exit status there too.
      EXPECT_EQ(summary.at("complete"), false);
      EXPECT_EQ(summary.at("exit_status"), 128 + c.signal_number);
      EXPECT_EQ(summary.at("files"), 1);
    }
  }
}

TEST_F(QuorvelCommandTest, IsolatedRunLeavesNoProcessBehind) {
  // Each worker starts a child that would sleep for half a minute, and
  // then hangs, crashes or exits.
  WriteConfig(ModuleFile("Avi") + "=*.hang\n" + ModuleFile("mp3") +
                  "=*.crash\n" + ModuleFile("epsilon") + "=*.exit\n",
              "[Avi]\nRecord=" + record_ +
                  "\nTestActions=pid|fork(30)|sleep(30)\n[mp3]\nRecord=" +
                  record_ + "\nTestActions=pid|fork(30)|crash\n[epsilon]\n" +
                  "Record=" + record_ + "\nTestActions=pid|fork(30)|exit(0)\n");
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree);
  WriteFile(tree + "/a.crash", "data");
  WriteFile(tree + "/b.exit", "data");
  WriteFile(tree + "/c.hang", "data");

  // A crash is seen at once, although the child holds the worker's socket;
  // the hang ends at the timeout.
  const auto start = std::chrono::steady_clock::now();
  // One job runs the three workers in turn. The bound of five seconds holds only if the crash and
  // the exit are noticed without waiting for the sleeping children and the hang ends after one
  // second.
  CommandResult run = Quorvel({"--isolate", "-j", "1", "--timeout", "1", tree});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(Contains(
      run.out, "quorvel: worker crashed on " + tree + "/a.crash: signal 11"))
      << run.out;
  EXPECT_TRUE(Contains(
      run.out, "quorvel: worker exited with status 0 on " + tree + "/b.exit\n"))
      << run.out;
  EXPECT_TRUE(Contains(
      run.out, "quorvel: worker timed out after 1 s on " + tree + "/c.hang\n"))
      << run.out;
  // Each module records its own pid and that of the child it forked, so three workers and three
  // children have to be found before their end can be checked.
  std::vector<pid_t> pids = RecordedPids(record_, "pid");
  const std::vector<pid_t> children = RecordedPids(record_, "child");
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(children.size(), 3u);
  pids.insert(pids.end(), children.begin(), children.end());
  // The children were to sleep for thirty seconds, so finding them ended within three means that
  // they were stopped.
  EXPECT_TRUE(AllEnded(pids));

  // The program killed in the middle of a file takes its workers and their
  // children with it. Two files that hang, one for each worker (a file
  // named twice is tested once).
  const std::string other_hang = scratch_.File("other.hang");
  WriteFile(other_hang, "data");
  // SIGKILL gives the program no chance to clean up, so its workers and their children must end
  // without its help; SIGTERM lets it stop them itself.
  for (const int signal_number : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    fs::remove(record_);
    // Judged while the output is still collected: a process left over would
    // hold it open.
    bool all_ended = false;
    run = RunCommand(
        {QUORVEL_CLI, "-c", config_, "--isolate", "-j", "2", tree + "/c.hang",
         other_hang},
        "", false, [&](pid_t pid) {
          const auto end =
              std::chrono::steady_clock::now() + std::chrono::seconds(10);
          // Waits until both workers have recorded their child, since killing the program earlier
          // would leave fewer processes to check. The deadline keeps the test from waiting
          // forever.
          while (RecordedPids(record_, "child").size() < 2 &&
                 std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          ::kill(pid, signal_number);
          std::vector<pid_t> run_pids = RecordedPids(record_, "pid");
          const std::vector<pid_t> forked = RecordedPids(record_, "child");
          EXPECT_EQ(run_pids.size(), 2u);
          EXPECT_EQ(forked.size(), 2u);
          run_pids.insert(run_pids.end(), forked.begin(), forked.end());
          // AllEnded is called inside the callback, and the result is carried out through
          // all_ended for the check after the run.
          all_ended = AllEnded(run_pids);
        });
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_TRUE(all_ended);
  }
}

TEST_F(QuorvelCommandTest, ConfigurationMustBeARegularFile) {
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  const std::string fifo = scratch_.File("fifo.ini");
  // Nothing writes to this pipe, so a program that simply opened it to read would wait for a
  // writer. The kind of file has to be looked at first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Standard input is a pipe here, as -c <(...) would be.
  for (const std::string& config : {fifo, std::string("/dev/stdin")}) {
    // The text on standard input is a valid configuration, so for /dev/stdin the refusal is about
    // the kind of file and not about what it contains.
    const CommandResult run =
        RunCommand({QUORVEL_CLI, "-c", config, file}, ReadFile(config_));
    EXPECT_EQ(run.status, 2) << config;
    EXPECT_TRUE(Contains(run.err, "quorvel: the configuration " + config +
                                      " is not a regular file"))
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(QuorvelCommandTest, CacheKeepsQuickAndFullVerdictsApart) {
  const std::string cache = scratch_.File("cache.db");
  const std::string a = scratch_.File("a.good");
  const std::string b = scratch_.File("b.good");
  WriteFile(a, "fine");
  WriteFile(b, "fine");
  // tested lists what the modules must be given in this step, in order; an empty list means the
  // cache answered.
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> tested;
  };
  // The steps share one cache and build on each other, so their order matters. A full verdict
  // serves both modes and a quick one serves just its own, which is why b is tested twice and a
  // once.
  const Step steps[] = {
      {{"--full", a}, {a}},
      {{a}, {}},  // a clean full test answers for a quick one
      {{b}, {b}},
      {{"--full", b}, {b}},  // a quick test does not answer for a full one
      {{b}, {}},             // and the full one kept the quick one's entry
      {{"--full", a, b}, {}},
  };
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(++number);
    std::vector<std::string> args = {"--cache", cache};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TestedFiles(), step.tested);
  }
}

// A run whose files the cache knows to be clean loads no module when the
// set-up that an earlier run stored shows that the same module files would
// be loaded; anything that might change a verdict loads them (each module
// records its Init) and tests what must be tested.
TEST_F(QuorvelCommandTest, FullyCachedRunLoadsModulesOnlyWhenSomethingChanged) {
  // loads_modules and tested are checked apart, because loading the modules does not mean testing:
  // a cache without set-ups loads them and still finds its verdicts valid.
  struct Case {
    const char* name;
    // Changes the case's folder after the first run: the configuration
    // q.ini (ModPath=early;mods), the module copies in mods, the tree.
    std::function<void(const std::string& dir)> change;
    std::vector<std::string> args;
    bool loads_modules;
    std::vector<std::string> tested;  // below the tree
    bool doubt_remains = false;       // later runs load the modules too
  };
  // Three seconds are added to the file's own time, not to the clock, so the change is certain
  // even on a file system with coarse times.
  const auto touch = [](const std::string& path) {
    fs::last_write_time(path,
                        fs::last_write_time(path) + std::chrono::seconds(3));
  };
  const std::string alpha = ModuleFile("Alpha");
  const auto none = [](const std::string&) {};
  // Removes the stored set-ups but keeps the verdicts, which gives a cache as a version without
  // that table would have left it.
  const auto drop_setups = [](const std::string& cache) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE setups", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  // The first two cases and the search folder that turns out to be a file must load nothing. Doubt
  // about the module files or the configuration loads the modules and tests the clean files again,
  // and a new or changed file adds just its own test. "--into-archives" is another set of options,
  // for which neither a set-up nor a verdict is stored.
  const Case cases[] = {
      {"nothing changed", none, {}, false, {}},
      {"nothing changed, isolated", none, {"--isolate", "-j", "2"}, false, {}},
      {"a cache of the version without set-ups",
       [&](const std::string& dir) { drop_setups(dir + "/cache.db"); },
       {},
       true,
       {}},
      {"no set-up for these options",
       none,
       {"--into-archives"},
       true,
       {"good.good", "sub/z.good"}},
      {"a module file touched",
       [&](const std::string& dir) { touch(dir + "/mods/" + alpha); },
       {},
       true,
       {"good.good", "sub/z.good"}},
      {"a module file of another size, at the same time",
       [&](const std::string& dir) {
         // The time is put back after the bytes are appended, so the size alone must give the
         // change away.
         const std::string path = dir + "/mods/" + alpha;
         const fs::file_time_type time = fs::last_write_time(path);
         std::ofstream(path, std::ios::binary | std::ios::app) << "padding";
         fs::last_write_time(path, time);
       },
       {},
       true,
       {"good.good", "sub/z.good"}},
      {"the module in an earlier search folder",
       [&](const std::string& dir) {
         fs::copy_file(dir + "/mods/" + alpha, dir + "/early/" + alpha);
       },
       {},
       true,
       {"good.good", "sub/z.good"}},
      // The library's module search passes over it, as loading does: the
      // same module file would be loaded.
      {"an earlier search folder that is a file",
       [&](const std::string& dir) {
         fs::remove(dir + "/early");
         WriteFile(dir + "/early", "not a folder");
       },
       {},
       false,
       {}},
      {"the configuration changed",
       [](const std::string& dir) {
         WriteFile(dir + "/q.ini", ReadFile(dir + "/q.ini") + "; changed\n");
       },
       {},
       true,
       {"good.good", "sub/z.good"}},
      {"a file not cached",
       [](const std::string& dir) { WriteFile(dir + "/tree/new.good", "new"); },
       {},
       true,
       {"new.good"}},
      {"a cached file changed",
       [&](const std::string& dir) {
         WriteFile(dir + "/tree/good.good", "fine still");
         touch(dir + "/tree/good.good");
       },
       {},
       true,
       {"good.good"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = scratch_.File("case" + std::to_string(++number));
    fs::create_directories(dir + "/early");
    fs::create_directories(dir + "/mods");
    fs::create_directories(dir + "/tree/sub");
    // Copies of the modules, since a case alters them and the shared fixtures must stay as they
    // are. dir/early is left empty, so mods is where they are first found.
    for (const char* module : {"Alpha", "beta", "Delta"}) {
      fs::copy_file(FixtureDir() + "/" + ModuleFile(module),
                    dir + "/mods/" + ModuleFile(module));
    }
    std::string text = ConfigText(record_);
    const std::string mod_path = "ModPath=" + FixtureDir() + "\n";
    // The early folder is searched first. It plays no part until a case puts a module there or
    // replaces it with a file.
    text.replace(text.find(mod_path), mod_path.size(),
                 "ModPath=" + dir + "/early;" + dir + "/mods\n");
    // From here on the fixture's helpers use the configuration of this case.
    config_ = dir + "/q.ini";
    WriteFile(config_, text);
    WriteFile(dir + "/tree/good.good", "fine");
    WriteFile(dir + "/tree/sub/z.good", "fine too");
    WriteFile(dir + "/tree/x.skip", "ignored");
    const std::vector<std::string> plain = {"--cache", dir + "/cache.db",
                                            dir + "/tree"};
    const CommandResult first = Quorvel(plain);
    // This tree has clean and ignored files alone, so the status is 0 and the cache can answer for
    // it completely.
    ASSERT_EQ(first.status, 0) << first.err;
    TestedFiles();
    // What a run with the modules loaded reports once every file is
    // cached: one with a copy of the cache that has no set-up.
    fs::copy_file(dir + "/cache.db", dir + "/reference.db");
    // Without set-ups the modules are loaded while the verdicts still hold. This run gives the
    // report that a run without modules has to reproduce.
    drop_setups(dir + "/reference.db");
    const CommandResult cached =
        Quorvel({"--cache", dir + "/reference.db", dir + "/tree"});
    // Confirms that the reference run did load modules. It has to come before TestedFiles, which
    // deletes the record.
    ASSERT_TRUE(Contains(ReadFile(record_), " Init"));
    EXPECT_EQ(TestedFiles(), std::vector<std::string>{});
    std::vector<std::string> args = c.args;
    args.insert(args.end(), plain.begin(), plain.end());

    c.change(dir);
    const CommandResult run = Quorvel(args);
    // A run that loads no module writes no record, so its absence is a valid outcome and reads as
    // no calls.
    const std::string calls = fs::exists(record_) ? ReadFile(record_) : "";
    EXPECT_EQ(Contains(calls, " Init"), c.loads_modules) << calls;
    std::vector<std::string> tested = TestedFiles();
    std::sort(tested.begin(), tested.end());
    std::vector<std::string> expected;
    for (const std::string& file : c.tested) {
      expected.push_back(dir + "/tree/" + file);
    }
    EXPECT_EQ(tested, expected);
    EXPECT_EQ(run.status, 0) << run.err;
    // When nothing was tested, a reader must not be able to see from the report or the summary
    // whether modules were loaded.
    if (c.tested.empty()) {
      EXPECT_EQ(run.out, cached.out);
      EXPECT_EQ(Summary(run.err), Summary(cached.err));
    }
    // The next run has the set-up of this one.
    Quorvel(args);
    // A second run of the same command finds the set-up stored by the one before and so records no
    // Init.
    EXPECT_EQ(fs::exists(record_) && Contains(ReadFile(record_), " Init"),
              c.doubt_remains);
    fs::remove(record_);
  }
}

// Files the cache knows to be clean take no job: one file left to test
// sets up one checker (each records its Init), in this process or in a
// worker.
TEST_F(QuorvelCommandTest, CachedFilesTakeNoJob) {
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree);
  for (const char* name : {"a.good", "b.good", "c.good"}) {
    WriteFile(tree + "/" + name, name);
  }
  const std::string cache = scratch_.File("cache.db");
  // The three files are cached by this run, whose record is thrown away in the loop.
  ASSERT_EQ(Quorvel({"--cache", cache, tree}).status, 0);
  int number = 0;
  for (const std::vector<std::string>& jobs :
       {std::vector<std::string>{"-j", "4"},
        std::vector<std::string>{"--isolate", "-j", "4"}}) {
    SCOPED_TRACE(jobs[0]);
    // A new name in each pass: the file added in the first pass is clean and cached by the second,
    // so again exactly one file is left.
    const std::string added =
        tree + "/new" + std::to_string(++number) + ".good";
    WriteFile(added, "new");
    fs::remove(record_);
    std::vector<std::string> args = jobs;
    args.insert(args.end(), {"--cache", cache, tree});
    const CommandResult run = Quorvel(args);
    EXPECT_EQ(run.status, 0) << run.err;
    size_t checkers = 0;
    for (const std::string& line : ReadLines(record_)) {
      // Alpha records one Init for each checker it is loaded into, so the number of these lines is
      // the number of checkers. Four jobs for one open file would show up as more.
      checkers += line == "Alpha Init" ? 1 : 0;
    }
    EXPECT_EQ(checkers, 1u);
    EXPECT_EQ(TestedFiles(), std::vector<std::string>{added});
  }
}

// Permissions mean nothing to root: these cases run the program as nobody.
// Nobody may not reach the build tree (a checkout in root's home, mode
// 0700), so the program, its library and the fixture modules run from a copy
// in the scratch folder, which nobody can reach.
class UnprivilegedRunTest : public QuorvelCommandTest {
 protected:
  // Leaves early, with a skip, when the tests cannot change to another user. Otherwise it runs the
  // usual set-up first, because the copy needs scratch_ and record_.
  void SetUp() override {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "needs root and setpriv to run the program as nobody";
    }
    QuorvelCommandTest::SetUp();
    // Nobody must be able to enter the scratch folder, and also to create the record and the cache
    // there.
    fs::permissions(scratch_.path(), fs::perms::all);
    CopyTheBuild();
    fs::permissions(config_, fs::perms::all);
    // A trial run: if the copied program does not start as nobody on this system, the tests are
    // skipped with its own message and not failed.
    const CommandResult version = QuorvelAsNobody({"--version"});
    if (version.status != 0) {
      GTEST_SKIP() << "nobody cannot run the copy of the program in " << copy_
                   << " (status " << version.status << "): " << version.err;
    }
  }

  // The program in bin/, the library in lib/ (as in the build tree), the
  // fixture modules in modules/, and the configuration pointing at them.
  void CopyTheBuild() {
    // Gives the other user a build to run that does not depend on the permissions of the build
    // tree. The configuration is rewritten at the end to take its modules from the copy.
    copy_ = scratch_.File("build");
    const fs::path program(QUORVEL_CLI);
    for (const char* folder : {"bin", "lib", "modules"}) {
      fs::create_directories(copy_ + "/" + folder);
    }
    fs::copy_file(program, copy_ + "/bin/quorvel");
    fs::copy_file(program.parent_path() / "../lib/libquorvel.so.0",
                  copy_ + "/lib/libquorvel.so.0");
    for (const fs::directory_entry& module :
         fs::directory_iterator(FixtureDir())) {
      // Folders among the fixtures are passed over; the modules of the configuration lie directly
      // in this one.
      if (module.is_regular_file()) {
        fs::copy_file(module.path(),
                      copy_ + "/modules/" + module.path().filename().string());
      }
    }
    // Readable and runnable by all, whatever the umask.
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec;
    fs::permissions(copy_, open);
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(copy_)) {
      fs::permissions(entry.path(), open);
    }
    std::string config = ConfigText(record_);
    // The line must be spelled as ConfigText writes it, since it is replaced by exact search.
    const std::string modpath = "ModPath=" + FixtureDir() + "\n";
    config.replace(config.find(modpath), modpath.size(),
                   "ModPath=" + copy_ + "/modules\n");
    WriteFile(config_, config);
  }

  CommandResult QuorvelAsNobody(std::vector<std::string> args) {
    // setpriv changes user and group to 65534 and drops the further groups, which could still
    // grant access. env then sets the library path for the program alone, so that it loads the
    // copied library.
    args.insert(
        args.begin(),
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         "/usr/bin/env", "LD_LIBRARY_PATH=" + copy_ + "/lib",
         copy_ + "/bin/quorvel", "-c", config_});
    return RunCommand(args);
  }

  std::string copy_;
};

// Three ways in which reading can fail: a folder that cannot be listed, a folder whose names can
// be read but whose files cannot be looked at, and a file that cannot be opened. Each has a
// message of its own, and the run goes on to the next.
TEST_F(UnprivilegedRunTest, WhatCannotBeReadIsReportedAndCounted) {
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree + "/locked");
  fs::create_directories(tree + "/listable");
  WriteFile(tree + "/locked/hidden.good", "fine");
  WriteFile(tree + "/listable/a.good", "fine");
  WriteFile(tree + "/secret.good", "fine");
  fs::permissions(tree, fs::perms::all);
  fs::permissions(tree + "/locked", fs::perms::none);
  // Names can be listed, but not looked at.
  fs::permissions(tree + "/listable", fs::perms::owner_read |
                                          fs::perms::group_read |
                                          fs::perms::others_read);
  fs::permissions(tree + "/secret.good", fs::perms::none);

  const CommandResult run = QuorvelAsNobody({tree});
  // The locked folder counts as one file that could not be read, since its contents are unknown,
  // and hidden.good is therefore not mentioned.
  EXPECT_EQ(run.out,
            "== report\nquorvel: cannot read " + tree +
                "/listable/a.good: access denied\nquorvel: cannot read the "
                "directory " +
                tree + "/locked: access denied\nquorvel: cannot read " + tree +
                "/secret.good: Failed to open input file (error 5: access "
                "denied)\n== end\n" +
                SummaryLine("3 files: 0 clean, 0 damaged, 0 with warnings, 0 "
                            "ignored, 3 could not be read, 0 failed"));
  // Files that cannot be read inside a named folder give 1; 2 is kept for names that do not exist.
  EXPECT_EQ(run.status, 1);
}

TEST_F(UnprivilegedRunTest, CachedFileThatCannotBeReadIsNotSkipped) {
  const std::string cache = scratch_.File("cache.db");
  const std::string file = scratch_.File("a.good");
  WriteFile(file, "fine");
  fs::permissions(file, fs::perms::all);
  ASSERT_EQ(QuorvelAsNobody({"--cache", cache, file}).status, 0);
  // Size and modification time stay as the cache knows them, so the stored verdict still fits. The
  // file has to be opened all the same, or a file nobody can read would pass as unchanged.
  fs::permissions(file, fs::perms::none);

  const CommandResult run = QuorvelAsNobody({"--cache", cache, file});
  EXPECT_TRUE(Contains(run.out, "quorvel: cannot read " + file)) << run.out;
  EXPECT_TRUE(
      Contains(run.out, ", 0 skipped as unchanged, 1 could not be read"))
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// A home folder chosen as gitignore would choose: a bare name at any depth,
// braces, the ignore files of the tree, and every link met accounted for;
// "@" stands for the tree.
TEST_F(QuorvelCommandTest, ChoosesTheFilesOfAHomeFolderAsGitignoreWould) {
  // Each file has a reason to be there: Podcasts at two depths, Rock with a warned file, a .tmp
  // file and a hidden folder that the ignore files name, and links of both kinds.
  const std::string tree = scratch_.File("home");
  for (const char* file :
       {"Music/a.good", "Music/b.bad", "Music/Podcasts/p.good",
        "Music/Rock/Podcasts/q.good", "Music/Rock/r.warn", "Videos/v.good",
        "Videos/x.tmp", ".cache/c.good"}) {
    fs::create_directories(fs::path(tree + "/" + file).parent_path());
    WriteFile(tree + "/" + file, "fine");
  }
  WriteFile(tree + "/.quorvelignore", "*.tmp\n.cache/\n");
  WriteFile(tree + "/Music/.quorvelignore", "Rock/*.warn\n");
  fs::create_directories(tree + "/Links");
  fs::create_symlink("nowhere.good", tree + "/Links/dead link.good");
  fs::create_directory_symlink("../Videos", tree + "/Links/videos-link");
  const std::string list = scratch_.File("list");
  // Comment lines are allowed in the list. The leading slash ties the second pattern to the top of
  // the tree, whereas Podcasts/ fits at any depth.
  WriteFile(list, "# no podcasts, nothing of Rock\nPodcasts/\n/Music/Rock/\n");
  const std::string dead =
      "quorvel: cannot read @/Links/dead link.good: broken symbolic link to "
      "nowhere.good\n";
  const std::string not_followed =
      "quorvel: @/Links/videos-link: symbolic link, not followed; "
      "--follow-symlinks to test what it points at\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err_part;
  };
  // In the first case both Podcasts folders fall out and the braces let .good and .bad through;
  // links are still accounted for. In the second the Links folder is excluded, so nothing is said
  // about its links, and the pattern that matched nothing is named. The third turns the ignore
  // files off, so the .tmp files and .cache return, and x.tmp is met twice, once through the
  // followed link.
  const Case cases[] = {
      {{"--exclude", "Podcasts", "--include", "*.{good,bad}"},
       "== report\n" + dead + not_followed +
           "@/Music/a.good: ok (Alpha)\n@/Music/b.bad: errors (beta)\nerror: "
           "damaged\n@/Videos/v.good: ok (Alpha)\n== end\n",
       ""},
      {{"--exclude-from", list, "--exclude", "Links", "--exclude", "*.wav"},
       "== report\n@/Music/a.good: ok (Alpha)\n@/Music/b.bad: errors "
       "(beta)\nerror: damaged\n@/Videos/v.good: ok (Alpha)\n== end\n",
       "quorvel: --exclude '*.wav' matched no file or folder\n"},
      {{"--no-ignore-files", "--include", "/.cache/", "--include", "*.tmp",
        "--follow-symlinks"},
       "== report\n@/.cache/c.good: ok (Alpha)\n@/Links/videos-link/x.tmp: "
       "unmatched\n@/Videos/x.tmp: unmatched\n== end\n",
       ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-j", "2"});
    args.push_back(tree);
    const CommandResult run = Quorvel(args);
    // Compares up to and including the footer, whose text with its line end is 7 characters. The
    // lists, table and summary that follow are covered by other tests.
    EXPECT_EQ(run.out.substr(0, run.out.find("== end\n") + 7),
              InTree(c.out, tree));
    EXPECT_TRUE(Contains(run.err, InTree(c.err_part, tree))) << run.err;
  }
  // After the leading slash nothing is left to match, and such a pattern is refused before any
  // file is looked at.
  const CommandResult wrong = Quorvel({"--include", "/", tree});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(Contains(wrong.err, "--include: the pattern / names no file"))
      << wrong.err;
}

// What users reach for: choosing files, shorter reports, other formats; "@"
// stands for the tree of MakeTree.
TEST_F(QuorvelCommandTest, ConveniencesOfTheCommandLine) {
  const std::string tree = MakeTree();
  // The options that shorten the report do not change what was tested, so these cases share one
  // summary and one table of the full tree.
  const std::string summary =
      "quorvel: 8 files: 3 clean, 1 damaged, 1 with warnings, 1 of a type no "
      "module checks, 1 ignored, 1 symbolic link not followed, 0 could not be "
      "read, 0 failed\n";
  const std::string by_type =
      ByType({"Alpha          3      3        0         0       0           0"
              "        0     12",
              "Delta          1      0        0         1       0           0"
              "        0      3",
              "beta           1      0        1         0       0           0"
              "        0      6"},
             {".bad           1      0        1         0       0           0"
              "        0      6",
              ".good          3      3        0         0       0           0"
              "        0     12",
              ".warn          1      0        0         1       0           0"
              "        0      3"});
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {{"--exclude", "sub", "--exclude", "*.WARN", "--exclude", "*.unk"},
       "== report\n@/bad.bad: errors (beta)\nerror: damaged\n@/empty.good: "
       "ok (Alpha)\n@/good.good: ok (Alpha)\nquorvel: @/link.good: symbolic "
       "link, not followed; --follow-symlinks to test what it points at\n"
       "== end\nquorvel: damaged: "
       "@/bad.bad\n" +
           ByType({"Alpha          2      2        0         0       0"
                   "           0        0      4",
                   "beta           1      0        1         0       0"
                   "           0        0      6"},
                  {".bad           1      0        1         0       0"
                   "           0        0      6",
                   ".good          2      2        0         0       0"
                   "           0        0      4"}) +
           "quorvel: 5 files: 2 clean, 1 damaged, 0 with warnings, 1 "
           "ignored, 1 symbolic link not followed, 0 could not be read, 0 "
           "failed\n",
       1},
      // Matched on the path below the named folder, not on the whole path.
      {{"--include", "sub/*", "--include", "w*"},
       "== report\n@/sub/z.good: ok (Alpha)\n@/w.warn: warnings "
       "(Delta)\nwarning: odd\n== end\nquorvel: warnings: @/w.warn\n" +
           ByType({"Alpha          1      1        0         0       0"
                   "           0        0      8",
                   "Delta          1      0        0         1       0"
                   "           0        0      3"},
                  {".good          1      1        0         0       0"
                   "           0        0      8",
                   ".warn          1      0        0         1       0"
                   "           0        0      3"}) +
           "quorvel: 2 files: 1 clean, 0 damaged, 1 with warnings, 0 "
           "ignored, 0 could not be read, 0 failed\n",
       0},
      {{"--include", "tree/*"},
       "== report\n== end\nquorvel: 0 files: 0 clean, 0 damaged, 0 with "
       "warnings, 0 ignored, 0 could not be read, 0 failed\n",
       0},
      // Files with warnings only are listed, marked so, unless hidden.
      {{"-q"},
       "@/bad.bad: errors: damaged\n@/w.warn: warnings: odd\n" + summary,
       1},
      {{"-q", "--hide-warnings"}, "@/bad.bad: errors: damaged\n" + summary, 1},
      {{"--quiet", "--warnings-as-errors"},
       "@/bad.bad: errors: damaged\n@/w.warn: warnings: odd\nquorvel: 8 "
       "files: 3 clean, 1 damaged, 1 with warnings (counted as damaged), 1 "
       "of a type no module checks, 1 ignored, 1 symbolic link not followed, "
       "0 could not be read, 0 failed\n",
       1},
      // Counted as damaged, the warnings are not hidden.
      {{"--quiet", "--warnings-as-errors", "--hide-warnings"},
       "@/bad.bad: errors: damaged\n@/w.warn: warnings: odd\nquorvel: 8 "
       "files: 3 clean, 1 damaged, 1 with warnings (counted as damaged), 1 "
       "of a type no module checks, 1 ignored, 1 symbolic link not followed, "
       "0 could not be read, 0 failed\n",
       1},
      {{"--only-problems"},
       "== report\n@/bad.bad: errors (beta)\nerror: damaged\n@/w.warn: "
       "warnings (Delta)\nwarning: odd\n== end\nquorvel: damaged: "
       "@/bad.bad\nquorvel: warnings: @/w.warn\n" +
           by_type + summary,
       1},
      {{"--only-problems", "--hide-warnings"},
       "== report\n@/bad.bad: errors (beta)\nerror: damaged\n== "
       "end\nquorvel: damaged: @/bad.bad\n" +
           by_type + summary,
       1},
      {{"--format", "csv", "--only-problems"},
       "path,outcome,errors,warnings,type,first problem,size,modified\r\n"
       "@/bad.bad,errors,1,0,beta,damaged,6," +
           ModifiedUtc(tree + "/bad.bad") +
           "\r\n"
           "@/w.warn,warnings,0,1,Delta,odd,3," +
           ModifiedUtc(tree + "/w.warn") + "\r\n",
       1},
      {{"--color", "always", "--only-problems", "--hide-warnings"},
       "== report\n\033[31m@/bad.bad: errors (beta)\033[0m\n\033[31merror: "
       "damaged\033[0m\n== end\n\033[31mquorvel: damaged: "
       "@/bad.bad\033[0m\n" +
           by_type + "\033[1m" + summary.substr(0, summary.size() - 1) +
           "\033[0m\n",
       1},
      {{"--color", "always", "-q"},
       "\033[31m@/bad.bad: errors: damaged\033[0m\n\033[33m@/w.warn: "
       "warnings: odd\033[0m\n\033[1m" +
           summary.substr(0, summary.size() - 1) + "\033[0m\n",
       1},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    std::vector<std::string> args = c.args;
    args.push_back(tree);
    const CommandResult run = Quorvel(args);
    // The whole report is compared, so an extra blank or line counts as a failure, and so does a
    // missing one.
    EXPECT_EQ(run.out, InTree(c.out, tree));
    EXPECT_EQ(run.status, c.status) << run.err;
  }
}

TEST_F(QuorvelCommandTest, CsvQuotesAsRfc4180Says) {
  // A comma and quotation marks in the folder's name force the path into quotes, with the inner
  // quotes doubled. The first problem contains both as well, so two columns are checked.
  const std::string dir = scratch_.File("a, \"b\"");
  fs::create_directories(dir);
  WriteConfig(ModuleFile("epsilon") + "=*.msg\n",
              "[epsilon]\nTestActions=error:one, \"two\"|error:three\n"
              "TestResult=1\n");
  const std::string file = dir + "/x.msg";
  WriteFile(file, "data");
  const CommandResult run = Quorvel({"--format", "csv", file});
  // Of the two errors only the first has its text in the row, and plain values such as the type
  // stay unquoted.
  EXPECT_EQ(run.out,
            "path,outcome,errors,warnings,type,first problem,size,modified\r\n"
            "\"" +
                scratch_.File("a, \"\"b\"\"") +
                "/x.msg\",errors,1,0,epsilon,\"one, \"\"two\"\"\",4," +
                ModifiedUtc(file) + "\r\n");
}

TEST_F(QuorvelCommandTest, ManualAndCompletionsNameEveryOption) {
  // The list of options is taken from --help itself, so an option added there without its place in
  // the manual or a completion script is caught without changing this test.
  const CommandResult help = RunCommand({QUORVEL_CLI, "--help"});
  std::vector<std::string> options;
  std::istringstream words(help.out);
  for (std::string word; words >> word;) {
    if (word.compare(0, 2, "--") == 0 && word.size() > 2) {
      // Cuts off what clings to the word, such as a comma or a closing bracket. When nothing does,
      // the search gives npos and the whole word is kept.
      const size_t end =
          word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz0123456789", 2);
      const std::string name = word.substr(0, end);
      // Options are mentioned repeatedly in the help, and one entry of each is enough.
      if (std::find(options.begin(), options.end(), name) == options.end()) {
        options.push_back(name);
      }
    }
  }
  // Guards the loops below: if the help changed its form and no options were found, they would
  // pass without having checked anything.
  ASSERT_GE(options.size(), 20u) << help.out;
  for (const char* what : {"man", "bash", "zsh", "fish"}) {
    SCOPED_TRACE(what);
    const CommandResult generated =
        RunCommand({QUORVEL_CLI, "--generate", what});
    ASSERT_EQ(generated.status, 0);
    for (const std::string& option : options) {
      // Option names are written as "\-\-name" in roff, "-l name" in fish.
      std::string spelled = option;
      if (what == std::string("man")) {
        spelled = "\\-\\-" + option.substr(2);
        // The search starts behind the four characters "\-\-" and moves on by two after each
        // insertion, past the new backslash and its dash, so no dash is escaped twice.
        // "--files-from" becomes "\-\-files\-from".
        for (size_t at = 4; (at = spelled.find('-', at)) != std::string::npos;
             at += 2) {
          spelled.insert(at, "\\");
        }
      } else if (what == std::string("fish")) {
        spelled = "-l " + option.substr(2);
      }
      EXPECT_TRUE(Contains(generated.out, spelled)) << option;
    }
    // The option that starts a worker process is internal and must not be offered to users.
    EXPECT_FALSE(Contains(generated.out, "worker-process"));
  }
}

// --help reads as prose: no type, range or dependency tags of the parser,
// and the commands named, in --help, the manual page and the completions,
// each with its own options where the completions offer them.
TEST_F(QuorvelCommandTest, HelpReadsAsProseAndNamesEveryCommand) {
  // Marks that an option parser adds to its help by itself. The leading spaces keep ordinary words
  // that merely contain the same letters from matching.
  const char* const tags[] = {
      " TEXT",  "UINT",      " INT",     "FLOAT", " in [",
      "Needs:", "Excludes:", "REQUIRED", ":{"};
  // The check itself has an empty word: its help is searched for tags, but the parts about a
  // command's name and options do not apply to it.
  struct Command {
    std::vector<std::string> help;
    const char* word;  // "" for the check itself
  };
  const Command commands[] = {{{QUORVEL_CLI, "--help"}, ""},
                              {{QUORVEL_CLI, "merge", "--help"}, "merge"},
                              {{QUORVEL_CLI, "show", "--help"}, "show"}};
  // Generated once, before the loop, as the scripts are the same for each command.
  const std::string bash = RunCommand({QUORVEL_CLI, "--generate", "bash"}).out;
  const std::string zsh = RunCommand({QUORVEL_CLI, "--generate", "zsh"}).out;
  const std::string fish = RunCommand({QUORVEL_CLI, "--generate", "fish"}).out;
  const std::string man = RunCommand({QUORVEL_CLI, "--generate", "man"}).out;
  const std::string main_help = RunCommand({QUORVEL_CLI, "--help"}).out;
  for (const Command& command : commands) {
    SCOPED_TRACE(command.word);
    const CommandResult help = RunCommand(command.help);
    ASSERT_EQ(help.status, 0);
    for (const char* tag : tags) {
      EXPECT_FALSE(Contains(help.out, tag)) << tag << " in\n" << help.out;
    }
    if (command.word[0] == '\0') continue;
    const std::string name = std::string("quorvel ") + command.word;
    EXPECT_TRUE(Contains(main_help, name)) << main_help;
    EXPECT_TRUE(Contains(man, ".B " + name)) << "synopsis";
    EXPECT_TRUE(Contains(man, ".SS " + name));
    EXPECT_TRUE(Contains(fish, "-a " + std::string(command.word)));
    // The command's own options, in its own part of each script.
    const std::string bash_part =
        bash.substr(bash.find("_quorvel_" + std::string(command.word) + "()"));
    const std::string zsh_part =
        zsh.substr(zsh.find("_quorvel_" + std::string(command.word) + "()"));
    // fish has no function for a command: its options are single lines that carry a condition
    // naming it. The closing quote in the search ensures that the condition ends with this very
    // word.
    std::string fish_part;  // the lines of the command's options
    std::istringstream fish_lines(fish);
    for (std::string line; std::getline(fish_lines, line);) {
      if (Contains(line, "__fish_seen_subcommand_from " +
                             std::string(command.word) + "'")) {
        fish_part += line + "\n";
      }
    }
    std::istringstream words(help.out);
    size_t options = 0;
    for (std::string word; words >> word;) {
      if (word.compare(0, 2, "--") != 0 || word.size() <= 2) continue;
      const std::string option = word.substr(
          0, word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz", 2));
      // --help is common to all commands, and a bare "--" left after cutting is no option.
      if (option.size() <= 2 || option == "--help" || option == "--shard") {
        continue;  // "--shard K/N" is the check's, named in a description
      }
      ++options;
      // The function ends at the first closing brace on a line of its own, so options of functions
      // further down are not counted for this command.
      EXPECT_TRUE(
          Contains(bash_part.substr(0, bash_part.find("\n}\n")), option))
          << option;
      EXPECT_TRUE(Contains(zsh_part.substr(0, zsh_part.find("\n}\n")), option))
          << option;
      EXPECT_TRUE(Contains(fish_part, " -l " + option.substr(2) + " "))
          << option;
    }
    // At least three options must have been compared; with none found the loop above would pass
    // unnoticed.
    EXPECT_GE(options, 3u);
  }
  // The sections a manual page of a command has.
  for (const char* section :
       {".SH EXAMPLES", ".SH ENVIRONMENT", ".SH FILES", "NO_COLOR",
        "QUORVEL_WORKER_CPUS", "SLURM_ARRAY_TASK_ID", "PARALLEL_SEQ",
        "JOB_COMPLETION_INDEX", ".quorvelignore"}) {
    EXPECT_TRUE(Contains(man, section)) << section;
  }
}

// Each shell parses its completion script without running it.
TEST_F(QuorvelCommandTest, CompletionsParseInTheirShells) {
  // parse_only is the switch that makes the shell read a script without executing it, which fish
  // spells differently.
  struct Shell {
    const char* kind;
    const char* program;
    const char* parse_only;
  };
  const Shell shells[] = {{"bash", "/bin/bash", "-n"},
                          {"zsh", "/usr/bin/zsh", "-n"},
                          {"fish", "/usr/bin/fish", "--no-execute"}};
  // zsh and fish come with the CI layer of scripts/install-deps.sh: where
  // one is missing, the others are still parsed and the test is skipped.
  std::string missing;
  for (const Shell& shell : shells) {
    SCOPED_TRACE(shell.kind);
    if (!fs::exists(shell.program)) {
      // Collected instead of skipping at once, because a skip would leave the test before the
      // remaining shells had their turn.
      missing += std::string(missing.empty() ? "" : ", ") + shell.program;
      continue;
    }
    const std::string script =
        scratch_.File(std::string("quorvel.") + shell.kind);
    WriteFile(script, RunCommand({QUORVEL_CLI, "--generate", shell.kind}).out);
    const CommandResult parsed =
        RunCommand({shell.program, shell.parse_only, script});
    // A syntax error gives a status other than 0, and the shell's own message is shown with the
    // failure.
    EXPECT_EQ(parsed.status, 0) << parsed.out << parsed.err;
  }
  if (!missing.empty()) {
    GTEST_SKIP() << missing
                 << " missing (scripts/install-deps.sh --ci installs them)";
  }
}

TEST_F(QuorvelCommandTest, ModuleThatExitsOnAnyJobIsReported) {
  // A module calls exit while other jobs are at work in the same program. Whatever those jobs were
  // doing, the report must be closed properly and name the file.
  WriteConfig(ModuleFile("epsilon") + "=*.exit\n",
              "[epsilon]\nTestActions=exit(0)\n");
  const std::string tree = scratch_.File("tree");
  fs::create_directories(tree);
  for (int i = 0; i < 8; ++i) {
    WriteFile(tree + "/" + std::to_string(i) + ".good", "fine");
  }
  WriteFile(tree + "/9.exit", "data");
  // How far the other jobs have come differs from run to run, so the case is repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const CommandResult run = Quorvel({"-j", "4", "--format", "jsonl", tree});
    EXPECT_EQ(run.status, 2) << run.err;
    std::istringstream lines(run.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
      // The lines are read here and not by JsonLines because the summary record is needed as well.
      objects.push_back(nlohmann::json::parse(line));
    }
    ASSERT_GE(objects.size(), 2u) << run.out;
    // The record before the summary must be that of the file under test when the program ended,
    // however many clean files were written first.
    const nlohmann::json& failed = objects[objects.size() - 2];
    EXPECT_EQ(failed.at("path"), tree + "/9.exit");
    EXPECT_EQ(failed.at("outcome"), "failed");
    const nlohmann::json summary = objects.back().at("summary");
    EXPECT_EQ(summary.at("complete"), false);
    EXPECT_EQ(summary.at("exit_status"), 2);
    EXPECT_EQ(summary.at("failed"), 1);
    // The number of clean files is not fixed, but the summary has to agree with the records that
    // were really written.
    EXPECT_EQ(summary.at("files"), objects.size() - 1);
  }
}

}  // namespace
}  // namespace qv::testing
