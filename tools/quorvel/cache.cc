/*
 * Keeps test outcomes in an SQLite database and answers whether a file, unchanged since, needs no
 * new test. StampFile takes the file's path, size and modification time; WasClean looks for a
 * clean verdict matching that stamp, and Remember stores the result of a test. Both need a
 * fingerprint from UseFingerprint first, and without one do nothing. The four statements are
 * prepared once in Open and reused, so each call binds, steps, resets and clears its own. A failed
 * step sets failed_, after which the look-ups find nothing and the stores return at once.
 */
#include "cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "messages.h"

namespace quorvel_cli {

namespace {

// Locked by another run for longer than this: go on without the cache.
constexpr int kBusyTimeoutMs = 3000;

// One verdict per file and test mode. The table "checked" of earlier
// versions held one per file, whatever the mode, and is dropped.
constexpr char kSchema[] =
    "DROP TABLE IF EXISTS checked;"
    "CREATE TABLE IF NOT EXISTS verdicts ("
    " path BLOB NOT NULL,"
    " mode TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " errors INTEGER NOT NULL,"
    " warnings INTEGER NOT NULL,"
    " PRIMARY KEY (path, mode));"
    "CREATE TABLE IF NOT EXISTS setups ("
    " config BLOB NOT NULL,"
    " options TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " module_dirs TEXT NOT NULL,"
    " modules TEXT NOT NULL,"
    " PRIMARY KEY (config, options))";

// A clean full test also answers for a quick one.
constexpr char kLookup[] =
    "SELECT 1 FROM verdicts WHERE path = ?1 AND size = ?2 AND mtime_ns = ?3"
    " AND fingerprint = ?4 AND outcome = 'clean'"
    " AND (mode = 'full' OR mode = ?5)";

// The first four parameters are the same as in kLookup, so that BindStamp can serve both; the mode
// therefore comes last. A new verdict replaces the older one of the same path and mode.
constexpr char kStore[] =
    "INSERT OR REPLACE INTO verdicts"
    " (path, size, mtime_ns, fingerprint, outcome, errors, warnings, mode)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

constexpr char kSetupLookup[] =
    "SELECT fingerprint, module_dirs, modules FROM setups"
    " WHERE config = ?1 AND options = ?2";

constexpr char kSetupStore[] =
    "INSERT OR REPLACE INTO setups"
    " (config, options, fingerprint, module_dirs, modules)"
    " VALUES (?1, ?2, ?3, ?4, ?5)";

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(),
                    static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The length is asked for after the text, since sqlite3_column_text may convert the value and so
// change its size; it also keeps any zero bytes inside. NULL becomes an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(
                                           statement, column)));
}

