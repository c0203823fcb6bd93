// quorvel merge's reading of the shards' reports: what makes a set of them
// the complete shards of one run, their order, their summary, and the file
// objects read back into results.
#include "cluster/merge_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cluster/shared_paths.h"
#include "quorvel.h"
#include "report/report_sink.h"

namespace quorvel_cli {
namespace {

using nlohmann::json;

// The index counts from 0, while the messages expected below count from 1, so FileLine(1, "b") is
// the record that they call file 2 of the list.
std::string FileLine(uint64_t index, const std::string& path) {
  return json({{"path", path},
               {"outcome", "clean"},
               {"errors", 0},
               {"warnings", 0},
               {"lines", json::array()},
               {"index", index}})
             .dump() +
         "\n";
}

// The files are all counted as clean, so a case that passes a wrong number here upsets only the
// file count. The shard is written as part/total, as in "1/2".
std::string SummaryLine(const std::string& shard, uint64_t files,
                        bool complete = true, int exit_status = 0) {
  json summary = {{"files", files},
                  {"clean", files},
                  {"complete", complete},
                  {"exit_status", exit_status}};
  // An empty shard leaves the key out instead of writing an empty text. The "not a shard" case
  // depends on this to get a summary that is valid but names no shard.
  if (!shard.empty()) summary["shard"] = shard;
  return json({{"summary", summary}}).dump() + "\n";
}

// A shard's summary with its run and start.
std::string RunSummaryLine(const std::string& shard, uint64_t files,
                           const std::string& run_id,
                           const std::string& started) {
  // The end repeats the start, since the cases that use this line differ in run id and start only.
  json summary = {{"files", files},     {"clean", files},  {"complete", true},
                  {"exit_status", 0},   {"shard", shard},  {"run_id", run_id},
                  {"started", started}, {"ended", started}};
  return json({{"summary", summary}}).dump() + "\n";
}

// The reports as streams, named, for the readers.
struct Reports {
  // Entry i of streams and entry i of sources describe the same report, so the three vectors must
  // grow together. The streams sit on the heap because streams holds their addresses, which have
  // to stay valid when ins reallocates.
  explicit Reports(
      const std::vector<std::pair<std::string, std::string>>& texts) {
    for (const auto& [name, text] : texts) {
      ins.push_back(std::make_unique<std::istringstream>(text));
      streams.push_back(ins.back().get());
      sources.push_back(name);
    }
  }
  // Owns the streams that the raw pointers in streams refer to, so a Reports object must outlive
  // every reader built on it.
  std::vector<std::unique_ptr<std::istringstream>> ins;
  std::vector<std::istream*> streams;
  std::vector<std::string> sources;
};

// Feeds the texts to CheckShardReports as in-memory streams and returns its messages; an empty
// result means that the shards were accepted as one complete run. The streams are built anew in
// this call, so the same texts can be read again by another helper.
std::vector<std::string> Problems(
    const std::vector<std::pair<std::string, std::string>>& texts) {
  Reports reports(texts);
  std::string problem;
  // Opened per call, because the cases reuse paths such as "a" under different shards (1/2 in one,
  // 2/4 in another) and entries of one case must not count against the next.
  const std::unique_ptr<DiskPathLedger> ledger = DiskPathLedger::Open(&problem);
  // EXPECT and not ASSERT, since the fatal gtest macros return without a value and so do not
  // compile in a function that returns one.
  EXPECT_NE(ledger, nullptr) << problem;
  // The call wants somewhere to put the reports it read; these cases judge the messages alone.
  std::vector<ShardReport> read;
  return CheckShardReports(reports.streams, reports.sources, ledger.get(),
                           &read);
}

// Two kinds of fault show in the expected lists. A report that cannot be read as a shard's gives
// its own message and also leaves its shard missing, hence the many pairs ending in "shard 2/2 is
// missing". A report that reads well but is cut short or miscounts still stands for its shard, so
// it gives one message only.
TEST(MergeProblemsTest, NamesEveryReasonTheShardsAreNotOneRun) {
  // Shard 1/2 holds list places 0 and 2, shard 2/2 place 1.
  const std::string one =
      FileLine(0, "a") + FileLine(2, "c") + SummaryLine("1/2", 2);
  const std::string two = FileLine(1, "b") + SummaryLine("2/2", 1);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> reports;
    // The fragments may leave out wording, but the number of entries is exact: an extra message
    // fails the case, and an empty list demands that the reports be accepted.
    std::vector<std::string> problems;  // a part of each, in order
  };
  // Traces for the place cases: with r1 holding 0 and 2, an r2 holding 3 leaves index 1 open,
  // reported as file 2. An r2 holding 2 gives file 3 twice, and the gap at index 1 is then not
  // reported as well. Run ids may be absent from both shards, but not from just one. In the 64 MiB
  // case the path alone fills 67,108,864 bytes, so the rest of the record takes it over the limit.
  // Brackets and an escaped quote inside a path must not count as nesting.
  const Case cases[] = {
      {"complete", {{"r1", one}, {"r2", two}}, {}},
      {"one shard of one",
       {{"r", FileLine(0, "a") + SummaryLine("1/1", 1)}},
       {}},
      {"a shard with no files",
       {{"r1", FileLine(0, "a") + SummaryLine("1/2", 1)},
        {"r2", SummaryLine("2/2", 0)}},
       {}},
      {"no reports", {}, {"no shard reports to merge"}},
      {"missing shard", {{"r1", one}}, {"shard 2/2 is missing"}},
      {"missing shards",
       {{"r2", FileLine(0, "a") + SummaryLine("2/4", 1)}},
       {"shards 1/4, 3/4 and 4/4 are missing"}},
      {"no summary",
       {{"r1", one}, {"r2", FileLine(1, "b")}},
       {"r2: unfinished: no summary record", "shard 2/2 is missing"}},
      {"last line cut while written",
       {{"r1", one}, {"r2", FileLine(1, "b") + "{\"summary\": {\"fi"}},
       {"r2: unfinished", "shard 2/2 is missing"}},
      {"empty report",
       {{"r1", one}, {"r2", ""}},
       {"r2: unfinished", "shard 2/2 is missing"}},
      {"interrupted",
       {{"r1", one}, {"r2", FileLine(1, "b") + SummaryLine("2/2", 1, false)}},
       {"r2: shard 2/2 was cut short"}},
      {"shard twice",
       {{"r1", one}, {"r2", two}, {"r3", two}},
       {"shard 2/2 comes more than once: r2 and r3"}},
      {"different splits",
       {{"r1", one}, {"r2", FileLine(1, "b") + SummaryLine("2/3", 1)}},
       {"shards of different splits: r1 (1/2) and r2 (2/3)"}},
      {"not a shard",
       {{"r1", one}, {"r2", FileLine(1, "b") + SummaryLine("", 1)}},
       {"r2: not the report of a shard", "shard 2/2 is missing"}},
      {"a text report",
       {{"r1", one}, {"r2", "== report\n" + two}},
       {"r2, line 1: not a JSON object", "shard 2/2 is missing"}},
      {"file without its index",
       {{"r1", one},
        {"r2", "{\"path\": \"b\", \"outcome\": \"clean\"}\n" +
                   SummaryLine("2/2", 1)}},
       {"r2, line 1: a file without its place in the list",
        "shard 2/2 is missing"}},
      {"more after the summary",
       {{"r1", one}, {"r2", two + FileLine(3, "d")}},
       {"r2, line 3: more follows the summary record", "shard 2/2 is missing"}},
      {"counts that disagree",
       {{"r1", one}, {"r2", FileLine(1, "b") + SummaryLine("2/2", 5)}},
       {"r2: its summary counts 5 files, but it reports 1"}},
      {"a place twice",
       {{"r1", one}, {"r2", FileLine(2, "b") + SummaryLine("2/2", 1)}},
       {"file 3 of the list is in r1 and in r2"}},
      {"a place in no shard",
       {{"r1", one}, {"r2", FileLine(3, "b") + SummaryLine("2/2", 1)}},
       {"file 2 of the list is in no shard"}},
      {"a place twice in one report",
       {{"r1", one},
        {"r2", FileLine(1, "b") + FileLine(1, "b") + SummaryLine("2/2", 2)}},
       {"r2, line 2: file 2 of the list after file 2, not in the order of "
        "the list",
        "shard 2/2 is missing"}},
      {"places out of the list's order",
       {{"r1", FileLine(0, "a") + FileLine(3, "d") + SummaryLine("1/2", 2)},
        {"r2", FileLine(2, "c") + FileLine(1, "b") + SummaryLine("2/2", 2)}},
       {"r2, line 2: file 2 of the list after file 3", "shard 2/2 is missing"}},
      // A file named twice in the list (two inputs overlap) is one shard's.
      {"a path twice in one shard's share",
       {{"r1", FileLine(0, "a") + FileLine(2, "a") + SummaryLine("1/2", 2)},
        {"r2", two}},
       {}},
      {"a file of another shard's share",
       {{"r1", one}, {"r2", FileLine(1, "c") + SummaryLine("2/2", 1)}},
       {"c is reported by shard 1/2 (r1) and by shard 2/2 (r2)"}},
      {"exit status of the wrong type",
       {{"r1", one},
        {"r2", FileLine(1, "b") +
                   R"({"summary": {"files": 1, "complete": true, )"
                   R"("exit_status": "x", "shard": "2/2"}})" +
                   "\n"}},
       {"r2, line 2: the summary's \"exit_status\" is not an exit status",
        "shard 2/2 is missing"}},
      {"complete of the wrong type",
       {{"r1", one},
        {"r2", FileLine(1, "b") +
                   R"({"summary": {"files": 1, "complete": "yes", )"
                   R"("exit_status": 0, "shard": "2/2"}})" +
                   "\n"}},
       {"r2, line 2: the summary's \"complete\" is not true or false",
        "shard 2/2 is missing"}},
      {"a count of the wrong type",
       {{"r1", one},
        {"r2", FileLine(1, "b") +
                   R"({"summary": {"files": [1], "complete": true, )"
                   R"("exit_status": 0, "shard": "2/2"}})" +
                   "\n"}},
       {"r2, line 2: the summary's \"files\" is not a count",
        "shard 2/2 is missing"}},
      {"a shard of the wrong type",
       {{"r1", one},
        {"r2", FileLine(1, "b") +
                   R"({"summary": {"files": 1, "complete": true, )"
                   R"("exit_status": 0, "shard": 2}})" +
                   "\n"}},
       {"r2, line 2: the summary's \"shard\" is not a shard",
        "shard 2/2 is missing"}},
      {"a file object of the wrong types",
       {{"r1", one},
        {"r2", R"({"path": "b", "outcome": "clean", "errors": "0", )"
               R"("index": 1})"
               "\n" +
                   SummaryLine("2/2", 1)}},
       {"r2, line 1: a file object that the program does not write",
        "shard 2/2 is missing"}},
      {"nested 200,000 deep",
       {{"r1", one},
        {"r2", R"({"path": "b", "outcome": "clean", "index": 1, "x": )" +
                   std::string(200000, '[') + std::string(200000, ']') + "}\n" +
                   SummaryLine("2/2", 1)}},
       {"r2, line 1: nested more than 16 levels deep", "shard 2/2 is missing"}},
      {"nesting inside a text is no nesting",
       {{"r1", one},
        {"r2", json({{"path", std::string(100, '[') + "\"{"},
                     {"outcome", "clean"},
                     {"index", 1}})
                       .dump() +
                   "\n" + SummaryLine("2/2", 1)}},
       {}},
      {"a line over 64 MiB",
       {{"r1", one},
        {"r2", R"({"path": ")" + std::string(size_t{64} << 20, 'b') +
                   R"(", "outcome": "clean", "index": 1})"
                   "\n" +
                   SummaryLine("2/2", 1)}},
       {"r2, line 1: a record longer than 64 MiB", "shard 2/2 is missing"}},
      {"one run",
       {{"r1", FileLine(0, "a") + FileLine(2, "c") +
                   RunSummaryLine("1/2", 2, "4711", "2027-01-02T10:00:00Z")},
        {"r2", FileLine(1, "b") +
                   RunSummaryLine("2/2", 1, "4711", "2027-01-02T10:00:05Z")}},
       {}},
      {"a stale shard of an earlier run",
       {{"r1", FileLine(0, "a") + FileLine(2, "c") +
                   RunSummaryLine("1/2", 2, "4790", "2027-01-03T10:00:00Z")},
        {"r2", FileLine(1, "b") +
                   RunSummaryLine("2/2", 1, "4711", "2027-01-02T10:00:05Z")}},
       {"shards of different runs, not merged (a report left from an "
        "earlier run is stale: run that shard again with the run's --run-id): "
        "run 4711, started 2027-01-02T10:00:05Z, the oldest: r2 (2/2); run "
        "4790, started 2027-01-03T10:00:00Z: r1 (1/2)"}},
      {"a shard without a run id among a run's",
       {{"r1", FileLine(0, "a") + FileLine(2, "c") +
                   RunSummaryLine("1/2", 2, "4711", "2027-01-02T10:00:00Z")},
        {"r2", two}},
       {"no run id: r2 (2/2); run 4711, started 2027-01-02T10:00:00Z: r1 "
        "(1/2)"}},
      {"a broken report is named with the runs",
       {{"r1", FileLine(0, "a") + FileLine(2, "c") +
                   RunSummaryLine("1/2", 2, "4790", "2027-01-03T10:00:00Z")},
        {"r2", FileLine(1, "b") +
                   RunSummaryLine("2/2", 1, "4711", "2027-01-02T10:00:05Z")},
        {"r3", "== report\n"}},
       {"r3, line 1: not a JSON object", "shards of different runs"}},
      {"a run id of the wrong type",
       {{"r1", one},
        {"r2", FileLine(1, "b") +
                   R"({"summary": {"files": 1, "complete": true, )"
                   R"("exit_status": 0, "shard": "2/2", "run_id": 7}})" +
                   "\n"}},
       {"r2, line 2: the summary's \"run_id\" is not a text",
        "shard 2/2 is missing"}},
      {"bad shard name",
       {{"r1", one}, {"r2", FileLine(1, "b") + SummaryLine("3/2", 1)}},
       {"r2, line 2: --shard 3/2 does not make a shard",
        "shard 2/2 is missing"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> problems = Problems(c.reports);
    // Fatal because the loop below indexes both lists with the same i. A mismatch therefore ends
    // the whole test, and the cases after it do not run.
    ASSERT_EQ(problems.size(), c.problems.size())
        << c.name << ": " << (problems.empty() ? "" : problems[0]);
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_NE(problems[i].find(c.problems[i]), std::string::npos)
          << c.name << ": " << problems[i];
    }
  }
}

