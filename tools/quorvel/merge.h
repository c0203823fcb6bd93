// quorvel merge: the reports and caches of the shards of one run made into
// one report, one summary, one cache and one exit status, as if one machine
// had checked everything.
#ifndef QUORVEL_TOOLS_QUORVEL_MERGE_H_
#define QUORVEL_TOOLS_QUORVEL_MERGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shard_caches.h"

namespace quorvel_cli {

// argv[0] is "merge". default_config is the configuration that the text
// report's header and footer come from when --config is not given.
int MergeMain(int argc, char** argv, const std::string& default_config);

// Adds the rows of the shards' cache databases (read as data, never run,
// ReadCacheContents) to the cache database at target (created when
// missing), in one transaction per shard. False, with *problem naming the
// database, when one is not a cache of this program, of another layout, or
// ShardCachesProblem finds one; or when the target is not to be trusted
// (CacheTrustProblem).
bool MergeCaches(const std::string& target,
                 const std::vector<std::string>& shard_caches,
                 uint32_t shard_count, bool trust_shared, std::string* problem);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_MERGE_H_
