/*
 * Settles which share K of N of the work this process takes, then cuts a list of work items down
 * to that share. ResolveShard reads K/N from the option text, or with "auto" works it out from the
 * variables a cluster engine sets for its task. Either way the pair ends in MakeShard, which
 * checks the range before the Shard is written. KeepShard then needs that valid Shard: it hashes
 * each item's key, so tasks with the same keys and the same N agree on the split without talking
 * to each other. ResolveRunId separately picks the id that marks reports as belonging to one run.
 */
#include "cluster/shard.h"

#include <algorithm>
#include <cstdlib>

namespace quorvel_cli {

namespace {

// More shares than any cluster runs tasks; keeps the arithmetic far from
// overflow.
constexpr uint64_t kMaxShards = 1000000;

// Decimal digits only: no sign, no spaces, no suffix.
std::optional<uint64_t> ParseCount(std::string_view text) {
  // Twelve digits keep the value below 10^12, so the multiplication below cannot overflow.
  // Refusing empty text also makes "/8" and "2/" fail in ParseShard.
  if (text.empty() || text.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// A variable set to the empty string counts as not set.
const char* Lookup(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A variable's value as a number; false, with *error set, when it is set
// to anything else.
bool NumberFrom(const EnvironmentLookup& lookup, const char* name,
                std::optional<uint64_t>* number, std::string* error) {
  const char* text = Lookup(lookup, name);
  if (text == nullptr) {
    // An unset variable is no error here; the caller decides whether it can do without the number.
    number->reset();
    return true;
  }
  *number = ParseCount(text);
  if (!*number) {
    *error = std::string("--shard auto: ") + name + " is \"" + text +
             "\", not a number";
    return false;
  }
  return true;
}

bool MakeShard(uint64_t number, uint64_t count, const std::string& source,
               Shard* shard, std::string* error) {
  // The range is checked on the 64-bit values, before the casts below could cut a large number
  // down to one that looks valid. Shard numbers start at 1, and *shard stays as it was on failure.
  if (count == 0 || count > kMaxShards || number == 0 || number > count) {
    *error = source + " does not make a shard: " + std::to_string(number) +
             " of " + std::to_string(count) + " (1 to " +
             std::to_string(kMaxShards) + " shards)";
    return false;
  }
  shard->number = static_cast<uint32_t>(number);
  shard->count = static_cast<uint32_t>(count);
  return true;
}

bool SlurmShard(const EnvironmentLookup& lookup,
                std::optional<uint32_t> shard_count, Shard* shard,
                std::string* error) {
  std::optional<uint64_t> id, min, max, count;
  if (!NumberFrom(lookup, "SLURM_ARRAY_TASK_ID", &id, error) ||
      !NumberFrom(lookup, "SLURM_ARRAY_TASK_MIN", &min, error) ||
      !NumberFrom(lookup, "SLURM_ARRAY_TASK_MAX", &max, error) ||
      !NumberFrom(lookup, "SLURM_ARRAY_TASK_COUNT", &count, error)) {
    return false;
  }
  // ShardFromEnvironment comes here only after finding SLURM_ARRAY_TASK_ID non-empty, and
  // NumberFrom has parsed it, so id holds a value.
  const std::string source =
      "--shard auto: Slurm's array task " + std::to_string(*id);
  // The lowest id is always needed, but either the highest id or the count is enough to work out
  // the number of tasks.
  if (!min || (!max && !count)) {
    *error = source +
             " comes without SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_MAX "
             "or SLURM_ARRAY_TASK_COUNT";
    return false;
  }
  // Besides refusing odd input, this keeps the unsigned subtractions of *min below from wrapping
  // round.
  if (*id < *min || (max && (*id > *max || *max < *min))) {
    *error = source + " lies outside the array's range " +
             std::to_string(*min) + "-" +
             (max ? std::to_string(*max) : std::string("?"));
    return false;
  }
  if (shard_count) {
    // The task id is the shard's number, whatever ids the array holds, so
    // that --array=3,5 re-runs shards 3 and 5 of the run.
    if (*id == 0 || *id > *shard_count) {
      *error = source + " is not a shard of " + std::to_string(*shard_count) +
               ": with --shard-count N the array's ids are the shards' "
               "numbers, 1 to N (--array=1-" +
               std::to_string(*shard_count) + ")";
      return false;
    }
    return MakeShard(*id, *shard_count, source, shard, error);
  }
  uint64_t step = 1;
  // Without a count the ids are taken as consecutive: 1 to 8 makes 8 tasks. With a count but no
  // highest id, step stays 1 and MakeShard refuses an id beyond the count.
  const uint64_t tasks = count ? *count : *max - *min + 1;
  if (count && max && tasks > 1) {
    // --array=0-30:10 runs ids 0, 10, 20 and 30.
    const uint64_t span = *max - *min;
    // For 0-30:10 the span is 30 over 4 tasks, so step is 10 and id 20 becomes shard 3 of 4. Ids
    // 0, 1 and 4 give step 2, and id 1 is refused as off the grid. The test for a zero step must
    // come before the remainder by step.
    step = span / (tasks - 1);
    if (step == 0 || span % (tasks - 1) != 0 || (*id - *min) % step != 0) {
      *error = source + " belongs to an array whose ids (" +
               std::to_string(tasks) + " from " + std::to_string(*min) +
               " to " + std::to_string(*max) +
               ") are not evenly spaced; give --shard K/N";
      return false;
    }
  }
  return MakeShard((*id - *min) / step + 1, tasks, source, shard, error);
}

// Kubernetes and GNU parallel: the task's number, the count from the
// command line.
bool CountedShard(const EnvironmentLookup& lookup, const char* variable,
                  const char* engine, uint64_t first,
                  std::optional<uint32_t> shard_count, Shard* shard,
                  std::string* error) {
  std::optional<uint64_t> number;
  if (!NumberFrom(lookup, variable, &number, error)) return false;
  const std::string source = std::string("--shard auto: ") + variable + "=" +
                             std::to_string(*number) + " (" + engine + ")";
  if (!shard_count) {
    *error = source + " gives no number of shards: add --shard-count N";
    return false;
  }
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (*number < first) {
    *error = source + " is below " + std::to_string(first);
    return false;
  }
  // Shifts the engine's numbering to start at 1: with first 0, index 7 of 8 becomes shard 8/8.
  // MakeShard checks the upper end.
  return MakeShard(*number - first + 1, *shard_count, source, shard, error);
}

}  // namespace

std::string ShardName(const Shard& shard) {
  return std::to_string(shard.number) + "/" + std::to_string(shard.count);
}

bool ParseShard(const std::string& text, Shard* shard, std::string* error) {
  const size_t slash = text.find('/');
  // Without a slash, substr takes the whole text and count stays empty, so the text is refused. In
  // "2/8/3" the second part is "8/3", which ParseCount rejects.
  const std::optional<uint64_t> number =
      ParseCount(std::string_view(text).substr(0, slash));
  const std::optional<uint64_t> count =
      slash == std::string::npos
          ? std::nullopt
          : ParseCount(std::string_view(text).substr(slash + 1));
  if (!number || !count) {
    *error = "--shard " + text + ": give K/N, such as 2/8, or auto";
    return false;
  }
  return MakeShard(*number, *count, "--shard " + text, shard, error);
}

bool ShardFromEnvironment(const EnvironmentLookup& lookup,
                          std::optional<uint32_t> shard_count, Shard* shard,
                          std::string* error) {
  const bool slurm = Lookup(lookup, "SLURM_ARRAY_TASK_ID") != nullptr;
  const bool kubernetes = Lookup(lookup, "JOB_COMPLETION_INDEX") != nullptr;
  const bool parallel = Lookup(lookup, "PARALLEL_SEQ") != nullptr;
  // One engine's task may run inside another's, and their numbers would name different shards, so
  // none is preferred.
  if (slurm + kubernetes + parallel > 1) {
    std::string set;
    for (const auto& [is_set, name] :
         {std::pair{slurm, "SLURM_ARRAY_TASK_ID"},
          std::pair{kubernetes, "JOB_COMPLETION_INDEX"},
          std::pair{parallel, "PARALLEL_SEQ"}}) {
      if (is_set) set += std::string(set.empty() ? "" : " and ") + name;
    }
    *error =
        "--shard auto: " + set +
        " are set together, so the task's shard is not clear; give --shard "
        "K/N";
    return false;
  }
  if (slurm) return SlurmShard(lookup, shard_count, shard, error);
  if (kubernetes) {
    return CountedShard(lookup, "JOB_COMPLETION_INDEX",
                        "Kubernetes Indexed Job", 0, shard_count, shard, error);
  }
  if (parallel) {
    return CountedShard(lookup, "PARALLEL_SEQ", "GNU parallel", 1, shard_count,
                        shard, error);
  }
  *error =
      "--shard auto: no cluster engine set a task number (SLURM_ARRAY_TASK_ID "
      "of a Slurm job array, JOB_COMPLETION_INDEX of a Kubernetes Indexed "
      "Job, PARALLEL_SEQ of GNU parallel); give --shard K/N";
  return false;
}

bool ResolveShard(const std::string& option, uint32_t shard_count, Shard* shard,
                  std::string* error) {
  if (option != "auto") {
    // A shard_count of 0 means that none was given.
    if (shard_count != 0) {
      *error = "--shard-count goes with --shard auto; --shard " + option +
               " already says how many shards there are";
      return false;
    }
    return ParseShard(option, shard, error);
  }
  return ShardFromEnvironment(
      [](const char* name) { return std::getenv(name); },
      shard_count != 0 ? std::optional<uint32_t>(shard_count) : std::nullopt,
      shard, error);
}

bool ResolveRunId(const EnvironmentLookup& lookup, const std::string& option,
                  std::string* run_id, std::string* error) {
  std::string source = "--run-id";
  const char* value = option.empty() ? nullptr : option.c_str();
  for (const char* name : {"QUORVEL_RUN_ID", "SLURM_ARRAY_JOB_ID"}) {
    // Leaving before source is overwritten keeps it naming the place the value came from. The
    // first non-empty value wins, and a malformed one is an error rather than a reason to try the
    // next.
    if (value != nullptr) break;
    value = Lookup(lookup, name);
    source = name;
  }
  // Having no id is a success with an empty *run_id; a refused id leaves it empty too.
  run_id->clear();
  if (value == nullptr) return true;
  const std::string_view id(value);
  const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' ||
           c == '-';
  });
  if (id.size() > kMaxRunIdBytes || !allowed) {
    // The id is not echoed: it may hold anything, a terminal's escapes too.
    *error = source + " is not a run id: up to " +
             std::to_string(kMaxRunIdBytes) +
             " letters, digits and . _ : - (it has " +
             std::to_string(id.size()) + " bytes)";
    return false;
  }
  *run_id = std::string(id);
  return true;
}

// The part of the path before relative_start has no say in the share. The min keeps substr from
// throwing when the start lies past the end, which gives an empty key. The view points into the
// item's path, so it must not outlive it.
std::string_view ShardKey(const WorkItem& item) {
  std::string_view path = item.path;
  return path.substr(std::min(item.relative_start, path.size()));
}

uint64_t ShardHash(std::string_view key) {
  // FNV-1a over the bytes, then MurmurHash3's 64-bit finaliser, so that
  // names differing only in their last characters spread over all shards.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    // Plain char is signed on some platforms; without the cast, bytes above 127 would hash
    // differently there and tasks could disagree on a file's shard.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

// Needs a count above 0, which MakeShard ensures. The remainder runs from 0 to count - 1, so
// adding 1 matches the shard numbers, and each key falls in exactly one shard.
uint32_t ShardOfKey(std::string_view key, uint32_t count) {
  return static_cast<uint32_t>(ShardHash(key) % count) + 1;
}

// Filters *items in place, keeping their order, and returns the places the kept items had in the
// full list, counted from 0. If the second and fifth of five items are kept, the result is 1 and
// 4.
std::vector<uint64_t> KeepShard(const Shard& shard,
                                std::vector<WorkItem>* items) {
  std::vector<uint64_t> positions;
  size_t kept = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    if (ShardOfKey(ShardKey((*items)[i]), shard.count) != shard.number) {
      continue;
    }
    // kept never passes i, so no unread item is overwritten; the test avoids moving an item onto
    // itself, which could lose its contents.
    if (kept != i) (*items)[kept] = std::move((*items)[i]);
    ++kept;
    positions.push_back(i);
  }
  items->resize(kept);
  return positions;
}

}  // namespace quorvel_cli