// The files of the reports, read side by side, in the order of the list,
// and the reports as read.
std::vector<std::string> InListOrder(
    const std::vector<std::pair<std::string, std::string>>& texts,
    std::vector<ShardReport>* read) {
  // Declared before merge, so that it is destroyed after it and the borrowed stream pointers stay
  // good for as long as merge exists.
  Reports reports(texts);
  ListOrderMerge merge(reports.streams, reports.sources);
  // After a Next() that returns true, reader() stands on the file with the lowest place still
  // unread; its path is copied before the next step moves on.
  std::vector<std::string> paths;
  while (merge.Next()) paths.push_back(merge.reader().path());
  // Asked only after the loop, when the places have all been taken; an empty text means no fault.
  // Reports() waits for the same moment, because a summary is the last record of its report.
  EXPECT_EQ(merge.PlaceTwice(), "");
  EXPECT_EQ(merge.PlaceMissing(), "");
  *read = merge.Reports();
  return paths;
}

// The reports are given with shard 2/2 first, so neither the order of the arguments nor the shard
// numbers could yield a to e by chance: places 1 and 3 come from the first report, 0, 2 and 4 from
// the second.
TEST(MergeRecordsTest, PutsFilesBackInListOrderAndAddsUpTheSummaries) {
  // Counts one clean file and one with errors, although FileLine writes both as clean. The
  // expected error total can thus come only from the summaries, not from the file records.
  json second_summary = {{"files", 2},       {"clean", 1},
                         {"errors", 1},      {"complete", true},
                         {"exit_status", 1}, {"shard", "2/2"}};
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"r2", FileLine(1, "b") + FileLine(3, "d") +
                 json({{"summary", second_summary}}).dump() + "\n"},
      {"r1", FileLine(0, "a") + FileLine(2, "c") + FileLine(4, "e") +
                 SummaryLine("1/2", 3)}};
  EXPECT_TRUE(Problems(texts).empty());
  std::vector<ShardReport> reports;
  EXPECT_EQ(InListOrder(texts, &reports),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // The reports stay in the order they were given, so r2 with its 2 files is entry 0 although it
  // is the second shard.
  EXPECT_EQ(reports[0].files, 2u);
  EXPECT_EQ(reports[1].files, 3u);
  // Files add up as 2 + 3 and clean as 1 + 3. The errors key is in one summary only, and the other
  // adds nothing to it. An exit status of 1 beside 0 gives 1, and the shard name does not carry
  // over to the whole.
  EXPECT_EQ(CombinedSummary(reports), json({{"files", 5},
                                            {"clean", 4},
                                            {"errors", 1},
                                            {"complete", true},
                                            {"exit_status", 1}}));

  // Both shards are empty, so the merge yields no paths and no place counts as missing. One
  // incomplete shard is enough to make the whole incomplete, and exit status 2 prevails over 0.
  std::vector<ShardReport> cut;
  InListOrder({{"r1", SummaryLine("1/2", 0, true, 0)},
               {"r2", SummaryLine("2/2", 0, false, 2)}},
              &cut);
  EXPECT_EQ(CombinedSummary(cut).at("complete"), false);
  EXPECT_EQ(CombinedSummary(cut).at("exit_status"), 2);
}

