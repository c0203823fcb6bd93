/*
 * Stores verdicts and checker set-ups in an SQLite database, brings one of layout 0 up to date,
 * and reads such databases of shards row by row. Cache::Open prepares the connection, has Upgrade
 * settle the layout, then prepares the statements that the other methods reuse. A run asks
 * CleanSince and calls Remember, where a database failure sets failed_ and turns the cache off;
 * BeginStore, StoreVerdict, StoreSetup and CommitStore instead write as one transaction and hand
 * the failure to the caller. ShardCacheReader opens a file read-only, compares its schema with the
 * one this program writes, and checks each row before giving it out.
 */
#include "cache/cache.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "cache/cache_files.h"
#include "cache/digest.h"
#include "messages.h"
#include "platform/host.h"
#include "quorvel.h"

namespace quorvel_cli {

namespace {

// Locked by another run for longer than this: go on without the cache.
constexpr int kBusyTimeoutMs = 3000;

// The layout this program writes, as PRAGMA user_version holds it. Layout
// 0 had no digest, date, module versions nor problems in its verdicts; a
// later one is refused.
constexpr int kSchemaVersion = 2;

// One verdict per file and test mode. The table "checked" of earlier
// versions held one per file, whatever the mode, and is dropped. The
// columns after warnings are those of layout 2, added to a verdicts table
// of layout 0 by kUpgradeVerdicts (so in the same order).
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
    " digest TEXT NOT NULL DEFAULT '',"
    " checked_at INTEGER NOT NULL DEFAULT 0,"
    " module_versions TEXT NOT NULL DEFAULT '',"
    " problems TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (path, mode));"
    "CREATE TABLE IF NOT EXISTS setups ("
    " config BLOB NOT NULL,"
    " options TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " module_dirs TEXT NOT NULL,"
    " modules TEXT NOT NULL,"
    " PRIMARY KEY (config, options));"
    "CREATE TABLE IF NOT EXISTS shard_keys ("
    " path BLOB NOT NULL PRIMARY KEY,"
    " shard_key BLOB NOT NULL)";

// SQLite adds a NOT NULL column only with a default that is not null, and the rows already there
// take it: digest '' and checked_at 0, which mark a verdict without digest or date.
constexpr char kUpgradeVerdicts[] =
    "ALTER TABLE verdicts ADD COLUMN digest TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE verdicts ADD COLUMN checked_at INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE verdicts ADD COLUMN module_versions TEXT NOT NULL"
    " DEFAULT '';"
    "ALTER TABLE verdicts ADD COLUMN problems TEXT NOT NULL DEFAULT ''";

// A clean full test also answers for a quick one. Of two clean verdicts
// of one state any will do (sorting them by date costs a tenth of a fully
// cached run).
constexpr char kLookup[] =
    "SELECT digest, checked_at FROM verdicts WHERE path = ?1 AND size = ?2"
    " AND mtime_ns = ?3 AND fingerprint = ?4 AND outcome = 'clean'"
    " AND (mode = 'full' OR mode = ?5) AND checked_at > ?6";

// BindStamp fills ?1 to ?4 here as in kLookup. Remember and StoreVerdict both bind these twelve by
// number, so a new column needs a change in each.
constexpr char kStore[] =
    "INSERT OR REPLACE INTO verdicts"
    " (path, size, mtime_ns, fingerprint, outcome, errors, warnings, mode,"
    " digest, checked_at, module_versions, problems)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

constexpr char kSetupLookup[] =
    "SELECT fingerprint, module_dirs, modules FROM setups"
    " WHERE config = ?1 AND options = ?2";

constexpr char kSetupStore[] =
    "INSERT OR REPLACE INTO setups"
    " (config, options, fingerprint, module_dirs, modules)"
    " VALUES (?1, ?2, ?3, ?4, ?5)";

constexpr char kShardKeyStore[] =
    "INSERT OR REPLACE INTO shard_keys (path, shard_key) VALUES (?1, ?2)";

// What a shard's cache is read with: fixed statements only.
constexpr char kReadVerdicts[] =
    "SELECT v.path, v.mode, v.size, v.mtime_ns, v.fingerprint, v.outcome,"
    " v.errors, v.warnings, k.shard_key, v.digest, v.checked_at,"
    " v.module_versions, v.problems"
    " FROM verdicts AS v LEFT JOIN shard_keys AS k ON k.path = v.path"
    " ORDER BY v.path, v.mode";
constexpr char kReadSetups[] =
    "SELECT config, options, fingerprint, module_dirs, modules FROM setups";
constexpr char kReadObjects[] =
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'"
    " ORDER BY type, name";
// Quoted because NOTNULL is an operator in SQLite's grammar. ORDER BY cid gives the columns in
// table order, which the outline comparison depends on.
constexpr char kReadColumns[] =
    "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)"
    " ORDER BY cid";

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Null when the SQL cannot be prepared, for instance when the file is not a database; the reason
// then stays with the connection for sqlite3_errmsg.
Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  return Statement(raw);
}

// A column's bytes, text or blob alike.
std::string ColumnBytes(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  return bytes == nullptr
             ? std::string()
             : std::string(static_cast<const char*>(bytes),
                           static_cast<size_t>(
                               sqlite3_column_bytes(statement, column)));
}

int SchemaVersion(sqlite3* db) {
  const Statement version = Prepare(db, "PRAGMA user_version");
  if (version == nullptr || sqlite3_step(version.get()) != SQLITE_ROW)
    return -1;
  return sqlite3_column_int(version.get(), 0);
}

// The layout's number, then every table, index, view and trigger of a
// database with, for a table, its columns (name, type, NOT NULL, place in
// the key): what the schema says, read without running any of it.
std::string SchemaOutline(sqlite3* db) {
  std::string outline = "layout " + std::to_string(SchemaVersion(db)) + "\n";
  const Statement objects = Prepare(db, kReadObjects);
  const Statement columns = Prepare(db, kReadColumns);
  if (objects == nullptr || columns == nullptr) return std::string();
  while (sqlite3_step(objects.get()) == SQLITE_ROW) {
    const std::string type = ColumnBytes(objects.get(), 0);
    const std::string name = ColumnBytes(objects.get(), 1);
    outline += type + " " + name + "\n";
    if (type != "table") continue;
    sqlite3_bind_text(columns.get(), 1, name.data(),
                      static_cast<int>(name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      // For the table setups this gives lines such as "  config BLOB 1 1", "  options TEXT 1 2"
      // and "  fingerprint TEXT 1 0": NOT NULL, then the place in the key, 0 for none. Defaults
      // are not listed.
      outline += "  " + ColumnBytes(columns.get(), 0) + " " +
                 ColumnBytes(columns.get(), 1) + " " +
                 std::to_string(sqlite3_column_int(columns.get(), 2)) + " " +
                 std::to_string(sqlite3_column_int(columns.get(), 3)) + "\n";
    }
    // Must come before the next bind: SQLite refuses to bind a statement that has been stepped and
    // not reset.
    sqlite3_reset(columns.get());
  }
  return outline;
}

// The outline of the schema this program writes.
const std::string& OwnSchemaOutline() {
  // Built once from kSchema in a database in memory and kept for the process, so the comparison
  // follows kSchema by itself. A cache upgraded from layout 0 has the same outline, because its
  // columns were added in the same order.
  static const std::string outline = [] {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(":memory:", &raw,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const Database db(raw);
    sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr);
    sqlite3_exec(
        db.get(),
        ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(),
        nullptr, nullptr, nullptr);
    return SchemaOutline(db.get());
  }();
  return outline;
}

bool IsInteger(sqlite3_stmt* statement, int column) {
  return sqlite3_column_type(statement, column) == SQLITE_INTEGER;
}

bool IsBytes(sqlite3_stmt* statement, int column) {
  const int type = sqlite3_column_type(statement, column);
  return type == SQLITE_TEXT || type == SQLITE_BLOB;
}

// The outcomes that a run stores.
bool IsStoredOutcome(const std::string& name) {
  for (const Outcome outcome :
       {Outcome::kClean, Outcome::kWarnings, Outcome::kErrors}) {
    if (name == OutcomeName(outcome)) return true;
  }
  return false;
}

// Types are tested value by value because SQLite lets a column hold a value of another type than
// declared. The column numbers are those of kReadVerdicts. When this returns false, row may be
// partly filled and must not be used.
bool ReadVerdict(sqlite3_stmt* statement, VerdictRow* row) {
  for (const int column : {0, 1, 4, 5}) {
    if (!IsBytes(statement, column)) return false;
  }
  for (const int column : {2, 3, 6, 7}) {
    if (!IsInteger(statement, column)) return false;
  }
  // The key comes from a LEFT JOIN and is NULL for a path without a row in shard_keys; ColumnBytes
  // turns that into an empty shard_key.
  const int key_type = sqlite3_column_type(statement, 8);
  if (key_type != SQLITE_NULL && !IsBytes(statement, 8)) return false;
  for (const int column : {9, 11, 12}) {
    if (!IsBytes(statement, column)) return false;
  }
  if (!IsInteger(statement, 10)) return false;
  row->digest = ColumnBytes(statement, 9);
  row->checked_at = sqlite3_column_int64(statement, 10);
  row->module_versions = ColumnBytes(statement, 11);
  row->problems = ColumnBytes(statement, 12);
  if (!row->digest.empty() && !IsDigestText(row->digest)) return false;
  row->path = ColumnBytes(statement, 0);
  row->mode = ColumnBytes(statement, 1);
  row->size = sqlite3_column_int64(statement, 2);
  row->mtime_ns = sqlite3_column_int64(statement, 3);
  row->fingerprint = ColumnBytes(statement, 4);
  row->outcome = ColumnBytes(statement, 5);
  row->errors = sqlite3_column_int64(statement, 6);
  row->warnings = sqlite3_column_int64(statement, 7);
  row->shard_key = ColumnBytes(statement, 8);
  // Errors and warnings must fit an unsigned 32-bit number: 4294967295 passes, 4294967296 and -1
  // do not.
  const auto count = [](int64_t value) {
    return value >= 0 && value <= int64_t{UINT32_MAX};
  };
  return (row->mode == "quick" || row->mode == "full") && row->size >= 0 &&
         IsStoredOutcome(row->outcome) && count(row->errors) &&
         count(row->warnings) && !row->path.empty() && row->checked_at >= 0;
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(),
                    static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void BindSetup(sqlite3_stmt* statement, const CheckSetup& setup) {
  sqlite3_bind_blob(statement, 1, setup.config.data(),
                    static_cast<int>(setup.config.size()), SQLITE_TRANSIENT);
  BindText(statement, 2, setup.options);
  BindText(statement, 3, setup.fingerprint);
  BindText(statement, 4, setup.module_dirs);
  BindText(statement, 5, setup.modules);
}

// The problem lines of a verdict, one a line: the errors and warnings the
// modules reported, then the program's own message.
std::string ProblemsText(const FileResult& result) {
  std::string text;
  for (const ReportLine& line : result.lines) {
    // Lines of other kinds are dropped. An error, a warning and a message give three lines, each
    // ended by a newline; a result without them gives an empty text.
    if (line.kind == QV_FORMAT_FILE_ERROR ||
        line.kind == QV_FORMAT_FILE_WARNING) {
      text += line.text + "\n";
    }
  }
  if (!result.message.empty()) text += result.message + "\n";
  return text;
}

void BindStamp(sqlite3_stmt* statement, const FileStamp& stamp,
               const std::string& fingerprint) {
  // The path goes in as a blob, as in StoreVerdict, since SQLite holds a blob and a text of the
  // same bytes to be different; a path bound as text would match no row stored this way.
  sqlite3_bind_blob(statement, 1, stamp.key.data(),
                    static_cast<int>(stamp.key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 2, stamp.size);
  sqlite3_bind_int64(statement, 3, stamp.mtime_ns);
  sqlite3_bind_text(statement, 4, fingerprint.c_str(), -1, SQLITE_TRANSIENT);
}

}  // namespace

// Leaves out checked_at, module_versions, problems and shard_key: two verdicts that differ only in
// when or with which module versions they were made count as equal.
bool VerdictRow::operator==(const VerdictRow& other) const {
  return path == other.path && mode == other.mode && size == other.size &&
         mtime_ns == other.mtime_ns && fingerprint == other.fingerprint &&
         outcome == other.outcome && errors == other.errors &&
         warnings == other.warnings && digest == other.digest;
}

std::unique_ptr<ShardCacheReader> ShardCacheReader::Open(
    const std::string& path, const std::string& layout_of,
    size_t page_cache_kib, std::string* problem) {
  std::unique_ptr<ShardCacheReader> reader(new ShardCacheReader(path));
  const int opened =
      sqlite3_open_v2(path.c_str(), &reader->db_,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3* db = reader->db_;
  // Reads the connection's message, so it must run while reader still owns db, and before another
  // call on db replaces it.
  const auto failure = [&](const std::string& what) {
    *problem =
        what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    return nullptr;
  };
  if (opened != SQLITE_OK)
    return failure("cannot open the shard cache " + path);
  // Nothing the file says is run: no function of its schema, no write.
  const std::string settings =
      "PRAGMA trusted_schema=OFF; PRAGMA query_only=ON; PRAGMA cache_size=-" +
      std::to_string(page_cache_kib);
  // A negative cache_size counts KiB instead of pages, so a page_cache_kib of 2000 gives
  // cache_size=-2000, about 2 MB.
  if (sqlite3_exec(db, settings.c_str(), nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return failure("cannot read the shard cache " + path);
  }
  const std::string outline = SchemaOutline(db);
  if (outline.empty()) {
    *problem = path + " is not a cache of quorvel (it holds no tables)";
    return nullptr;
  }
  // A file of layout 0 is refused as well: the reader cannot upgrade it, being read-only, and its
  // first line already differs, "layout 0" against "layout 2".
  if (outline != OwnSchemaOutline()) {
    *problem = path + " is not a cache of the layout of " + layout_of +
               " (not a cache of quorvel, or one of another version)";
    return nullptr;
  }
  const Statement setups = Prepare(db, kReadSetups);
  if (sqlite3_prepare_v2(db, kReadVerdicts, -1, &reader->verdicts_, nullptr) !=
          SQLITE_OK ||
      setups == nullptr) {
    return failure("cannot read the shard cache " + path);
  }
  int step;
  // The set-ups are read whole here, while the verdicts are left to Next, one at a time. Any end
  // other than SQLITE_DONE is a failure, told apart after the loop.
  while ((step = sqlite3_step(setups.get())) == SQLITE_ROW) {
    for (int column = 0; column < 5; ++column) {
      if (!IsBytes(setups.get(), column)) {
        *problem = path + ": a set-up that quorvel does not write";
        return nullptr;
      }
    }
    reader->setups_.push_back(
        {ColumnBytes(setups.get(), 0), ColumnBytes(setups.get(), 1),
         ColumnBytes(setups.get(), 2), ColumnBytes(setups.get(), 3),
         ColumnBytes(setups.get(), 4)});
  }
  if (step != SQLITE_DONE)
    return failure("cannot read the shard cache " + path);
  return reader;
}

ShardCacheReader::~ShardCacheReader() {
  sqlite3_finalize(verdicts_);
  sqlite3_close(db_);
}

// False means either the end or a failure, and only a failure writes *problem. A caller must
// therefore clear *problem before the first call and look at it after the last, as
// ReadCacheContents does. Rows come sorted by path, and for one path full before quick.
bool ShardCacheReader::Next(VerdictRow* row, std::string* problem) {
  const int step = sqlite3_step(verdicts_);
  if (step == SQLITE_DONE) return false;
  if (step != SQLITE_ROW) {
    *problem =
        "cannot read the shard cache " + path_ + ": " + sqlite3_errmsg(db_);
    return false;
  }
  if (!ReadVerdict(verdicts_, row)) {
    *problem = path_ + ": a verdict that quorvel does not write (" +
               ColumnBytes(verdicts_, 0).substr(0, 200) + ")";
    return false;
  }
  return true;
}

// After this, Next starts again from the first verdict; the set-ups already read are kept.
void ShardCacheReader::Rewind() { sqlite3_reset(verdicts_); }

bool ReadCacheContents(const std::string& path, const std::string& layout_of,
                       CacheContents* contents, std::string* problem) {
  // SQLite's own default page cache: one database at a time.
  constexpr size_t kPageCacheKib = 2000;
  const std::unique_ptr<ShardCacheReader> reader =
      ShardCacheReader::Open(path, layout_of, kPageCacheKib, problem);
  if (reader == nullptr) return false;
  VerdictRow row;
  problem->clear();
  while (reader->Next(&row, problem)) contents->verdicts.push_back(row);
  // Verdicts read before the failure stay in contents, so a caller must not use it after false.
  if (!problem->empty()) return false;
  contents->setups = reader->setups();
  return true;
}

std::unique_ptr<Cache> Cache::Open(const std::string& path, bool full_test,
                                   std::string* problem) {
  std::unique_ptr<Cache> cache(new Cache(path, full_test ? "full" : "quick"));
  if (!CreateCacheFolder(path, problem)) return nullptr;
  // Created for its owner alone: it names every file checked. SQLite gives
  // its journal files the database's permissions.
  host::CreateOwnFile(path);
  const int opened = sqlite3_open_v2(
      path.c_str(), &cache->db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  bool ok = opened == SQLITE_OK && cache->db_ != nullptr;
  if (ok) {
    // Comes before the statements that may need a lock. In WAL mode readers and a writer do not
    // block each other, and with synchronous=NORMAL a power cut may lose the last commits without
    // damaging the file, which costs a cache only some repeated tests.
    sqlite3_busy_timeout(cache->db_, kBusyTimeoutMs);
    ok = sqlite3_exec(cache->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr,
                      nullptr) == SQLITE_OK &&
         sqlite3_exec(cache->db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                      nullptr) == SQLITE_OK &&
         cache->Upgrade(problem) &&
         sqlite3_prepare_v2(cache->db_, kLookup, -1, &cache->lookup_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kStore, -1, &cache->store_, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kSetupLookup, -1, &cache->setup_lookup_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kSetupStore, -1, &cache->setup_store_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(cache->db_, kShardKeyStore, -1,
                            &cache->shard_key_store_, nullptr) == SQLITE_OK;
  }
  if (!ok) {
    // Upgrade may have written a fuller reason already, which is kept. The caller must pass
    // *problem empty, or its old text would be reported instead of SQLite's.
    if (problem->empty()) {
      *problem = cache->db_ != nullptr ? sqlite3_errmsg(cache->db_)
                                       : "cannot open the database";
    }
    return nullptr;
  }
  return cache;
}

bool Cache::Upgrade(std::string* problem) {
  const int version = SchemaVersion(db_);
  // Tested before kSchema runs, so the tables of a later layout are left as they are.
  if (version > kSchemaVersion) {
    *problem = "it was written by a later version of quorvel (cache layout " +
               std::to_string(version) + ", this version knows layouts up to " +
               std::to_string(kSchemaVersion) +
               "): use that version, or another cache file";
    return false;
  }
  // On a new database this creates the tables of layout 2. On one of layout 0 it leaves verdicts
  // as it is, since the table exists, and adds shard_keys and, where missing, setups.
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  if (version == kSchemaVersion) return true;
  // A cache of layout 0 keeps its verdicts, with no digest nor date: they
  // serve as before, and --verify tests such a file again.
  bool has_digest = false;
  {
    const Statement columns = Prepare(db_, kReadColumns);
    if (columns == nullptr) return false;
    BindText(columns.get(), 1, "verdicts");
    while (sqlite3_step(columns.get()) == SQLITE_ROW) {
      if (ColumnBytes(columns.get(), 0) == "digest") has_digest = true;
    }
  }
  // A new database already has the digest column and only gets its number set. The version is set
  // in the same transaction as the columns, so a run broken off midway leaves layout 0 whole, to
  // be upgraded next time.
  const std::string upgrade =
      std::string("BEGIN IMMEDIATE;") + (has_digest ? "" : kUpgradeVerdicts) +
      (has_digest ? "" : ";") +
      "PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT";
  if (sqlite3_exec(db_, upgrade.c_str(), nullptr, nullptr, nullptr) ==
      SQLITE_OK) {
    return true;
  }
  *problem = std::string("cannot upgrade it to the layout of this version: ") +
             sqlite3_errmsg(db_);
  // sqlite3_exec stops at the first error and would leave the transaction open. The message is
  // taken first because the rollback replaces it.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

Cache::~Cache() {
  sqlite3_finalize(lookup_);
  sqlite3_finalize(store_);
  sqlite3_finalize(setup_lookup_);
  sqlite3_finalize(setup_store_);
  sqlite3_finalize(shard_key_store_);
  sqlite3_close(db_);
}

// Each caller tests failed_ before touching the database, so the failure is reported once.
void Cache::Fail() {
  PrintProblem("the cache " + path_ + " failed: " + sqlite3_errmsg(db_) +
               "; going on without it");
  failed_ = true;
}

std::optional<CleanVerdict> Cache::CleanSince(const FileStamp& stamp,
                                              int64_t checked_since) {
  if (failed_ || fingerprint_.empty()) return std::nullopt;
  BindStamp(lookup_, stamp, fingerprint_);
  sqlite3_bind_text(lookup_, 5, mode_.c_str(), -1, SQLITE_STATIC);
  // kLookup compares with >, so a verdict checked exactly at checked_since does not count. Rows
  // from layout 0 have checked_at 0 and are found only when checked_since is negative.
  sqlite3_bind_int64(lookup_, 6, checked_since);
  std::optional<CleanVerdict> verdict;
  const int step = sqlite3_step(lookup_);
  if (step == SQLITE_ROW) {
    verdict =
        CleanVerdict{ColumnBytes(lookup_, 0), sqlite3_column_int64(lookup_, 1)};
  } else if (step != SQLITE_DONE) {
    Fail();
  }
  sqlite3_reset(lookup_);
  sqlite3_clear_bindings(lookup_);
  return verdict;
}

// One transaction around many look-ups spares SQLite taking and releasing its lock for each. BEGIN
// alone takes no lock; the first look-up fixes the snapshot, and verdicts other runs commit later
// are not seen until this object ends. cache_ is set only once BEGIN has worked, as the destructor
// must not end a transaction that is not its own.
Cache::Reading::Reading(Cache* cache) {
  if (cache != nullptr && !cache->failed_ &&
      sqlite3_exec(cache->db_, "BEGIN", nullptr, nullptr, nullptr) ==
          SQLITE_OK) {
    cache_ = cache;
  }
}

Cache::Reading::~Reading() {
  // A read transaction has nothing to keep: its end only lets go of the
  // snapshot (a failed look-up may have ended it already).
  if (cache_ != nullptr && sqlite3_get_autocommit(cache_->db_) == 0)
    sqlite3_exec(cache_->db_, "COMMIT", nullptr, nullptr, nullptr);
}

void Cache::Remember(const FileStamp& stamp, const FileResult& result) {
  if (failed_ || fingerprint_.empty()) return;
  BindStamp(store_, stamp, fingerprint_);
  sqlite3_bind_text(store_, 5, OutcomeName(result.outcome), -1, SQLITE_STATIC);
  sqlite3_bind_int64(store_, 6, result.errors);
  sqlite3_bind_int64(store_, 7, result.warnings);
  sqlite3_bind_text(store_, 8, mode_.c_str(), -1, SQLITE_STATIC);
  BindText(store_, 9, stamp.digest);
  sqlite3_bind_int64(store_, 10, static_cast<int64_t>(std::time(nullptr)));
  BindText(store_, 11, module_versions_);
  BindText(store_, 12, ProblemsText(result));
  if (sqlite3_step(store_) != SQLITE_DONE) Fail();
  sqlite3_reset(store_);
  sqlite3_clear_bindings(store_);
  // The shard key goes into a table of its own, keyed by path alone, as it does not depend on the
  // mode: a quick and a full verdict share one row.
  if (failed_ || !store_shard_keys_ || stamp.shard_key.empty()) return;
  sqlite3_bind_blob(shard_key_store_, 1, stamp.key.data(),
                    static_cast<int>(stamp.key.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(shard_key_store_, 2, stamp.shard_key.data(),
                    static_cast<int>(stamp.shard_key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(shard_key_store_) != SQLITE_DONE) Fail();
  sqlite3_reset(shard_key_store_);
  sqlite3_clear_bindings(shard_key_store_);
}

// IMMEDIATE takes the write lock at once, so a run that holds it is met here, after waiting up to
// 3 seconds, and not halfway through the rows. Transactions do not nest, so no Reading may be
// open. Once a store method has returned false the transaction is already rolled back, and storing
// must start over from here.
bool Cache::BeginStore(std::string* problem) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return StoreFailed(problem);
  }
  return true;
}

// Stores the row with its own mode, fingerprint and date, where Remember takes the cache's and the
// present time. It shares store_ with Remember, so the bindings are cleared after either. The
// row's shard_key is not stored.
bool Cache::StoreVerdict(const VerdictRow& row, std::string* problem) {
  sqlite3_bind_blob(store_, 1, row.path.data(),
                    static_cast<int>(row.path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(store_, 2, row.size);
  sqlite3_bind_int64(store_, 3, row.mtime_ns);
  BindText(store_, 4, row.fingerprint);
  BindText(store_, 5, row.outcome);
  sqlite3_bind_int64(store_, 6, row.errors);
  sqlite3_bind_int64(store_, 7, row.warnings);
  BindText(store_, 8, row.mode);
  BindText(store_, 9, row.digest);
  sqlite3_bind_int64(store_, 10, row.checked_at);
  BindText(store_, 11, row.module_versions);
  BindText(store_, 12, row.problems);
  const int step = sqlite3_step(store_);
  sqlite3_reset(store_);
  sqlite3_clear_bindings(store_);
  return step == SQLITE_DONE || StoreFailed(problem);
}

bool Cache::StoreSetup(const CheckSetup& setup, std::string* problem) {
  BindSetup(setup_store_, setup);
  const int step = sqlite3_step(setup_store_);
  sqlite3_reset(setup_store_);
  sqlite3_clear_bindings(setup_store_);
  return step == SQLITE_DONE || StoreFailed(problem);
}

// A COMMIT that fails, for instance because the database is busy, can leave the transaction open;
// StoreFailed then rolls it back.
bool Cache::CommitStore(std::string* problem) {
  return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ||
         StoreFailed(problem);
}

void Cache::AbandonStore() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Cache::StoreFailed(std::string* problem) {
  *problem = std::string("cannot store into the cache ") + path_ + ": " +
             sqlite3_errmsg(db_);
  // Only after the message has been taken, since the rollback replaces it. Returning false lets
  // callers end with "|| StoreFailed(problem)".
  AbandonStore();
  return false;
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
    setup = CheckSetup{config, options, ColumnBytes(setup_lookup_, 0),
                       ColumnBytes(setup_lookup_, 1),
                       ColumnBytes(setup_lookup_, 2)};
  } else if (step != SQLITE_DONE) {
    Fail();
  }
  sqlite3_reset(setup_lookup_);
  sqlite3_clear_bindings(setup_lookup_);
  return setup;
}

void Cache::RememberSetup(const CheckSetup& setup) {
  // Unlike Remember this needs no fingerprint from the cache, as the set-up carries its own.
  if (failed_) return;
  BindSetup(setup_store_, setup);
  if (sqlite3_step(setup_store_) != SQLITE_DONE) Fail();
  sqlite3_reset(setup_store_);
  sqlite3_clear_bindings(setup_store_);
}

}  // namespace quorvel_cli
