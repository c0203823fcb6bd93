// Shards: the K/N option, the task numbers of the cluster engines, and the
// partition of a file list.
#include "cluster/shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvel_cli {
namespace {

namespace fs = std::filesystem;
using qv::testing::ScratchDir;
using qv::testing::WriteFile;

TEST(ParseShardTest, AcceptsKOfNAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t number;
    uint32_t count;
  };
  // The numbers of a refused row are never compared, only its error text is. Leading zeros are
  // accepted: 007/010 reads as shard 7 of 10. The largest count is 1000000, K runs from 1 to N,
  // and signs, spaces and trailing text are refused rather than skipped. The longest count has
  // more digits than 64 bits can hold.
  const Case cases[] = {
      {"1/1", true, 1, 1},
      {"2/8", true, 2, 8},
      {"8/8", true, 8, 8},
      {"007/010", true, 7, 10},
      {"1/1000000", true, 1, 1000000},
      {"0/4", false, 0, 0},
      {"5/4", false, 0, 0},
      {"1/0", false, 0, 0},
      {"4", false, 0, 0},
      {"/4", false, 0, 0},
      {"1/", false, 0, 0},
      {"a/4", false, 0, 0},
      {" 1/4", false, 0, 0},
      {"1/4x", false, 0, 0},
      {"-1/4", false, 0, 0},
      {"+1/4", false, 0, 0},
      {"1/2/3", false, 0, 0},
      {"1/1000001", false, 0, 0},
      {"1/99999999999999999999", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both are fresh for every row, so nothing that an earlier row wrote can satisfy this one.
    Shard shard;
    std::string error;
    EXPECT_EQ(ParseShard(c.text, &shard, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(shard.number, c.number) << c.text;
      EXPECT_EQ(shard.count, c.count) << c.text;
      // The name is built from the parsed numbers, not from the text, so 007/010 comes back as
      // 7/10.
      EXPECT_EQ(ShardName(shard),
                std::to_string(c.number) + "/" + std::to_string(c.count));
    } else {
      // The message has to quote the option as it was typed, so that a user can find it in a job
      // script.
      EXPECT_NE(error.find(std::string("--shard ") + c.text), std::string::npos)
          << error;
    }
  }
}

TEST(ResolveRunIdTest, TakesTheOptionThenEachEnginesRunAndChecksIt) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Environment environment;
    std::string option;
    bool ok;
    const char* run_id;  // or a part of the error
  };
  // The first source that is set wins: the option, then QUORVEL_RUN_ID, then SLURM_ARRAY_JOB_ID.
  // That lets a re-run, which gets a new Slurm job id, name the earlier run: 4711 is kept although
  // Slurm says 4790. Having no id at all is a success. The length limit lies between the last two
  // rows, and an error names the source that the bad id came from.
  const Case cases[] = {
      {"nothing set", {}, "", true, ""},
      {"slurm's array job", {{"SLURM_ARRAY_JOB_ID", "4711"}}, "", true, "4711"},
      {"kubernetes uid",
       {{"QUORVEL_RUN_ID", "3f1c2a9e-0b4d-4e6f-9a1b-2c3d4e5f6a7b"}},
       "",
       true,
       "3f1c2a9e-0b4d-4e6f-9a1b-2c3d4e5f6a7b"},
      {"QUORVEL_RUN_ID before slurm's, for a re-run",
       {{"QUORVEL_RUN_ID", "4711"}, {"SLURM_ARRAY_JOB_ID", "4790"}},
       "",
       true,
       "4711"},
      {"--run-id before both",
       {{"QUORVEL_RUN_ID", "a"}, {"SLURM_ARRAY_JOB_ID", "4790"}},
       "night-2027.01.02_x:1",
       true,
       "night-2027.01.02_x:1"},
      {"an empty variable is not set",
       {{"QUORVEL_RUN_ID", ""}, {"SLURM_ARRAY_JOB_ID", "12"}},
       "",
       true,
       "12"},
      {"a space", {}, "night run", false, "--run-id is not a run id"},
      {"an escape",
       {{"SLURM_ARRAY_JOB_ID", "12\x1b[2J"}},
       "",
       false,
       "SLURM_ARRAY_JOB_ID is not a run id"},
      {"a slash", {{"QUORVEL_RUN_ID", "../x"}}, "", false, "QUORVEL_RUN_ID"},
      {"128 bytes", {}, std::string(128, 'a'), true, ""},
      {"129 bytes", {}, std::string(129, 'a'), false, "it has 129 bytes"},
  };
  for (const Case& c : cases) {
    // Answers from the row alone, whatever the machine running the test has set. Null means that
    // the name is not set, which is a different answer from an empty value. The pointer leads into
    // the row's own map, so it stays valid for the whole call.
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    // Starts with text in it so that the row with nothing set shows that ResolveRunId overwrites
    // its output even when it finds no id.
    std::string run_id = "left over";
    std::string error;
    EXPECT_EQ(ResolveRunId(lookup, c.option, &run_id, &error), c.ok)
        << c.name << ": " << error;
    if (!c.ok) {
      EXPECT_NE(error.find(c.run_id), std::string::npos)
          << c.name << ": " << error;
    } else if (c.option.size() == 128) {
      // The id of 128 bytes is built at run time and has no literal in the table, so the option
      // itself is the expected value.
      EXPECT_EQ(run_id, c.option) << c.name;
    } else {
      EXPECT_EQ(run_id, c.run_id) << c.name;
    }
  }
}

