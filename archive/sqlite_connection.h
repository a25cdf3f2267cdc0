// SQLite, wrapped once: a connection and its prepared statements as RAII objects whose every value
// is bound, never pasted into SQL text. Failures throw ArchiveError with SQLite's message.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace archive::sqlite {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  // Parameters are numbered from 1; nullopt binds NULL.
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, const std::optional<std::int64_t>& value);

  // Steps once: true when a row is there to read.
  bool Step();
  // Steps to the end.
  void Run();
  void Reset();

  bool IsNull(int column) const;
  std::string Text(int column) const;  // text or blob bytes
  std::int64_t Int(int column) const;
  int ColumnCount() const { return sqlite3_column_count(stmt_.get()); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class Database {
 public:
  // Opens the file with a busy timeout, foreign keys on; without readOnly it is made when missing,
  // mode 0600. Nothing in the file changes until something is written.
  explicit Database(const std::string& path, bool readOnly = false);
  // A new file's page size, and WAL: for the archive's own file, once it is known to be one.
  void PrepareForWriting();
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // SQL without parameters, possibly several statements (schema changes).
  void Execute(const char* sql);
  Statement Prepare(std::string_view sql);
  sqlite3* Raw() const { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
  std::string path_;
};

}  // namespace archive::sqlite
