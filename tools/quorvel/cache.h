// The --cache database: the outcome of every file tested, per test mode
// (quick or full), with the size and modification time the file had and the
// fingerprint of the configuration it was tested with. A file whose three
// still match, that can still be read and that was clean in the same mode,
// or in a full test, is not tested again.
//
// Table verdicts: path (BLOB, the absolute path's bytes), mode ('quick' or
// 'full'), size, mtime_ns, fingerprint, outcome (as OutcomeName spells it),
// errors, warnings; the key is (path, mode).
//
// Table setups: the latest set-up of a checker per configuration file and
// options, from which a later run confirms the fingerprint without loading
// the modules (CheckSetup): config (BLOB), options, fingerprint,
// module_dirs, modules; the key is (config, options). A cache without it
// gets it empty.
#ifndef QUORVEL_TOOLS_QUORVEL_CACHE_H_
#define QUORVEL_TOOLS_QUORVEL_CACHE_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config_facts.h"
#include "outcome.h"

namespace quorvel_cli {

// What identifies a file's state in the cache.
struct FileStamp {
  std::string key;  // the absolute path
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

// False when the file cannot be opened for reading, or is not a regular
// file; the checker then reports it.
bool StampFile(const std::string& path, FileStamp* stamp);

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
  bool WasClean(const FileStamp& stamp);
  void Remember(const FileStamp& stamp, const FileResult& result);

  // The set-up stored for the configuration and options, if any.
  std::optional<CheckSetup> StoredSetup(const std::string& config,
                                        const std::string& options);
  void RememberSetup(const CheckSetup& setup);

 private:
  Cache(std::string path, std::string mode)
      : path_(std::move(path)), mode_(std::move(mode)) {}
  void Fail();

  const std::string path_;
  std::string fingerprint_;
  const std::string mode_;  // of this run's verdicts
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* store_ = nullptr;
  sqlite3_stmt* setup_lookup_ = nullptr;
  sqlite3_stmt* setup_store_ = nullptr;
  bool failed_ = false;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CACHE_H_
