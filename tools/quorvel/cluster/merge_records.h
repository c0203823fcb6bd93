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

// One shard's report as read. (Its implicit move is noexcept: clang-tidy
// takes the invariant check in nlohmann::json's move for a throw.)
// NOLINTNEXTLINE(bugprone-exception-escape)
struct ShardReport {
  std::string source;          // the file it came from, for messages
  std::optional<Shard> shard;  // from the summary record
  std::string run_id;          // from the summary record, "" when none
  bool has_summary = false;
  bool complete = false;
  nlohmann::json summary;  // the object inside {"summary": ...}
  // The file objects with their place in the whole list.
  std::vector<std::pair<uint64_t, nlohmann::json>> files;
  // Why the report cannot be merged at all (not JSON lines, a file object
  // without its index, ...); empty when it can.
  std::string problem;
};

// Reads a report written by a --shard run with --format jsonl.
ShardReport ReadShardReport(std::istream& in, const std::string& source);

// Every reason the reports are not the complete shards of one run, one
// message each, naming the report or the shard: unreadable reports,
// unfinished or interrupted shards, shards of different runs (a report left
// from an earlier run among them), shards missing, repeated or of another
// count, files of the list missing or repeated. Empty when they are.
std::vector<std::string> MergeProblems(const std::vector<ShardReport>& reports);

// The file objects of all reports in the order of the whole list, without
// their index. Assumes MergeProblems found nothing.
std::vector<nlohmann::json> FilesInListOrder(
    const std::vector<ShardReport>& reports);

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
