// The --cache database: the outcome of every file tested, per test mode
// (quick or full), with the size and modification time the file had and the
// fingerprint of the configuration it was tested with. A file whose three
// still match, that can still be read and that was clean in the same mode,
// or in a full test, is not tested again.
//
// Table verdicts: path (BLOB, the absolute path's bytes), mode ('quick' or
// 'full'), size, mtime_ns, fingerprint, outcome (as OutcomeName spells it),
// errors, warnings; the key is (path, mode).
#ifndef QUORVEL_TOOLS_QUORVEL_CACHE_H_
#define QUORVEL_TOOLS_QUORVEL_CACHE_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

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
  // one of ours.
  static std::unique_ptr<Cache> Open(const std::string& path,
                                     const std::string& fingerprint,
                                     bool full_test, std::string* problem);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  bool WasClean(const FileStamp& stamp);
  void Remember(const FileStamp& stamp, const FileResult& result);

 private:
  Cache(std::string path, std::string fingerprint, std::string mode)
      : path_(std::move(path)),
        fingerprint_(std::move(fingerprint)),
        mode_(std::move(mode)) {}
  void Fail();

  const std::string path_;
  const std::string fingerprint_;
  const std::string mode_;  // of this run's verdicts
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* store_ = nullptr;
  bool failed_ = false;
};

}  // namespace quorvel_cli

#endif  // QUORVEL_TOOLS_QUORVEL_CACHE_H_
