#include "cluster/shard_caches.h"

#include <filesystem>
#include <map>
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

std::string ShardCachesProblem(const std::vector<ShardCache>& caches,
                               uint32_t count) {
  struct Owner {
    const ShardCache* cache;
    uint32_t shard;
    const VerdictRow* row;
  };
  std::map<std::pair<std::string, std::string>, Owner> owners;
  std::set<uint32_t> seen;  // the shards some cache holds rows of
  const auto named = [&](const ShardCache& cache, uint32_t shard) {
    return cache.source + " (shard " + ShardName({shard, count}) + ")";
  };
  for (const ShardCache& cache : caches) {
    std::optional<std::pair<uint32_t, const VerdictRow*>> first;
    for (const VerdictRow& row : cache.contents.verdicts) {
      if (row.shard_key.empty() || !KeyNamesPath(row.shard_key, row.path)) {
        return cache.source + ": the verdict for " + row.path +
               " does not say which shard it belongs to (not the cache of a "
               "--shard run)";
      }
      const uint32_t shard = ShardOfKey(row.shard_key, count);
      if (!first) first.emplace(shard, &row);
      if (shard != first->first) {
        return cache.source +
               " holds verdicts of two shards: " + first->second->path +
               " of shard " + ShardName({first->first, count}) + " and " +
               row.path + " of shard " + ShardName({shard, count}) +
               "; a shard's cache holds its own files only";
      }
      seen.insert(shard);
      const auto [at, added] = owners.emplace(std::pair{row.path, row.mode},
                                              Owner{&cache, shard, &row});
      if (!added && !(*at->second.row == row)) {
        return "the shard caches " +
               named(*at->second.cache, at->second.shard) + " and " +
               named(cache, shard) + " disagree about " + row.path + " (" +
               at->second.row->outcome + ", " + row.outcome + ")";
      }
    }
  }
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