// The order of the list from the places each report offers: the lowest
// first, the first place held twice or by none remembered.
TEST(ListOrderTest, TakesTheLowestPlaceAndNamesPlacesTwiceOrMissing) {
  struct Case {
    const char* name;
    // Rising order is a precondition: only the first untaken place of a report is on offer, so a
    // lower one behind it would come too late.
    std::vector<std::vector<uint64_t>> places;  // of each report, rising
    std::vector<size_t> taken;                  // the reports, in order
    std::string twice;
    std::string missing;
  };
  // In the tie, report 0 offers 0 and then 1 while report 1 already offers 1; report 0 wins,
  // giving 0, 0, 1, and index 1 is named as file 2. In the gap, 0, 1 and 3 are taken, so index 2
  // is named as file 3. A list that starts at index 1 lacks file 1.
  const Case cases[] = {
      {"whole", {{0, 2}, {1}}, {0, 1, 0}, "", ""},
      {"a tie goes to the report given first",
       {{0, 1}, {1}},
       {0, 0, 1},
       "file 2 of the list is in a and in b",
       ""},
      {"a gap", {{0, 3}, {1}}, {0, 1, 0}, "", "file 3 of the list is in no"},
      {"not from the start", {{1}, {2}}, {0, 1}, "", "file 1 of the list"},
      {"no places", {{}, {}}, {}, "", ""},
  };
  for (const Case& c : cases) {
    ListOrder order(c.places.size());
    // For each report, the position of its next place not yet offered.
    std::vector<size_t> next(c.places.size(), 0);
    for (size_t r = 0; r < c.places.size(); ++r) {
      // The reports that have places must all make an offer before the first Take, or the lowest
      // offer might not be the lowest place. An empty report offers nothing and is never taken.
      if (!c.places[r].empty()) order.Offer(r, c.places[r][next[r]++]);
    }
    std::vector<size_t> taken;
    size_t report = 0;
    while (order.Take(&report)) {
      taken.push_back(report);
      // Only the report just taken has no offer standing, so it alone is refilled, and before the
      // next Take. Once its places run out it drops out, and the loop ends when no offers are
      // left.
      if (next[report] < c.places[report].size()) {
        order.Offer(report, c.places[report][next[report]++]);
      }
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    const std::string twice = order.Twice({"a", "b"});
    const std::string missing = order.Missing();
    // The comparison of emptiness is needed beside the search: find("") succeeds in any text, so
    // without it a case that expects no message would pass with one.
    EXPECT_EQ(twice.empty(), c.twice.empty()) << c.name << ": " << twice;
    EXPECT_NE(twice.find(c.twice), std::string::npos) << c.name << twice;
    EXPECT_EQ(missing.empty(), c.missing.empty()) << c.name << ": " << missing;
    EXPECT_NE(missing.find(c.missing), std::string::npos) << c.name << missing;
  }
}

// What the JSON lines sink writes, read back, is the result it was given.
TEST(ResultFromJsonTest, ReadsBackWhatTheReportWrote) {
  struct Case {
    std::string path;
    FileResult result;
  };
  FileResult errors;
  errors.outcome = Outcome::kErrors;
  errors.errors = 2;
  errors.warnings = 1;
  // Covers what a text format could lose: a tab that needs escaping, an empty text, and a kind,
  // 42, that has no name here and must still come back as the same number.
  errors.lines = {{QV_FORMAT_FILE_ERROR_HEADER, "* a.mp3: errors"},
                  {QV_FORMAT_FILE_ERROR, "|  error: cut at 1.5 s"},
                  {QV_FORMAT_FILE_WARNING, "tab\there"},
                  {QV_FORMAT_FILE_ERROR_FOOTER, ""},
                  {42, "a kind of the future"}};
  errors.problems = {{QV_FORMAT_FILE_ERROR, "MediaCheck", "cut at 1.5 s"},
                     {QV_FORMAT_FILE_WARNING, "FlacCheck", "tab\there"}};
  errors.type = "MediaCheck.so, FlacCheck.so";
  // Larger than 4,294,967,295, so a size squeezed through 32 bits on the way out or back would not
  // compare equal.
  errors.size = 5000000000;
  errors.modified = "2027-01-02T13:26:16Z";
  FileResult unreadable;
  unreadable.outcome = Outcome::kUnreadable;
  unreadable.message = "cannot read b.mp3: Failed to open input file";
  FileResult identified;
  identified.outcome = Outcome::kIdentified;
  identified.type = "MPEG audio";
  FileResult skipped;
  skipped.outcome = Outcome::kSkipped;
  // Every outcome there is reads back, the last one too.
  FileResult last;
  last.outcome = kLastOutcome;
  // The quotes and backslashes in the third path have to be escaped in the record and restored on
  // reading.
  const Case cases[] = {
      {"music/a.mp3", errors},
      {"b.mp3", unreadable},
      {"c \"quoted\" \\ name.mp3", identified},
      {"d.flac", skipped},
      {"e.xyz", last},
  };
  for (const Case& c : cases) {
    // fclose as the deleter closes the temporary file on every way out of the loop body, a failed
    // ASSERT included, and closing it also removes it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(),
                                                         &std::fclose);
    ASSERT_NE(file, nullptr);
    // As a shard writes it, with the lines that frame the module's.
    MakeJsonLinesSink(file.get(), {}, true)->File(c.path, c.result);
    // Needed between writing and reading on one stream: it flushes what the sink wrote and goes
    // back to the start.
    std::rewind(file.get());
    // A record has to fit in 4095 bytes; a longer one would be cut and fail to parse. The parse
    // also takes just one JSON value with white space around it, so a second record from the sink
    // would make it throw.
    char buffer[4096] = {};
    const size_t size = std::fread(buffer, 1, sizeof buffer - 1, file.get());
    const json object = json::parse(std::string(buffer, size));

    // Fresh for each case, so a field that the record leaves out shows its default and not the
    // value of the case before.
    std::string path;
    FileResult result;
    ASSERT_TRUE(ResultFromJson(object, &path, &result)) << c.path;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(result.outcome, c.result.outcome) << c.path;
    EXPECT_EQ(result.errors, c.result.errors) << c.path;
    EXPECT_EQ(result.warnings, c.result.warnings) << c.path;
    // Fatal, since the loop below indexes both lists by the size of one.
    ASSERT_EQ(result.lines.size(), c.result.lines.size()) << c.path;
    for (size_t i = 0; i < result.lines.size(); ++i) {
      EXPECT_EQ(result.lines[i].kind, c.result.lines[i].kind) << c.path;
      EXPECT_EQ(result.lines[i].text, c.result.lines[i].text) << c.path;
    }
    ASSERT_EQ(result.problems.size(), c.result.problems.size()) << c.path;
    for (size_t i = 0; i < result.problems.size(); ++i) {
      EXPECT_EQ(result.problems[i].kind, c.result.problems[i].kind);
      EXPECT_EQ(result.problems[i].module, c.result.problems[i].module);
      EXPECT_EQ(result.problems[i].text, c.result.problems[i].text);
    }
    EXPECT_EQ(result.message, c.result.message) << c.path;
    // The modules come back by their own names, as the reports show them.
    EXPECT_EQ(ModuleText(result), ModuleText(c.result)) << c.path;
    // The type text is compared only for identifying outcomes. For the others the check on
    // ModuleText above covers what the reader gives back about the modules.
    if (IsIdentification(c.result.outcome)) {
      EXPECT_EQ(result.type, c.result.type) << c.path;
    }
    EXPECT_EQ(result.size, c.result.size) << c.path;
    EXPECT_EQ(result.modified, c.result.modified) << c.path;
  }
}

