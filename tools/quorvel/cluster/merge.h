// quorvel merge: the reports and caches of the shards of one run made into
// one report, one summary, one cache and one exit status, as if one machine
// had checked everything.
#ifndef QUORVEL_TOOLS_QUORVEL_CLUSTER_MERGE_H_
#define QUORVEL_TOOLS_QUORVEL_CLUSTER_MERGE_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "cluster/shard_caches.h"

namespace quorvel_cli {

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string format = "text";
  std::string output;
  std::string config;
  std::string cache;
  bool warnings_as_errors = false;
  bool cache_trust_shared = false;
};

// Names app "quorvel merge" and declares its options, each writing into
// *options: for parsing, and for --help, the manual page and the
// completions of quorvel.
void AddMergeOptions(CLI::App& app, MergeOptions* options);

// argv[0] is "merge". default_config is the configuration that the text
// report's header and footer come from when --config is not given.
int MergeMain(int argc, char** argv, const std::string& default_config);

// The shards' cache databases opened as data, never run (ShardCacheReader),
// and read through once to be checked (MergeShardCaches), with the target
// that they are to be merged into: false, with *problem naming the
// database, when one is not a cache of this program or of another layout,
// when the check finds anything, or when the target is not to be trusted
// (CacheTrustProblem).
bool ReadShardCaches(const std::string& target,
                     const std::vector<std::string>& shard_caches,
                     uint32_t shard_count, bool trust_shared,
                     std::vector<ShardCache>* caches, std::string* problem);

// Adds the shards' rows to the cache database at target (created when
// missing) in key order, in one transaction, reading the caches through
// again with the same checks: nothing is stored when a cache changed since.
bool StoreShardCaches(const std::string& target,
                      const std::vector<ShardCache>& caches,
                      uint32_t shard_count, std::string* problem);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLUSTER_MERGE_H_
