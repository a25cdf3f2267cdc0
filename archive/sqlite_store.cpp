// The archive in an SQLite file: WAL, one write transaction per stored invoice, FTS5 over the
// folded search text.
#include <sqlite3.h>

#include <optional>

#include "archive/errors.h"
#include "archive/fold.h"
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
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

class SqliteStore : public Store {
 public:
  explicit SqliteStore(const std::string& path) : path_(path), db_(path) { Migrate(); }

  std::vector<PutResult> PutAll(const std::vector<Record>& records) override {
    sqlite::Transaction tx(db_);
    std::vector<PutResult> results;
    for (const Record& r : records) results.push_back(PutOne(r));
    tx.Commit();
    return results;
  }

  bool Has(const std::string& account, const std::string& number) override {
    auto& s = db_.Cached("SELECT 1 FROM invoices WHERE account = ?1 AND number = ?2");
    s.Bind(1, account).Bind(2, number);
    return s.Step();
  }

  std::optional<std::string> Document(const std::string& account, const std::string& number) override {
    auto& s = db_.Cached(
        "SELECT d.document FROM invoices i JOIN invoice_documents d ON d.invoice_id = i.id "
        "WHERE i.account = ?1 AND i.number = ?2");
    s.Bind(1, account).Bind(2, number);
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  std::vector<Row> Search(const Query& q) override {
    // Only the conditions the query has, so that the planner can use the index each one has; the
    // SQL is made of fixed pieces, every value is bound.
    std::string sql =
        "SELECT account, number, issue_date, supplier_name, customer_name, payable, currency, uuid, "
        "signature "
        "FROM invoices WHERE 1 = 1";
    struct Value {
      std::string text;
      std::optional<std::int64_t> number;  // bound as an integer when set
    };
    std::vector<Value> values;
    auto condition = [&](const char* piece, Value value) {
      values.push_back(std::move(value));
      sql += std::string(" AND ") + piece + std::to_string(values.size());
    };
    if (q.account) condition("account = ?", {*q.account, {}});
    if (q.fromDate) condition("issue_date >= ?", {*q.fromDate, {}});
    if (q.toDate) condition("issue_date <= ?", {*q.toDate, {}});
    if (const auto min = q.minAmount ? q.minAmount->Scaled(kAmountScale) : std::nullopt)
      condition("payable_scaled >= ?", {{}, *min});
    if (const auto max = q.maxAmount ? q.maxAmount->Scaled(kAmountScale) : std::nullopt)
      condition("payable_scaled <= ?", {{}, *max});
    std::string match;
    for (const auto& t : SearchTokens(q.text))
      match += (match.empty() ? "\"" : " AND \"") + t + "\"*";  // t: letters, digits
    if (!match.empty()) {
      condition("id IN (SELECT rowid FROM invoices_fts WHERE invoices_fts MATCH ?", {match, {}});
      sql += ")";
    }
    sql += OrderBy(q);
    values.push_back({{}, q.limit > 0 ? static_cast<std::int64_t>(q.limit) : std::int64_t{-1}});
    sql += " LIMIT ?" + std::to_string(values.size());
    values.push_back({{}, static_cast<std::int64_t>(q.offset)});
    sql += " OFFSET ?" + std::to_string(values.size());
    auto s = db_.Prepare(sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].number)
        s.Bind(static_cast<int>(i + 1), *values[i].number);
      else
        s.Bind(static_cast<int>(i + 1), values[i].text);
    }
    std::vector<Row> rows;
    while (s.Step())
      rows.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Text(6), s.Text(7),
                      s.Text(8)});
    return rows;
  }

  Info Describe() override {
    Info info;
    info.engine = std::string("SQLite ") + sqlite3_libversion();
    info.location = path_;
    info.schemaVersion = Version();
    auto count = [&](const char* sql) {
      auto s = db_.Prepare(sql);
      s.Step();
      return s.Int(0);
    };
    info.invoices = count("SELECT count(*) FROM invoices");
    info.earlierVersions = count("SELECT count(*) FROM invoice_history");
    info.accounts = count("SELECT count(DISTINCT account) FROM invoices");
    return info;
  }

 private:
  // Inside the caller's transaction.
  PutResult PutOne(const Record& r) {
    auto& insert = db_.Cached(
        "INSERT INTO invoices (account, number, invoice_id, sha256, uuid, issue_date, supplier_name, "
        "supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled, currency, "
        "signature, "
        "search_text, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16) "
        "ON CONFLICT (account, number) DO NOTHING");
    BindFields(insert, r);
    insert.Run();
    if (sqlite3_changes(db_.Raw()) == 1) {
      db_.Cached("INSERT INTO invoice_documents (invoice_id, document) VALUES (?1, ?2)")
          .Bind(1, std::int64_t{sqlite3_last_insert_rowid(db_.Raw())})
          .BindBlob(2, r.document)
          .Run();
      return PutResult::Added;
    }
    auto& current = db_.Cached("SELECT id, sha256 FROM invoices WHERE account = ?1 AND number = ?2");
    current.Bind(1, r.account).Bind(2, r.number);
    if (!current.Step())
      throw ArchiveError("SQLite: " + path_ + ": invoice " + r.number + " vanished while stored");
    const std::int64_t id = current.Int(0);
    const bool same = current.Text(1) == r.sha256;
    current.Reset();
    if (same) return PutResult::Unchanged;
    db_.Cached(
           "INSERT INTO invoice_history (account, number, document, sha256, fetched_at, replaced_at) "
           "SELECT i.account, i.number, d.document, i.sha256, i.fetched_at, ?2 FROM invoices i "
           "JOIN invoice_documents d ON d.invoice_id = i.id WHERE i.id = ?1 "
           "ON CONFLICT (account, number, sha256) DO NOTHING")
        .Bind(1, id)
        .Bind(2, r.fetchedAt)
        .Run();
    auto& update = db_.Cached(
        "UPDATE invoices SET account = ?1, number = ?2, invoice_id = ?3, sha256 = ?4, uuid = ?5, issue_date "
        "= ?6, "
        "supplier_name = ?7, supplier_tax_number = ?8, customer_name = ?9, customer_tax_number = ?10, "
        "payable = ?11, payable_scaled = ?12, currency = ?13, signature = ?14, search_text = ?15, "
        "fetched_at = ?16 WHERE id = ?17");
    BindFields(update, r);
    update.Bind(17, id).Run();
    db_.Cached("UPDATE invoice_documents SET document = ?2 WHERE invoice_id = ?1")
        .Bind(1, id)
        .BindBlob(2, r.document)
        .Run();
    return PutResult::Changed;
  }

  static void BindFields(sqlite::Statement& s, const Record& r) {
    s.Bind(1, r.account).Bind(2, r.number).Bind(3, r.invoiceId).Bind(4, r.sha256).Bind(5, r.uuid);
    s.Bind(6, r.issueDate).Bind(7, r.supplierName).Bind(8, r.supplierTaxNumber).Bind(9, r.customerName);
    s.Bind(10, r.customerTaxNumber).Bind(11, r.payable).Bind(12, r.payableScaled).Bind(13, r.currency);
    s.Bind(14, r.signature).Bind(15, r.searchText).Bind(16, r.fetchedAt);
  }
  int Version() {
    auto s = db_.Prepare("SELECT version FROM fatura_schema");
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
  }

  void Migrate() {
    sqlite::Transaction tx(db_);  // one writer migrates; others wait, then find it done
    db_.Execute("CREATE TABLE IF NOT EXISTS fatura_schema (version INTEGER NOT NULL)");
    const int version = Version();
    if (version > kSchemaVersion) throw ArchiveError(NewerSchemaMessage(path_, version));
    for (int v = version; v < kSchemaVersion; ++v) db_.Execute(kMigrations[v]);
    if (version == 0)
      db_.Prepare("INSERT INTO fatura_schema (version) VALUES (?1)")
          .Bind(1, std::int64_t{kSchemaVersion})
          .Run();
    else if (version < kSchemaVersion)
      db_.Prepare("UPDATE fatura_schema SET version = ?1").Bind(1, std::int64_t{kSchemaVersion}).Run();
    tx.Commit();
  }

  std::string path_;
  sqlite::Database db_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path) {
  return std::make_unique<SqliteStore>(path);
}

}  // namespace archive
