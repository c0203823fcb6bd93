// quorvel merge's check of the shards' caches: each speaks for its own
// shard's files only, and no two disagree.
#ifndef QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_CACHES_H_
#define QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_CACHES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache.h"

namespace quorvel_cli {

// A shard's cache being read, with the file it came from.
struct ShardCache {
  std::string source;
  std::unique_ptr<ShardCacheReader> reader;
};

// Reads the shards' caches from their first verdict side by side, in the
// order of the keys (a k-way merge: one row per cache in memory, a key
// that several caches hold seen once after another), and says why they
// cannot be merged, "" when they can: each cache holds rows of one shard
// of count only, each row's shard key naming its path, no two caches
// disagree about a file, and there is a cache for every shard (the missing
// ones named). The message names both caches, or both shards. Each row is
// handed to take, when given, in key order, a key that several caches
// hold once; a false from take ends the reading with its *problem.
using TakeVerdict =
    std::function<bool(const VerdictRow& row, std::string* problem)>;
std::string MergeShardCaches(const std::vector<ShardCache>& caches,
                             uint32_t count, const TakeVerdict& take = {});

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_CACHES_H_
