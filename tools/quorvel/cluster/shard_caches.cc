#include "cluster/shard_caches.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "cluster/shard.h"

namespace quorvel_cli {

namespace fs = std::filesystem;

namespace {

// Whether the shard key names the path, or its beginning (an archive's key
// for its members): its normal form, without the ".." that a name given on
// the command line may start with, ends at one of the path's "/".
bool KeyNamesPath(const std::string& key, const std::string& path) {
  std::string name = fs::path(key).lexically_normal().generic_string();
  while (name.rfind("../", 0) == 0) name.erase(0, 3);
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t at = path.rfind(name); at != std::string::npos;
       at = at == 0 ? std::string::npos : path.rfind(name, at - 1)) {
    const size_t after = at + name.size();
    if ((at == 0 || path[at - 1] == '/') &&
        (after == path.size() || path[after] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string MergeShardCaches(const std::vector<ShardCache>& caches,
                             uint32_t count, const TakeVerdict& take) {
  struct Head {
    VerdictRow row;
    std::optional<uint32_t> shard;  // of the cache's first row
    std::string first_path;
  };
  std::vector<Head> heads(caches.size());
  // (key, cache) of each cache's row in hand, the lowest on top; a tie
  // goes to the cache given first.
  using Entry = std::pair<std::pair<std::string, std::string>, size_t>;
  std::vector<Entry> heap;
  std::string problem;
  const auto advance = [&](size_t i) {
    Head& head = heads[i];
    std::pair<std::string, std::string> before = {std::move(head.row.path),
                                                  std::move(head.row.mode)};
    if (!caches[i].reader->Next(&head.row, &problem)) return;
    std::pair<std::string, std::string> key = {head.row.path, head.row.mode};
    // SQLite orders text before blobs: a key stored as text among blobs
    // (the program stores paths as blobs) comes out of the order of the
    // bytes that the caches are merged in.
    if (head.shard && key < before) {
      problem = caches[i].source + ": a verdict that quorvel does not write (" +
                head.row.path.substr(0, 200) +
                ": its key is stored as text among keys stored as blobs)";
      return;
    }
    heap.emplace_back(std::move(key), i);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  };
  for (size_t i = 0; i < caches.size() && problem.empty(); ++i) {
    caches[i].reader->Rewind();
    advance(i);
  }
  std::set<uint32_t> seen;  // the shards some cache holds rows of
  const auto named = [&](size_t cache, uint32_t shard) {
    return caches[cache].source + " (shard " + ShardName({shard, count}) + ")";
  };
  std::optional<std::pair<size_t, uint32_t>> last;  // cache and shard
  VerdictRow last_row;
  while (problem.empty() && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const size_t i = heap.back().second;
    heap.pop_back();
    Head& head = heads[i];
    const VerdictRow& row = head.row;
    const ShardCache& cache = caches[i];
    if (row.shard_key.empty() || !KeyNamesPath(row.shard_key, row.path)) {
      return cache.source + ": the verdict for " + row.path +
             " does not say which shard it belongs to (not the cache of a "
             "--shard run)";
    }
    const uint32_t shard = ShardOfKey(row.shard_key, count);
    if (!head.shard) {
      head.shard = shard;
      head.first_path = row.path;
    }
    if (shard != *head.shard) {
      return cache.source +
             " holds verdicts of two shards: " + head.first_path +
             " of shard " + ShardName({*head.shard, count}) + " and " +
             row.path + " of shard " + ShardName({shard, count}) +
             "; a shard's cache holds its own files only";
    }
    seen.insert(shard);
    const bool repeated =
        last && row.path == last_row.path && row.mode == last_row.mode;
    if (repeated && !(last_row == row)) {
      return "the shard caches " + named(last->first, last->second) + " and " +
             named(i, shard) + " disagree about " + row.path + " (" +
             last_row.outcome + ", " + row.outcome + ")";
    }
    if (!repeated && take && !take(row, &problem)) break;
    last.emplace(i, shard);
    last_row = row;
    advance(i);
  }
  if (!problem.empty()) return problem;
  if (caches.size() < count) {
    // A merged cache without a shard's rows would have that shard's files
    // checked again as if new, silently.
    std::string missing;
    for (uint32_t shard = 1; shard <= count; ++shard) {
      if (seen.count(shard) != 0) continue;
      missing += (missing.empty() ? "" : ", ") + ShardName({shard, count});
    }
    return std::to_string(caches.size()) + " shard caches given for " +
           std::to_string(count) + " shards: the caches of " + missing +
           " are missing (a shard without clean files still writes one)";
  }
  return std::string();
}

}  // namespace quorvel_cli
