/*
 * Tells whether another writer has changed the archive, by one of two means that WatchChanges
 * picks from the location. The PostgreSQL watch listens on a connection of its own and offers its
 * socket to wait on. The SQLite watch has no socket; it compares a version number with the one it
 * remembered at the previous call.
 */
#include "archive/change_watch.h"

#include <sqlite3.h>

#include "archive/errors.h"
#include "archive/postgres_connection.h"
#include "archive/store.h"
#include "base/c_handle.h"

namespace archive {
namespace {

class PostgresWatch : public ChangeWatch {
 public:
  explicit PostgresWatch(const std::string& url) : db_(url, RedactLocation(url)) {
    db_.Execute("LISTEN fatura_archive");
  }
  int Socket() const override { return db_.Socket(); }
  bool Changed() override { return db_.TakeNotifications(); }

 private:
  postgres::Connection db_;
};

// PRAGMA data_version differs between two asks on one connection when another connection committed
// in between. Opened read-only and not immutable, so that it sees the writers.
class SqliteWatch : public ChangeWatch {
 public:
  explicit SqliteWatch(const std::string& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    // Taken over before the result is checked: a failed sqlite3_open_v2 usually still yields a
    // connection that must be closed.
    db_.reset(db);
    if (rc != SQLITE_OK) throw ArchiveError("SQLite: " + path + ": " + sqlite3_errstr(rc), true);
    sqlite3_busy_timeout(db_.get(), 2000);
    // The starting point for the first Changed call.
    version_ = Version();
  }
  int Socket() const override { return -1; }
  bool Changed() override {
    const long long now = Version();
    const bool changed = now != version_;
    version_ = now;
    return changed;
  }

 private:
  long long Version() {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), "PRAGMA data_version", -1, &raw, nullptr) != SQLITE_OK)
      throw ArchiveError(std::string("SQLite: ") + sqlite3_errmsg(db_.get()), true);
    // Finalizes the statement on return and on throw alike, after the column has been read.
    const base::CHandle<sqlite3_stmt, sqlite3_finalize> statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW)
      throw ArchiveError(std::string("SQLite: ") + sqlite3_errmsg(db_.get()), true);
    return sqlite3_column_int64(raw, 0);
  }

  base::CHandle<sqlite3, sqlite3_close_v2> db_;
  long long version_ = 0;
};

}  // namespace

std::unique_ptr<ChangeWatch> WatchChanges(const std::string& location) {
  if (IsPostgresLocation(location)) return std::make_unique<PostgresWatch>(location);
  return std::make_unique<SqliteWatch>(location);
}

}  // namespace archive
