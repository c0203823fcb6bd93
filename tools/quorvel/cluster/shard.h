// --shard: one of N disjoint shares of the files named or found, so that N
// machines (or N tasks of a cluster engine) check an archive together and
// each file exactly once.
#ifndef QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_H_
#define QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inputs.h"

namespace quorvel_cli {

struct Shard {
  uint32_t number = 1;  // 1 to count
  uint32_t count = 1;
};

// "K/N" as the report's summary record and the messages spell it.
std::string ShardName(const Shard& shard);

// Parses "K/N" with 1 <= K <= N. False, with *error set, otherwise.
bool ParseShard(const std::string& text, Shard* shard, std::string* error);

// Reads a variable of the environment; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// --shard auto: the shard that a cluster engine assigned to this task.
//  - Slurm job arrays: SLURM_ARRAY_TASK_ID among SLURM_ARRAY_TASK_MIN to
//    SLURM_ARRAY_TASK_MAX (and SLURM_ARRAY_TASK_COUNT when the ids step
//    by more than one);
//  - Kubernetes Indexed Jobs: JOB_COMPLETION_INDEX, counted from 0;
//  - GNU parallel: PARALLEL_SEQ, counted from 1.
// The last two do not say how many tasks there are: shard_count gives it
// (--shard-count). With Slurm and --shard-count N, the task id is the
// shard's number (1 to N), whatever the array's size or step, so that a
// re-run of some ids keeps their numbers. False, with *error
// naming what is missing or wrong, when no engine or more than one set its
// variables, or their values do not make a shard.
bool ShardFromEnvironment(const EnvironmentLookup& lookup,
                          std::optional<uint32_t> shard_count, Shard* shard,
                          std::string* error);

// The shard of --shard (K/N or "auto", then with the environment of the
// process and --shard-count, 0 when not given).
bool ResolveShard(const std::string& option, uint32_t shard_count, Shard* shard,
                  std::string* error);

// The run that a shard belongs to, the same in every shard of it, so that
// the merge can refuse a report left from another run: --run-id when
// given, else QUORVEL_RUN_ID (a Kubernetes Job's uid through the downward
// API, or a name the user sets for GNU parallel), else Slurm's
// SLURM_ARRAY_JOB_ID. "" when none is set. False, with *error set, when the
// id is longer than kMaxRunIdBytes or holds anything but letters, digits
// and . _ : -
constexpr size_t kMaxRunIdBytes = 128;
bool ResolveRunId(const EnvironmentLookup& lookup, const std::string& option,
                  std::string* run_id, std::string* error);

// The text that decides a file's shard: its path below the folder it was
// found in ("Album/01.flac" for /mnt/nas/Music/Album/01.flac found under
// /mnt/nas/Music), so that machines mounting the archive at different
// places agree; a file named on its own counts with its path as named.
std::string_view ShardKey(const WorkItem& item);

// A stable 64-bit hash of the key's bytes, the same on every machine and in
// every version of the program: shards of one archive may be run by
// different installations.
uint64_t ShardHash(std::string_view key);

// The shard (1 to count) that a key belongs to.
uint32_t ShardOfKey(std::string_view key, uint32_t count);

// Keeps the items of the shard, in their order. Returns, for each item
// kept, its position in the whole list: the merge puts the shards' reports
// back in the order of one run with it.
std::vector<uint64_t> KeepShard(const Shard& shard,
                                std::vector<WorkItem>* items);

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CLUSTER_SHARD_H_