TEST(ResultFromJsonTest, RefusesObjectsTheProgramDoesNotWrite) {
  // The texts are all valid JSON, so json::parse accepts them and the refusal must come from
  // ResultFromJson. They cover a missing path, values of the wrong type, an unknown outcome or
  // line kind, a negative count, a line without its text, and path bytes that are not base64.
  const char* const cases[] = {
      R"({"outcome": "clean"})",
      R"({"path": 3, "outcome": "clean"})",
      R"({"path": "a", "outcome": "splendid"})",
      R"({"path": "a", "outcome": "clean", "errors": -1})",
      R"({"path": "a", "outcome": "clean", "lines": [{"kind": "nonsense", "text": ""}]})",
      R"({"path": "a", "outcome": "clean", "lines": [{"kind": "error"}]})",
      R"({"path": "a", "outcome": "clean", "lines": {}})",
      R"({"path": "a", "outcome": "clean", "message": 5})",
      R"({"path": "a", "outcome": "clean", "path_bytes": "!!!!"})",
  };
  for (const char* text : cases) {
    std::string path;
    FileResult result;
    EXPECT_FALSE(ResultFromJson(json::parse(text), &path, &result)) << text;
  }
  std::string path;
  FileResult result;
  // A path that is not valid UTF-8 cannot stand in JSON as it is: path then shows U+FFFD in place
  // of the bad byte, and path_bytes carries the real bytes in base64. When both are present,
  // path_bytes must win.
  ASSERT_TRUE(
      ResultFromJson(json::parse(R"({"path": "a\ufffd.mp3", "outcome": "clean",
                      "path_bytes": "Yf8ubXAz"})"),
                     &path, &result));
  EXPECT_EQ(path, "a\xff.mp3");
}