void BindStamp(sqlite3_stmt* statement, const FileStamp& stamp,
               const std::string& fingerprint) {
  // Bound as a blob because a path's bytes need not be valid UTF-8. SQLite never finds a blob
  // equal to a text, so storing and looking up must bind it alike.
  sqlite3_bind_blob(statement, 1, stamp.key.data(),
                    static_cast<int>(stamp.key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 2, stamp.size);
  sqlite3_bind_int64(statement, 3, stamp.mtime_ns);
  sqlite3_bind_text(statement, 4, fingerprint.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

bool StampFile(const std::string& path, FileStamp* stamp) {
  // A file that can no longer be read must be reported, not skipped.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Asked of the open descriptor, so the size, time and kind belong to the very file that was
  // opened. O_NONBLOCK above keeps a FIFO from holding up the open until a writer comes.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return false;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return false;
  // Made absolute and tidied as text, so one file named in two ways gets one key: in /data, both
  // ./a.txt and x/../a.txt become /data/a.txt.
  stamp->key = absolute.lexically_normal().string();
  stamp->size = st.st_size;
  stamp->mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::unique_ptr<Cache> Cache::Open(const std::string& path, bool full_test,
                                   std::string* problem) {
  std::unique_ptr<Cache> cache(new Cache(path, full_test ? "full" : "quick"));
  const int opened = sqlite3_open_v2(
      path.c_str(), &cache->db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  bool ok = opened == SQLITE_OK && cache->db_ != nullptr;
  if (ok) {
    // Set before the statements below, which may need a lock another run holds. The chain stops at
    // the first failure, and the tables must exist before statements on them can be prepared.
    sqlite3_busy_timeout(cache->db_, kBusyTimeoutMs);
    ok = sqlite3_exec(cache->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr,
                      nullptr) == SQLITE_OK &&
         sqlite3_exec(cache->db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                      nullptr) == SQLITE_OK &&
         sqlite3_exec(cache->db_, kSchema, nullptr, nullptr, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kLookup, -1, &cache->lookup_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kStore, -1, &cache->store_, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kSetupLookup, -1, &cache->setup_lookup_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kSetupStore, -1, &cache->setup_store_,
                            nullptr) == SQLITE_OK;
  }
  if (!ok) {
    *problem = cache->db_ != nullptr ? sqlite3_errmsg(cache->db_)
                                     : "cannot open the database";
    // Dropping cache here runs the destructor, which copes with whatever was not yet opened or
    // prepared: SQLite takes a null handle as nothing to do.
    return nullptr;
  }
  return cache;
}

Cache::~Cache() {
  sqlite3_finalize(lookup_);
  sqlite3_finalize(store_);
  sqlite3_finalize(setup_lookup_);
  sqlite3_finalize(setup_store_);
  // Last, since sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_close(db_);
}

void Cache::Fail() {
  PrintProblem("the cache " + path_ + " failed: " + sqlite3_errmsg(db_) +
               "; going on without it");
  failed_ = true;
}

bool Cache::WasClean(const FileStamp& stamp) {
  if (failed_ || fingerprint_.empty()) return false;
  BindStamp(lookup_, stamp, fingerprint_);
  sqlite3_bind_text(lookup_, 5, mode_.c_str(), -1, SQLITE_STATIC);
  const int step = sqlite3_step(lookup_);
  // SQLITE_DONE means no such clean verdict. Fail comes before the reset, while the connection's
  // message is still that of this step.
  if (step != SQLITE_ROW && step != SQLITE_DONE) Fail();
  sqlite3_reset(lookup_);
  sqlite3_clear_bindings(lookup_);
  return step == SQLITE_ROW;
}

void Cache::Remember(const FileStamp& stamp, const FileResult& result) {
  if (failed_ || fingerprint_.empty()) return;
  BindStamp(store_, stamp, fingerprint_);
  sqlite3_bind_text(store_, 5, OutcomeName(result.outcome), -1, SQLITE_STATIC);
  sqlite3_bind_int64(store_, 6, result.errors);
  sqlite3_bind_int64(store_, 7, result.warnings);
  sqlite3_bind_text(store_, 8, mode_.c_str(), -1, SQLITE_STATIC);
  if (sqlite3_step(store_) != SQLITE_DONE) Fail();
  sqlite3_reset(store_);
  sqlite3_clear_bindings(store_);
}

std::optional<CheckSetup> Cache::StoredSetup(const std::string& config,
                                             const std::string& options) {
  if (failed_) return std::nullopt;
  sqlite3_bind_blob(setup_lookup_, 1, config.data(),
                    static_cast<int>(config.size()), SQLITE_TRANSIENT);
  BindText(setup_lookup_, 2, options);
  std::optional<CheckSetup> setup;
  const int step = sqlite3_step(setup_lookup_);
  if (step == SQLITE_ROW) {
    // The column texts are copied here, as SQLite's own buffers end with the reset below.
    setup =
        CheckSetup{config, options, ColumnText(setup_lookup_, 0),
                   ColumnText(setup_lookup_, 1), ColumnText(setup_lookup_, 2)};
  } else if (step != SQLITE_DONE) {
    Fail();
  }
  sqlite3_reset(setup_lookup_);
  sqlite3_clear_bindings(setup_lookup_);
  return setup;
}

void Cache::RememberSetup(const CheckSetup& setup) {
  if (failed_) return;
  sqlite3_bind_blob(setup_store_, 1, setup.config.data(),
                    static_cast<int>(setup.config.size()), SQLITE_TRANSIENT);
  BindText(setup_store_, 2, setup.options);
  BindText(setup_store_, 3, setup.fingerprint);
  BindText(setup_store_, 4, setup.module_dirs);
  BindText(setup_store_, 5, setup.modules);
  if (sqlite3_step(setup_store_) != SQLITE_DONE) Fail();
  sqlite3_reset(setup_store_);
  sqlite3_clear_bindings(setup_store_);
}

}  // namespace quorvel_cli