// The engines count differently, and all must end at a shard number from 1 to N. Kubernetes
// indices start at 0 and get one added, so index 2 of 3 is 3/3. The sequence of parallel starts at
// 1 and is used as it is. Neither tells the total, so both need --shard-count. Slurm gives a
// range, from which number and count can be worked out.
TEST(ShardFromEnvironmentTest, ReadsEachEnginesTaskNumber) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Environment environment;
    uint32_t shard_count;  // 0: --shard-count not given
    const char* shard;     // "K/N", or null for an error
    const char* error;     // a part of the error
  };
  // Without --shard-count, a Slurm id is placed by its distance from the minimum. Ids 0 to 30 with
  // a count of 4 are 10 apart, so id 20 is 3/4. Ids 1 to 7 with a count of 3 would have to be 1, 4
  // and 7, so id 3 is refused. With --shard-count the id is itself the shard number and the range
  // does not matter, so that a re-run of task 3 alone stays 3/8 instead of becoming 1/1. Id 0 is
  // then refused, though it is a valid first task without the option.
  const Case cases[] = {
      {"slurm 1-4, first",
       {{"SLURM_ARRAY_TASK_ID", "1"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "4"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       0,
       "1/4",
       ""},
      {"slurm 0-3 counts from its minimum",
       {{"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "3"}},
       0,
       "4/4",
       ""},
      {"slurm 100-109 without a count",
       {{"SLURM_ARRAY_TASK_ID", "104"},
        {"SLURM_ARRAY_TASK_MIN", "100"},
        {"SLURM_ARRAY_TASK_MAX", "109"}},
       0,
       "5/10",
       ""},
      {"slurm count without a maximum",
       {{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       0,
       "2/3",
       ""},
      {"slurm stepped ids 0-30:10",
       {{"SLURM_ARRAY_TASK_ID", "20"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "30"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       0,
       "3/4",
       ""},
      {"slurm with an agreeing --shard-count",
       {{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "2"}},
       2,
       "2/2",
       ""},
      {"slurm one task",
       {{"SLURM_ARRAY_TASK_ID", "7"},
        {"SLURM_ARRAY_TASK_MIN", "7"},
        {"SLURM_ARRAY_TASK_MAX", "7"},
        {"SLURM_ARRAY_TASK_COUNT", "1"}},
       0,
       "1/1",
       ""},
      {"slurm list of uneven ids",
       {{"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "7"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       0,
       nullptr,
       "not evenly spaced"},
      {"slurm id off the step",
       {{"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "30"},
        {"SLURM_ARRAY_TASK_COUNT", "4"}},
       0,
       nullptr,
       "not evenly spaced"},
      {"slurm --shard-count takes the id as the number",
       {{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "4"}},
       8,
       "2/8",
       ""},
      {"slurm re-run of one task, --array=3",
       {{"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "3"},
        {"SLURM_ARRAY_TASK_MAX", "3"},
        {"SLURM_ARRAY_TASK_COUNT", "1"}},
       8,
       "3/8",
       ""},
      {"slurm re-run of a list, --array=3,5, second task",
       {{"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_MIN", "3"},
        {"SLURM_ARRAY_TASK_MAX", "5"},
        {"SLURM_ARRAY_TASK_COUNT", "2"}},
       8,
       "5/8",
       ""},
      {"slurm uneven list with --shard-count",
       {{"SLURM_ARRAY_TASK_ID", "7"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "7"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       8,
       "7/8",
       ""},
      {"slurm id 0 with --shard-count",
       {{"SLURM_ARRAY_TASK_ID", "0"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "7"}},
       8,
       nullptr,
       "the array's ids are the shards' numbers, 1 to N (--array=1-8)"},
      {"slurm id past --shard-count",
       {{"SLURM_ARRAY_TASK_ID", "9"},
        {"SLURM_ARRAY_TASK_MIN", "9"},
        {"SLURM_ARRAY_TASK_MAX", "9"}},
       8,
       nullptr,
       "task 9 is not a shard of 8"},
      {"slurm id without the range",
       {{"SLURM_ARRAY_TASK_ID", "2"}},
       0,
       nullptr,
       "without SLURM_ARRAY_TASK_MIN"},
      {"slurm id outside the range",
       {{"SLURM_ARRAY_TASK_ID", "9"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "4"}},
       0,
       nullptr,
       "outside the array's range 1-4"},
      {"slurm id not a number",
       {{"SLURM_ARRAY_TASK_ID", "2a"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "4"}},
       0,
       nullptr,
       "SLURM_ARRAY_TASK_ID is \"2a\", not a number"},
      {"kubernetes counts from 0",
       {{"JOB_COMPLETION_INDEX", "0"}},
       3,
       "1/3",
       ""},
      {"kubernetes last index", {{"JOB_COMPLETION_INDEX", "2"}}, 3, "3/3", ""},
      {"kubernetes index past the count",
       {{"JOB_COMPLETION_INDEX", "3"}},
       3,
       nullptr,
       "does not make a shard"},
      {"kubernetes without --shard-count",
       {{"JOB_COMPLETION_INDEX", "1"}},
       0,
       nullptr,
       "add --shard-count N"},
      {"parallel counts from 1", {{"PARALLEL_SEQ", "1"}}, 4, "1/4", ""},
      {"parallel sequence 4 of 4", {{"PARALLEL_SEQ", "4"}}, 4, "4/4", ""},
      {"parallel sequence 0",
       {{"PARALLEL_SEQ", "0"}},
       4,
       nullptr,
       "is below 1"},
      {"parallel sequence past the count",
       {{"PARALLEL_SEQ", "5"}},
       4,
       nullptr,
       "does not make a shard"},
      {"parallel without --shard-count",
       {{"PARALLEL_SEQ", "2"}},
       0,
       nullptr,
       "add --shard-count N"},
      {"an empty variable is not set",
       {{"PARALLEL_SEQ", ""}, {"JOB_COMPLETION_INDEX", "1"}},
       2,
       "2/2",
       ""},
      {"two engines at once",
       {{"PARALLEL_SEQ", "1"},
        {"SLURM_ARRAY_TASK_ID", "1"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "1"}},
       1,
       nullptr,
       "SLURM_ARRAY_TASK_ID and PARALLEL_SEQ are set together"},
      {"no engine", {}, 4, nullptr, "no cluster engine set a task number"},
  };
  for (const Case& c : cases) {
    const auto lookup = [&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    Shard shard;
    std::string error;
    // The table's 0 turns into an empty optional here, because the function tells a count that was
    // not given from one that was.
    const bool ok = ShardFromEnvironment(
        lookup,
        c.shard_count != 0 ? std::optional<uint32_t>(c.shard_count)
                           : std::nullopt,
        &shard, &error);
    // A null shard in the row means that a refusal is expected. When a row is accepted against
    // expectation, this check alone reports it, since there is no name to compare and no error to
    // search.
    EXPECT_EQ(ok, c.shard != nullptr) << c.name << ": " << error;
    if (ok && c.shard != nullptr) {
      EXPECT_EQ(ShardName(shard), c.shard) << c.name;
    } else if (!ok) {
      EXPECT_NE(error.find(c.error), std::string::npos)
          << c.name << ": " << error;
    }
  }
}

// Shards run by different installations must agree: the hash of a key may
// never change.
TEST(ShardHashTest, IsFixedForever) {
  // If a value here changed, two installations working on one list could both take a file, or both
  // leave it to the other. The last key has a lone e9 byte, which is not valid UTF-8 and is
  // negative where char is signed, so its hash must not depend on the platform's char.
  const std::pair<const char*, uint64_t> cases[] = {
      {"", 0xefd01f60ba992926ull},
      {"a", 0x82a2a958a9bece5bull},
      {"Album/01 Intro.flac", 0x6534d237795e2ad8ull},
      {"caf\xe9.mp3", 0xf5dfb3483ac96627ull},
  };
  for (const auto& [key, hash] : cases) {
    EXPECT_EQ(ShardHash(key), hash) << key;
  }
}

// The last field is the length of the root, which is where the part used as the key begins, so the
// root must end with a slash. For "/mnt/nas/" it is 9, and item 9 has the key "disc2/track9.flac".
// The running number keeps the paths distinct.
std::vector<WorkItem> NumberedItems(size_t count, const std::string& root) {
  std::vector<WorkItem> items;
  for (size_t i = 0; i < count; ++i) {
    items.push_back({root + "disc" + std::to_string(i % 7) + "/track" +
                         std::to_string(i) + ".flac",
                     "", root.size()});
  }
  return items;
}

TEST(KeepShardTest, ShardsTogetherHoldEveryItemOnceInOrder) {
  const std::vector<WorkItem> all = NumberedItems(2000, "/mnt/nas/");
  for (const uint32_t count : {1u, 2u, 3u, 7u, 16u}) {
    // Counts, for each place in the full list, how many of the shards hold that item.
    std::vector<int> seen(all.size(), 0);
    for (uint32_t number = 1; number <= count; ++number) {
      // KeepShard cuts down the list it is given, so every shard starts from a new copy.
      std::vector<WorkItem> items = all;
      const std::vector<uint64_t> positions =
          KeepShard({number, count}, &items);
      // Fatal on a mismatch, because the loop below uses one index for both lists.
      ASSERT_EQ(positions.size(), items.size());
      EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
      for (size_t i = 0; i < items.size(); ++i) {
        // Positions are places in the full list, counted from 0, and not in the shard's shorter
        // one.
        EXPECT_EQ(items[i].path, all[positions[i]].path);
        ++seen[positions[i]];
      }
      // An even share, give or take: 2000 items at most 16 ways.
      const double expected = static_cast<double>(all.size()) / count;
      // The hash gives no exact split, so a margin is allowed. With 16 shards the expected share
      // is 125 and the margin 36.25, which accepts 89 to 161 items.
      EXPECT_NEAR(static_cast<double>(items.size()), expected,
                  expected * 0.25 + 5)
          << number << "/" << count;
    }
    // A zero would be a file that no shard checks, and a two would be a file checked twice.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(),
                            [](int times) { return times == 1; }))
        << count << " shards";
  }
}

TEST(KeepShardTest, MachinesMountingTheArchiveElsewhereAgree) {
  const std::vector<WorkItem> here = NumberedItems(300, "/mnt/nas/Music/");
  const std::vector<WorkItem> there = NumberedItems(300, "/data/Music/");
  for (uint32_t number = 1; number <= 5; ++number) {
    std::vector<WorkItem> a = here;
    std::vector<WorkItem> b = there;
    // Positions are compared and not paths, as the paths differ in their roots. If the mount point
    // entered the hash, the two machines would pick different items and the shards would no longer
    // fit together.
    EXPECT_EQ(KeepShard({number, 5}, &a), KeepShard({number, 5}, &b));
  }
}

// The keys the collector gives: the path below each named folder, however
// the folder was named; a file named on its own keeps its path as named.
TEST(ShardKeyTest, IsThePathBelowTheNamedFolder) {
  ScratchDir scratch;
  // The same tree is made in two places at different depths, so the keys can agree only if nothing
  // above the named folder enters them.
  for (const char* mount : {"mnt/nas", "elsewhere"}) {
    const std::string root = scratch.File(mount) + "/Music";
    fs::create_directories(root + "/Album/CD1");
    WriteFile(root + "/Album/CD1/01.flac", "x");
    WriteFile(root + "/Album/cover.jpg", "x");
    WriteFile(root + "/top.mp3", "x");
  }
  // The comparison includes the order, so Take must return the files in this order however the
  // file system happens to list them.
  const std::vector<std::string> expected = {"Album/CD1/01.flac",
                                             "Album/cover.jpg", "top.mp3"};
  // The folder is named with no, one and two trailing slashes; none of them may leave a slash at
  // the start of a key.
  for (const std::string& named :
       {scratch.File("mnt/nas") + "/Music", scratch.File("mnt/nas/Music/"),
        scratch.File("elsewhere") + "/Music//"}) {
    InputCollector collector(false);
    collector.AddNamed(named);
    std::vector<std::string> keys;
    for (const WorkItem& item : collector.Take()) {
      keys.emplace_back(ShardKey(item));
    }
    EXPECT_EQ(keys, expected) << named;
  }
  InputCollector collector(false);
  const std::string file = scratch.File("elsewhere/Music/top.mp3");
  collector.AddNamed(file);
  // A name that does not exist still becomes an item, so it belongs to a shard and its error is
  // reported instead of being lost.
  collector.AddNamed("relative/missing.mp3");
  const std::vector<WorkItem> items = collector.Take();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(ShardKey(items[0]), file);
  EXPECT_EQ(ShardKey(items[1]), "relative/missing.mp3");
}

// The collector taking a share as it walks keeps what KeepShard keeps of
// the whole list, at the same places: errors, links and other files too.
TEST(TakeShareTest, KeepsWhatKeepShardKeepsOfTheWholeList) {
  ScratchDir scratch;
  const std::string root = scratch.File("archive");
  // File i goes to folder i mod 7 and is a .jpg when i is a multiple of 4: "f 8.jpg" lies in d1
  // and "f 3.flac" in d3. The jpg files and d6 give the filter below something to act on.
  for (int i = 0; i < 120; ++i) {
    const std::string folder = root + "/d" + std::to_string(i % 7);
    fs::create_directories(folder);
    WriteFile(folder + "/f " + std::to_string(i) + (i % 4 ? ".flac" : ".jpg"),
              "x");
  }
  // Links where the runtime makes them (mingw's does not: under wine the
  // walk is compared without them).
  std::error_code link_error;
  // This link makes the files of d1 reachable by a second way when links are followed. The error
  // code keeps a file system without links from throwing.
  fs::create_directory_symlink(root + "/d1", root + "/d0/link", link_error);
  // The second link is tried only after the first has worked, because it would overwrite
  // link_error and hide the first failure.
  if (!link_error) {
    fs::create_symlink(root + "/d2/f 2.flac", root + "/d3/file link",
                       link_error);
  }
#ifndef _WIN32
  ASSERT_FALSE(link_error) << link_error.message();
#endif
  const PathFilter filter{{"d6"}, {"*.flac"}};
  for (const bool follow : {false, true}) {
    // A folder named again and a file named twice are each taken once, by
    // every shard alike.
    const std::vector<std::string> named = {root, scratch.File("missing.flac"),
                                            root + "/d2", root + "/d3/f 3.flac",
                                            scratch.File("missing.flac")};
    // The reference is a collector without a share but with the same link setting, filter and
    // names. Any difference in these would shift the positions compared below.
    InputCollector whole(follow, filter);
    for (const std::string& path : named) whole.AddNamed(path);
    const std::vector<WorkItem> all = whole.Take();
    std::set<std::string> distinct;
    for (const WorkItem& item : all) distinct.insert(item.path);
    // The root already holds d2 and "d3/f 3.flac", and the missing file is named twice, so a
    // repeat that slipped through would make the set smaller than the list.
    EXPECT_EQ(distinct.size(), all.size()) << "a path reached twice";
    for (uint32_t number = 1; number <= 3; ++number) {
      std::vector<WorkItem> expected = all;
      const std::vector<uint64_t> expected_positions =
          KeepShard({number, 3}, &expected);
      InputCollector shard(follow, filter);
      // The share is set before the first AddNamed, since items are chosen during the walk. The
      // test must be the same one that KeepShard makes: the shard of the item's key among 3,
      // compared with a number that counts from 1.
      shard.TakeShare([number](const WorkItem& item) {
        return ShardOfKey(ShardKey(item), 3) == number;
      });
      for (const std::string& path : named) shard.AddNamed(path);
      const std::vector<WorkItem> items = shard.Take();
      // Places are counted over the whole list, including items left to other shards. A shard that
      // holds the second and fifth item reports 1 and 4.
      EXPECT_EQ(shard.Positions(), expected_positions) << follow << number;
      ASSERT_EQ(items.size(), expected.size()) << follow << number;
      for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].path, expected[i].path);
        EXPECT_EQ(items[i].size, expected[i].size);
        // Items that carry an error must match too, since a missing file is shared out like a
        // readable one.
        EXPECT_EQ(items[i].problem, expected[i].problem);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel_cli
