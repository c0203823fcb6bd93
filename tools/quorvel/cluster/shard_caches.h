// quorvel merge's check of the shards' caches: each speaks for its own
// shard's files only, and no two disagree.
#ifndef QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_CACHES_H_
#define QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_CACHES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cache/cache.h"

namespace quorvel_cli {

// A shard's cache as read, with the file it came from.
struct ShardCache {
  std::string source;
  CacheContents contents;
};

// Why the shards' caches cannot be merged, "" when they can: each cache
// holds rows of one shard of count only, each row's shard key naming its
// path, no two caches disagree about a file, and there is a cache for
// every shard (the missing ones named). The message names both
// caches, or both shards.
std::string ShardCachesProblem(const std::vector<ShardCache>& caches,
                               uint32_t count);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_CACHES_H_
