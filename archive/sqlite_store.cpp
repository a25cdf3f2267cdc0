// The archive in an SQLite file: WAL, one write transaction per stored invoice, FTS5 over the
// folded search text.
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "archive/sql_engine.h"
#include "archive/sqlite.h"
#include "archive/store_engines.h"

namespace archive {
namespace {

// Each step takes the schema from the version before it to the version after it.
constexpr const char* kMigrations[] = {
    // 0 -> 1
    R"sql(
CREATE TABLE invoices (
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  invoice_id TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  uuid TEXT NOT NULL,
  issue_date TEXT NOT NULL,
  supplier_name TEXT NOT NULL,
  supplier_tax_number TEXT NOT NULL,
  customer_name TEXT NOT NULL,
  customer_tax_number TEXT NOT NULL,
  payable TEXT NOT NULL,
  payable_scaled INTEGER,
  currency TEXT NOT NULL,
  signature TEXT NOT NULL,
  search_text TEXT NOT NULL,
  fetched_at TEXT NOT NULL,
  UNIQUE (account, number)
);
-- The documents apart from the fields searched, so that a search never reads past a document.
CREATE TABLE invoice_documents (
  invoice_id INTEGER PRIMARY KEY REFERENCES invoices (id),
  document BLOB NOT NULL
);
-- Newest first within an account, as every search lists them.
CREATE INDEX invoices_by_date ON invoices (account, issue_date DESC, number DESC);
CREATE INDEX invoices_by_amount ON invoices (account, payable_scaled);
CREATE TABLE invoice_history (
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  document BLOB NOT NULL,
  sha256 TEXT NOT NULL,
  fetched_at TEXT NOT NULL,
  replaced_at TEXT NOT NULL,
  UNIQUE (account, number, sha256)
);
CREATE VIRTUAL TABLE invoices_fts USING fts5(search_text, content='invoices', content_rowid='id',
                                             tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER invoices_fts_insert AFTER INSERT ON invoices BEGIN
  INSERT INTO invoices_fts (rowid, search_text) VALUES (new.id, new.search_text);
END;
CREATE TRIGGER invoices_fts_delete AFTER DELETE ON invoices BEGIN
  INSERT INTO invoices_fts (invoices_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
END;
CREATE TRIGGER invoices_fts_update AFTER UPDATE ON invoices BEGIN
  INSERT INTO invoices_fts (invoices_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
  INSERT INTO invoices_fts (rowid, search_text) VALUES (new.id, new.search_text);
END;
)sql",
    // 1 -> 2: each document's check and its figures for exports, made when it is stored; NULL until
    // an existing one is checked
    R"sql(
ALTER TABLE invoices ADD COLUMN validity TEXT;
ALTER TABLE invoices ADD COLUMN findings TEXT;
ALTER TABLE invoices ADD COLUMN figures TEXT;
ALTER TABLE invoices ADD COLUMN vat_scaled BIGINT;
CREATE INDEX invoices_by_validity ON invoices (validity);
)sql",
};
// Ties the number of migrations to kSchemaVersion at compile time: a script added at the end of
// the list does not build until the version is raised by one as well.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

// The entries are matched by position, so their order has to stay as it is. The invoice INSERT and
// UPDATE number their first sixteen values alike, while the UPDATE finds its row by ?18 and does
// not use ?17. The INSERT returns an id only when it added a row: no row back means the account
// already holds that number. The history statement copies the stored document, so it has to run
// before the UPDATEs overwrite it, and a document with a hash already in the history is not added
// twice.
constexpr EngineSql kSql{
    kMigrations,
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'fatura_schema'",
    "SELECT count(*) FROM sqlite_master WHERE type = 'table'",
    nullptr,  // BEGIN IMMEDIATE holds the write lock already
    "BEGIN IMMEDIATE",
    "INSERT INTO invoices (account, number, invoice_id, sha256, uuid, issue_date, supplier_name, "
    "supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled, currency, signature, "
    "search_text, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
    "ON CONFLICT (account, number) DO NOTHING RETURNING id",
    "INSERT INTO invoice_documents (invoice_id, document) VALUES (?1, ?2)",
    // Inside BEGIN IMMEDIATE no other writer runs, so a plain read keeps the row as it is.
    "SELECT id, sha256 FROM invoices WHERE account = ?1 AND number = ?2",
    "INSERT INTO invoice_history (account, number, document, sha256, fetched_at, replaced_at) "
    "SELECT i.account, i.number, d.document, i.sha256, i.fetched_at, ?2 FROM invoices i "
    "JOIN invoice_documents d ON d.invoice_id = i.id WHERE i.id = ?1 "
    "ON CONFLICT (account, number, sha256) DO NOTHING",
    "UPDATE invoices SET account = ?1, number = ?2, invoice_id = ?3, sha256 = ?4, uuid = ?5, issue_date = "
    "?6, "
    "supplier_name = ?7, supplier_tax_number = ?8, customer_name = ?9, customer_tax_number = ?10, "
    "payable = ?11, payable_scaled = ?12, currency = ?13, signature = ?14, search_text = ?15, "
    "fetched_at = ?16 WHERE id = ?18",
    "UPDATE invoice_documents SET document = ?2 WHERE invoice_id = ?1",
    "SELECT d.document, i.sha256 FROM invoices i JOIN invoice_documents d ON d.invoice_id = i.id "
    "WHERE i.account = ?1 AND i.number = ?2",
};

// Supplies the SQLite side of SqlEngine: the statements in kSql, one connection, and the full-text
// conditions. Prepared statements belong to the connection they were made on, so the cache lives
// here beside it.
class SqliteEngine : public SqlEngine {
 public:
  SqliteEngine(const std::string& path, Access access) : path_(path), db_(path, access == Access::ReadOnly) {}

  std::string Name() const override { return std::string("SQLite ") + sqlite3_libversion(); }
  const std::string& Location() const override { return path_; }
  const EngineSql& Sql() const override { return kSql; }

  // Binds the values, steps the statement to its end and copies each row out before returning, so
  // the result does not depend on the statement afterwards. With cache set, the statement is kept
  // under its exact SQL text, otherwise it lives for this call only. The last argument is ignored
  // here.
  SqlRows Run(const std::string& sql, const std::vector<SqlValue>& values, bool cache, bool) override {
    // Declared before the reset guard and so destroyed after it: the guard still has a live
    // statement to reset when the function leaves.
    std::optional<sqlite::Statement> once;
    sqlite::Statement* s = nullptr;
    if (cache) {
      // A new key starts with a null slot. Should Prepare throw, the slot stays null and the next
      // call with this SQL prepares again.
      auto& slot = cached_[sql];
      if (!slot) slot = std::make_unique<sqlite::Statement>(db_.Prepare(sql));
      s = slot.get();
    } else {
      s = &once.emplace(db_.Prepare(sql));
    }
    // Reset however this ends: a statement left stepping would keep its read snapshot open, and the
    // connection would miss what others write and fail to begin a write of its own.
    struct ResetAfter {
      sqlite::Statement* s;
      ~ResetAfter() { s->Reset(); }
    } reset{s};
    // SQLite refuses an index above the highest placeholder in the statement, so surplus values
    // are left out. Eighteen values given to the invoice INSERT, which ends at ?16, bind only the
    // first sixteen.
    const std::size_t bound = std::min(values.size(), HighestPlaceholder(sql));
    for (std::size_t i = 0; i < bound; ++i) {
      // SQLite counts placeholders from 1, the vector from 0: values[0] goes to ?1.
      const int index = static_cast<int>(i + 1);
      const SqlValue& v = values[i];
      switch (v.kind) {
        case SqlValue::Kind::Null:
          // An empty optional stands for NULL; its integer type only picks the overload.
          s->Bind(index, std::optional<std::int64_t>());
          break;
        case SqlValue::Kind::Text:
          s->Bind(index, v.text);
          break;
        case SqlValue::Kind::Integer:
          s->Bind(index, v.integer);
          break;
        case SqlValue::Kind::Blob:
          // The bytes of a blob travel in the text member too, so the kind alone decides that they
          // are bound as a BLOB and not as TEXT.
          s->BindBlob(index, v.text);
          break;
      }
    }
    SqlRows rows;
    const int columns = s->ColumnCount();
    // Stepping is also what carries out a write, so the loop matters even for a statement without
    // result columns, which gives back an empty list.
    while (s->Step()) {
      std::vector<std::string>& row = rows.emplace_back();
      // Numbers are read as text as well: an id reaches the caller as a string of digits.
      for (int c = 0; c < columns; ++c) row.push_back(s->Text(c));
    }
    return rows;
  }

  // Takes a text of several statements, as the migrations are, with no values to bind and no rows
  // to return; it bypasses the statement cache.
  void RunScript(const char* sql) override { db_.Execute(sql); }
  void PrepareForWriting() override { db_.PrepareForWriting(); }

  // The case of one token, left to MatchWords so that both quote and number alike; only the
  // condition is passed on.
  std::string MatchWordStart(const std::string& token, std::vector<SqlValue>& values) override {
    return MatchWords({token}, values).condition;
  }

  // Builds one FTS5 query in which each token is a quoted prefix and all must occur: "ab" and "cd"
  // become "ab"* AND "cd"*, which finds a text holding abc and cde. The whole query is a single
  // value appended to values, however many tokens there are. The tokens are not escaped, so a
  // double quote in one would break the query.
  WordsMatch MatchWords(const std::vector<std::string>& tokens, std::vector<SqlValue>& values) override {
    std::string match;
    for (const auto& t : tokens)
      match += (match.empty() ? "\"" : " AND \"") + t + "\"*";  // t: letters, digits
    // Appended before the condition is built, since the placeholder takes its number from the new
    // size: with two values already there, the query is ?3. The rowids it selects are invoice ids,
    // as the triggers write them.
    values.push_back(SqlValue::Of(match));
    return {"", "id IN (SELECT rowid FROM invoices_fts WHERE invoices_fts MATCH ?" +
                    std::to_string(values.size()) + ")"};
  }

 private:
  std::string path_;
  sqlite::Database db_;
  std::unordered_map<std::string, std::unique_ptr<sqlite::Statement>> cached_;  // finalized before db_ closes
};

}  // namespace

// Access is used twice: the engine opens the file with it, and the store built on top receives it
// too. The engine passes into the hands of that store.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, Access access) {
  return OpenSqlStore(std::make_unique<SqliteEngine>(path, access), access);
}

}  // namespace archive
