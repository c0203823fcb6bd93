// The --cache database: the outcome of every file tested, per test mode
// (quick or full), with the size and modification time the file had and the
// fingerprint of the configuration it was tested with. A file whose three
// still match, that can still be read and that was clean in the same mode,
// or in a full test, is not tested again.
//
// Table verdicts: path (BLOB, the absolute path's bytes), mode ('quick' or
// 'full'), size, mtime_ns, fingerprint, outcome (as OutcomeName spells it),
// errors, warnings, digest (of the content tested, as FileDigest spells it;
// "" when unknown), checked_at (seconds since 1970, UTC), module_versions
// (config.module-versions of the run), problems (ProblemsText); the key is
// (path, mode). PRAGMA user_version holds the layout's number: an older
// cache is upgraded when it is opened, a later one refused.
//
// Table setups: the latest set-up of a checker per configuration file and
// options, from which a later run confirms the fingerprint without loading
// the modules (CheckSetup): config (BLOB), options, fingerprint,
// module_dirs, modules; the key is (config, options). A cache without it
// gets it empty.
//
// Table shard_keys: for each path a --shard run stored, the text that
// decided its shard (ShardKey; an archive's for its members): path (BLOB),
// shard_key (BLOB); the key is path. The merge checks a shard's rows with
// it.
//
// The cache is as trustworthy as its file: the fingerprint only notices a
// change of configuration or modules, anyone who can write the file can
// make any file look clean. So it is created readable by its owner only,
// and one owned by another user or writable by others is refused
// (CacheTrustProblem).
#ifndef QUORVEL_TOOLS_QUORVEL_CACHE_CACHE_H_
#define QUORVEL_TOOLS_QUORVEL_CACHE_CACHE_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config_facts.h"
#include "outcome.h"

namespace quorvel_cli {

// What identifies a file's state in the cache.
struct FileStamp {
  std::string key;  // the absolute path
  int64_t size = 0;
  int64_t mtime_ns = 0;
  // Not stored: with size and mtime_ns they tell whether the file changed
  // while it was tested.
  int64_t ctime_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string shard_key;  // stored with --shard only
  std::string digest;     // of the content, "" when not known
};

// False when the file cannot be opened for reading, or is not a regular
// file; the checker then reports it. A relative path is taken from the
// working folder; a loop over many files reads that folder once and passes
// it in.
bool StampFile(const std::string& path, FileStamp* stamp);
bool StampFile(const std::string& path, const std::string& working_folder,
               FileStamp* stamp);

// The process's working folder, "" when it cannot be read.
std::string WorkingFolder();

// The cache's key of path: absolute, taken from working_folder when it is
// relative, lexically normal. A path that is so already is its own key
// (most paths are, once joined to the working folder), without the copies
// lexically_normal makes.
std::string CacheKey(const std::string& path,
                     const std::string& working_folder);

// Whether the file is the same, unchanged: same file, size and times.
bool SameFileState(const FileStamp& a, const FileStamp& b);

// Why the cache file must not be used, "" when it may (or does not exist
// yet): owned by another user, or writable by its group or others. With
// trust_shared such a file is used all the same.
std::string CacheTrustProblem(const std::string& path, bool trust_shared);

// One row of the table verdicts, as read from a shard's cache.
struct VerdictRow {
  std::string path;
  std::string mode;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::string fingerprint;
  std::string outcome;
  int64_t errors = 0;
  int64_t warnings = 0;
  std::string shard_key;  // from shard_keys; "" when it has none
  std::string digest;
  int64_t checked_at = 0;
  std::string module_versions;
  std::string problems;
  // Two shards agree when they found the same in the same content,
  // whenever they tested it.
  bool operator==(const VerdictRow& other) const;
};

struct CacheContents {
  std::vector<VerdictRow> verdicts;
  std::vector<CheckSetup> setups;
};

// A shard's cache read as data: opened read-only, with no statement of its
// own run (its schema is compared, table by table and column by column,
// with the one this program writes) and every value checked for its type.
// Its verdicts come one at a time in the order of their key (path, then
// mode: the order of their bytes, as long as each is stored as one type),
// so that the merge reads many side by side, each with a page cache of its
// own size.
class ShardCacheReader {
 public:
  // Null, with *problem naming the file, when it cannot be read or is not
  // a cache of this layout; a schema of another kind is named as not of the
  // layout of layout_of, the cache it is to be merged into.
  static std::unique_ptr<ShardCacheReader> Open(const std::string& path,
                                                const std::string& layout_of,
                                                size_t page_cache_kib,
                                                std::string* problem);
  ~ShardCacheReader();
  ShardCacheReader(const ShardCacheReader&) = delete;
  ShardCacheReader& operator=(const ShardCacheReader&) = delete;

