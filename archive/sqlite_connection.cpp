#include "archive/sqlite_connection.h"

#include <cstring>

#include <cstdio>

#include <cctype>
#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "archive/errors.h"

namespace archive::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 10'000;

// Errors of the file rather than of a statement: nothing more can be stored or read there.
bool Unavailable(sqlite3* db) {
  switch (db ? sqlite3_extended_errcode(db) & 0xff : SQLITE_NOMEM) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw ArchiveError("SQLite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"), Unavailable(db));
}

}  // namespace

Database::Database(const std::string& path, bool readOnly) : path_(path) {
  if (!readOnly) {
    // Made readable by its owner alone before SQLite opens it: its -wal and -shm files take the same
    // mode. An existing file is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  // A reader of an archive no writer has open (no -wal beside it) opens it as immutable: nothing is
  // made beside it (-wal, -shm), so a copy on read-only media, a file of another user's or a folder
  // it may not write is read, and a reading command leaves the folder as it found it. With a writer at
  // work, the reader shares its -wal and -shm as any reader does.
  struct stat walStat {};
  const bool immutable = readOnly && ::stat((path + "-wal").c_str(), &walStat) != 0;
  std::string uri = "file:";
  for (const char c : path) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/-_.~", c);
    if (plain) {
      uri += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    }
  }
  if (immutable) uri += "?immutable=1";
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      uri.c_str(), &raw,
      (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
      nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) Fail(raw, "cannot open " + path);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // 32 MiB of pages kept: what a large archive's list and totals read again stays in memory.
  Execute("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA cache_size=-32768;");
}

void Database::PrepareForWriting() {
  // Pages of 16 KiB (taken only by a new file): an invoice of tens of kilobytes spans a few pages
  // instead of a dozen, which halves the cost of writing it. WAL lets readers go on while one writes.
  // Turning a new file to WAL takes it whole, and SQLite does not wait for that: another writer making
  // the same new archive at the same moment is waited for here, as the busy timeout waits elsewhere.
  for (int waited = 0;; waited += 20) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), "PRAGMA page_size=16384; PRAGMA journal_mode=WAL;", nullptr,
                                nullptr, &message);
    sqlite3_free(message);
    // The log copied back into the file each 64 MiB written, not each 16 (of 16 KiB pages): a long
    // intake writes the pages it keeps changing (the indexes') back a quarter as often.
    if (rc == SQLITE_OK) return Execute("PRAGMA wal_autocheckpoint=4096;");
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) break;
    if (waited >= kBusyTimeoutMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Execute("PRAGMA page_size=16384; PRAGMA journal_mode=WAL;");  // fails as it is: said with its reason
}

void Database::Execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : "failed";
    sqlite3_free(message);
    throw ArchiveError("SQLite: " + path_ + ": " + text, Unavailable(db_.get()));
  }
}

Statement Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    Fail(db_.get(), "cannot prepare a statement");
  return Statement(db_.get(), stmt);
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    Fail(db_, "cannot bind a value");
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  if (sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    Fail(db_, "cannot bind a value");
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

Statement& Statement::Bind(int index, const std::optional<std::int64_t>& value) {
  if (value) return Bind(index, *value);
  sqlite3_bind_null(stmt_.get(), index);
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "a statement failed");
}

void Statement::Run() {
  while (Step()) {
  }
}

void Statement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

std::string Statement::Text(int column) const {
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

}  // namespace archive::sqlite