// Four characters stand for three bytes. A last group with one byte ends in "==" and one with two
// bytes in "=", so the good texts run through each remainder, from no bytes to six.
TEST(DecodeBase64Test, DecodesPaddedTextOnly) {
  // The last entry uses both characters beyond letters and digits, "/" and "+", and yields bytes
  // above 0x7f, which must not be changed by sign extension.
  const std::pair<const char*, const char*> good[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"/+8=", "\xff\xef"},
  };
  for (const auto& [text, bytes] : good) {
    std::string decoded;
    EXPECT_TRUE(DecodeBase64(text, &decoded)) << text;
    EXPECT_EQ(decoded, bytes) << text;
  }
  // Padding is required, and it may stand only at the very end: "Zg" lacks it, "Z===" has too
  // much, "Zg=a" and "Z=g=" have data after it, and "Zg==Zg==" goes on with another group. "Zm 9"
  // has a proper length of four, so only the space can get it refused.
  for (const char* text :
       {"Zg", "Zg=", "Z===", "Zm9v!", "Zg=a", "Z=g=", "Zg==Zg==", "Zm 9"}) {
    std::string decoded;
    EXPECT_FALSE(DecodeBase64(text, &decoded)) << text;
  }
}

}  // namespace
}  // namespace quorvel_cli
