/*
 * Collects (path, report) rows in a temporary SQLite table and finds a path that two reports named
 * with one grouped query at the end. Open creates the table, begins a transaction and prepares the
 * insert that every Add reuses; Shared commits and then queries. The transaction is begun only in
 * Open, so Shared can succeed once per ledger: a second COMMIT would find none open.
 */
#include "cluster/shared_paths.h"

namespace quorvel_cli {

namespace {

// An empty name makes SQLite's private temporary database, a file that it
// removes on close. Its pages beyond the cache, and the sort of the paths,
// go to disk.
constexpr char kSetUp[] =
    "PRAGMA journal_mode=OFF;"
    "PRAGMA synchronous=OFF;"
    "PRAGMA temp_store=FILE;"
    "PRAGMA cache_size=-8192;"
    "CREATE TABLE paths (path BLOB NOT NULL, report INTEGER NOT NULL);"
    "BEGIN";

constexpr char kAdd[] = "INSERT INTO paths (path, report) VALUES (?1, ?2)";

// A path that one report names twice has equal min and max and is left out. Reports 2, 5 and 7
// naming the same path give 2 and 7. Of several shared paths, the lowest in byte order is
// returned.
constexpr char kShared[] =
    "SELECT path, min(report), max(report) FROM paths GROUP BY path"
    " HAVING min(report) < max(report) ORDER BY path LIMIT 1";

}  // namespace

std::unique_ptr<DiskPathLedger> DiskPathLedger::Open(std::string* problem) {
  std::unique_ptr<DiskPathLedger> ledger(new DiskPathLedger());
  const int opened = sqlite3_open_v2(
      "", &ledger->db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (opened != SQLITE_OK || ledger->db_ == nullptr ||
      sqlite3_exec(ledger->db_, kSetUp, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(ledger->db_, kAdd, -1, &ledger->add_, nullptr) !=
          SQLITE_OK) {
    // The message is read from the connection here, before returning destroys the ledger and
    // closes it.
    ledger->Fail(problem);
    return nullptr;
  }
  return ledger;
}

DiskPathLedger::~DiskPathLedger() {
  // The statement goes first, since sqlite3_close refuses to close a connection that still has
  // one. Both calls accept null, so a ledger that Open gave up halfway is destroyed the same way.
  sqlite3_finalize(add_);
  sqlite3_close(db_);
}

bool DiskPathLedger::Fail(std::string* problem) {
  *problem = std::string(
                 "cannot keep the list of the shards' files in a "
                 "temporary database: ") +
             (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  return false;
}

bool DiskPathLedger::Add(const std::string& path, size_t report,
                         std::string* problem) {
  // SQLITE_STATIC makes SQLite use the path's bytes without copying them; path outlives the step,
  // and the bindings are cleared before returning.
  sqlite3_bind_blob(add_, 1, path.data(), static_cast<int>(path.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(add_, 2, static_cast<sqlite3_int64>(report));
  const int step = sqlite3_step(add_);
  sqlite3_reset(add_);
  sqlite3_clear_bindings(add_);
  return step == SQLITE_DONE || Fail(problem);
}

bool DiskPathLedger::Shared(std::optional<SharedPath>* shared,
                            std::string* problem) {
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(problem);
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, kShared, -1, &raw, nullptr) != SQLITE_OK) {
    return Fail(problem);
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(
      raw, &sqlite3_finalize);
  const int step = sqlite3_step(query.get());
  shared->reset();
  if (step == SQLITE_ROW) {
    const void* bytes = sqlite3_column_blob(query.get(), 0);
    SharedPath found;
    // SQLite returns null for a blob of length zero, and the path then stays empty.
    if (bytes != nullptr) {
      found.path.assign(
          static_cast<const char*>(bytes),
          static_cast<size_t>(sqlite3_column_bytes(query.get(), 0)));
    }
    found.first_report =
        static_cast<size_t>(sqlite3_column_int64(query.get(), 1));
    found.second_report =
        static_cast<size_t>(sqlite3_column_int64(query.get(), 2));
    *shared = std::move(found);
    return true;
  }
  // Finishing without a row means that no path is shared: true, with *shared left empty.
  return step == SQLITE_DONE || Fail(problem);
}

}  // namespace quorvel_cli
