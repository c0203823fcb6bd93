// quorvel merge, its pure part: the JSON lines reports of the shards of one
// run read back, checked to be complete and of one run, and put back into
// the order and the summary of one run.
#ifndef QUORVEL_TOOLS_QUORVEL_CLUSTER_MERGE_RECORDS_H_
#define QUORVEL_TOOLS_QUORVEL_CLUSTER_MERGE_RECORDS_H_

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cluster/shard.h"
#include "outcome.h"

namespace quorvel_cli {

// One shard's report as read: what its summary record says and how many
// file records came before it. (Its implicit move is noexcept: clang-tidy
// takes the invariant check in nlohmann::json's move for a throw.)
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ShardReport {
  std::string source;          // the file it came from, for messages
  std::optional<Shard> shard;  // from the summary record
  std::string run_id;          // from the summary record, "" when none
  bool has_summary = false;
  bool complete = false;
  nlohmann::json summary;  // the object inside {"summary": ...}
  uint64_t files = 0;      // the file records read
  // Why the report cannot be merged at all (not JSON lines, a file object
  // without its index, ...); empty when it can.
  std::string problem;
};

// A report written by a --shard run with --format jsonl, read one file
// record at a time, each checked as it is read: the memory it needs is one
// record's, whatever the report's length.
class ShardReportReader {
 public:
  // in stays the caller's and is read from where it stands.
  ShardReportReader(std::istream* in, std::string source);

  // Reads the next file record: true with index(), path() and result() set;
  // false at the summary record, the end, or the first problem (in
  // report()). A shard writes its files in the order of the list, so a
  // place of the list not after the one before is a problem.
  bool Next();
  uint64_t index() const { return index_; }
  const std::string& path() const { return path_; }  // the exact bytes
  const FileResult& result() const { return result_; }
  const ShardReport& report() const { return report_; }

 private:
  std::istream* in_;
  ShardReport report_;
  std::string line_;
  size_t line_number_ = 0;
  bool done_ = false;
  uint64_t index_ = 0;
  std::string path_;
  FileResult result_;
};

// The order of the whole list made of the shards' places: each report
// offers its next place, the lowest is taken next, and the first place
// taken twice or passed over is remembered on the way.
class ListOrder {
 public:
  explicit ListOrder(size_t reports) { heap_.reserve(reports); }
  // Report r's next place (places of one report come in rising order).
  void Offer(size_t report, uint64_t index);
  // The report whose place is the lowest offered, taken; false when none
  // is left. The caller offers that report's next place, if any.
  bool Take(size_t* report);
  // Among the places taken so far, the first that two reports hold ("file
  // N of the list is in A and in B"), and the first that none holds; ""
  // while there is none. sources names the reports.
  std::string Twice(const std::vector<std::string>& sources) const;
  std::string Missing() const;

 private:
  std::vector<std::pair<uint64_t, size_t>> heap_;  // (place, report)
  uint64_t expected_ = 0;   // the place that comes next in a whole list
  size_t last_report_ = 0;  // of the latest place taken
  struct HeldTwice {
    uint64_t place;
    size_t first_report;
    size_t second_report;
  };
  std::optional<HeldTwice> twice_;
  std::optional<uint64_t> gap_;
};

// The file records of the shards' reports, read side by side in the order
// of the whole list (a k-way merge with one record per report in memory).
class ListOrderMerge {
 public:
  // Each stream is the caller's.
  ListOrderMerge(const std::vector<std::istream*>& streams,
                 const std::vector<std::string>& sources);
  // The next file of the list: true with reader() at it; false when every
  // report is read to its summary record, its end or its first problem.
  bool Next();
  const ShardReportReader& reader() const { return readers_[current_]; }
  size_t report() const { return current_; }
  // What was read of each report, once Next returned false.
  std::vector<ShardReport> Reports() const;
  // ListOrder's Twice and Missing of what was read.
  std::string PlaceTwice() const { return order_.Twice(sources_); }
  std::string PlaceMissing() const { return order_.Missing(); }

 private:
  std::vector<std::string> sources_;
  std::vector<ShardReportReader> readers_;
  ListOrder order_;
  size_t current_ = 0;
  bool started_ = false;
};

// Every reason the reports are not the complete shards of one run, one
// message each, naming the report or the shard: unreadable reports,
// unfinished or interrupted shards, shards of different runs (a report left
// from an earlier run among them), shards missing, repeated or of another
// count. Empty when they are. The places of the list and the paths are
// CheckShardReports' to check.
std::vector<std::string> MergeProblems(const std::vector<ShardReport>& reports);

// A path that two reports named.
struct SharedPath {
  std::string path;
  size_t first_report = 0;  // in the order the reports were given
  size_t second_report = 0;
};

// Remembers which report named which path and says whether two reports
// named one path (DiskPathLedger keeps them on disk, not in memory).
class PathLedger {
 public:
  virtual ~PathLedger() = default;
  // False, with *problem set, when the ledger fails.
  virtual bool Add(const std::string& path, size_t report,
                   std::string* problem) = 0;
  // The path two reports named, if any; false, with *problem set, when the
  // ledger fails.
  virtual bool Shared(std::optional<SharedPath>* shared,
                      std::string* problem) = 0;
};

// Reads the reports through once and returns every reason they are not
// the complete shards of one run: MergeProblems, then, when it finds
// nothing, a place of the list in two reports or in none, or a file that
// two shards report (one file belongs to one shard). *reports gets what
// was read of each.
std::vector<std::string> CheckShardReports(
    const std::vector<std::istream*>& streams,
    const std::vector<std::string>& sources, PathLedger* ledger,
    std::vector<ShardReport>* reports);

// The summary of one run made of the shards' summaries: counts added up,
// "complete" only when every shard was, the highest exit status; the
// "shard" key is dropped.
nlohmann::json CombinedSummary(const std::vector<ShardReport>& reports);

// A file object back as the path and the result that the report was made
// from; the exact path bytes when the object carries "path_bytes". False
// when the object is not one the program writes.
bool ResultFromJson(const nlohmann::json& object, std::string* path,
                    FileResult* result);

// RFC 4648 base64 decoding with padding; false on anything else.
bool DecodeBase64(const std::string& text, std::string* bytes);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLUSTER_MERGE_RECORDS_H_