  // The next verdict: true with *row set; false at the end, or, with
  // *problem naming the file, at a verdict that quorvel does not write or a
  // failure of the database.
  bool Next(VerdictRow* row, std::string* problem);
  // Back before the first verdict.
  void Rewind();
  // The set-ups, read when opened.
  const std::vector<CheckSetup>& setups() const { return setups_; }

 private:
  explicit ShardCacheReader(std::string path) : path_(std::move(path)) {}

  const std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* verdicts_ = nullptr;
  std::vector<CheckSetup> setups_;
};

// All of a shard's cache at once, as ShardCacheReader reads it.
bool ReadCacheContents(const std::string& path, const std::string& layout_of,
                       CacheContents* contents, std::string* problem);

// A clean verdict as the cache holds it.
struct CleanVerdict {
  std::string digest;  // "" for a verdict stored without one
  int64_t checked_at = 0;
};

// Used by one thread at a time. After the first failure of the database it
// reports the failure once on standard error and does nothing more.
class Cache {
 public:
  // Null, with *problem set, when the database cannot be opened or is not
  // one of ours. Verdicts are looked up and stored under the fingerprint
  // given by UseFingerprint, none before.
  static std::unique_ptr<Cache> Open(const std::string& path, bool full_test,
                                     std::string* problem);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  void UseFingerprint(const std::string& fingerprint) {
    fingerprint_ = fingerprint;
  }
  void UseModuleVersions(const std::string& module_versions) {
    module_versions_ = module_versions;
  }
  // The clean verdict of the file in its state, in this run's mode or a
  // full test, checked after checked_since (seconds since 1970).
  std::optional<CleanVerdict> CleanSince(const FileStamp& stamp,
                                         int64_t checked_since);
  // Stored with the stamp's digest, the time now and the module versions.
  void Remember(const FileStamp& stamp, const FileResult& result);

  // While one lives, the look-ups read the cache in one read transaction:
  // one snapshot, and its locks and pages taken once rather than on every
  // look-up. Nothing may be stored meanwhile.
  class Reading {
   public:
    explicit Reading(Cache* cache);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    Cache* cache_ = nullptr;  // null when no transaction was begun
  };

  // The set-up stored for the configuration and options, if any.
  std::optional<CheckSetup> StoredSetup(const std::string& config,
                                        const std::string& options);
  void RememberSetup(const CheckSetup& setup);

  // --shard: every verdict stored also stores its stamp's shard key.
  void StoreShardKeys() { store_shard_keys_ = true; }

  // Rows stored in one transaction: BeginStore, StoreVerdict and
  // StoreSetup for each row, CommitStore. Each returns false, with *problem
  // set, when the database fails; nothing is stored then, nor after
  // AbandonStore.
  bool BeginStore(std::string* problem);
  bool StoreVerdict(const VerdictRow& row, std::string* problem);
  bool StoreSetup(const CheckSetup& setup, std::string* problem);
  bool CommitStore(std::string* problem);
  void AbandonStore();

 private:
  Cache(std::string path, std::string mode)
      : path_(std::move(path)), mode_(std::move(mode)) {}
  void Fail();
  // Sets *problem from the database's error and rolls the store back.
  bool StoreFailed(std::string* problem);
  // Creates the tables that are missing and brings a cache of an earlier
  // layout to this one; false for a later layout, with *problem set.
  bool Upgrade(std::string* problem);

  const std::string path_;
  std::string fingerprint_;
  std::string module_versions_;
  const std::string mode_;  // of this run's verdicts
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* store_ = nullptr;
  sqlite3_stmt* setup_lookup_ = nullptr;
  sqlite3_stmt* setup_store_ = nullptr;
  sqlite3_stmt* shard_key_store_ = nullptr;
  bool store_shard_keys_ = false;
  bool failed_ = false;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CACHE_CACHE_H_
