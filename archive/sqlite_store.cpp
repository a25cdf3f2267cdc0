// The archive in an SQLite file: WAL, one write transaction per stored invoice, FTS5 over the
// folded search text.
#include <sqlite3.h>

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
  document BLOB NOT NULL,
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
CREATE INDEX invoices_by_date ON invoices (issue_date DESC, number DESC);
CREATE INDEX invoices_by_amount ON invoices (payable_scaled);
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

  PutResult Put(const Record& r) override {
    sqlite::Transaction tx(db_);
    auto insert = db_.Prepare(
        "INSERT INTO invoices (account, number, invoice_id, document, sha256, uuid, issue_date, "
        "supplier_name, "
        "supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled, currency, "
        "signature, "
        "search_text, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16, ?17) "
        "ON CONFLICT (account, number) DO NOTHING");
    BindFields(insert, r);
    insert.Run();
    if (sqlite3_changes(db_.Raw()) == 1) {
      tx.Commit();
      return PutResult::Added;
    }
    auto current = db_.Prepare("SELECT id, sha256 FROM invoices WHERE account = ?1 AND number = ?2");
    current.Bind(1, r.account).Bind(2, r.number);
    if (!current.Step())
      throw ArchiveError("SQLite: " + path_ + ": invoice " + r.number + " vanished while stored");
    const std::int64_t id = current.Int(0);
    if (current.Text(1) == r.sha256) return PutResult::Unchanged;  // rolled back: nothing written
    db_.Prepare(
           "INSERT INTO invoice_history (account, number, document, sha256, fetched_at, replaced_at) "
           "SELECT account, number, document, sha256, fetched_at, ?2 FROM invoices WHERE id = ?1 "
           "ON CONFLICT (account, number, sha256) DO NOTHING")
        .Bind(1, id)
        .Bind(2, r.fetchedAt)
        .Run();
    auto update = db_.Prepare(
        "UPDATE invoices SET account = ?1, number = ?2, invoice_id = ?3, document = ?4, sha256 = ?5, uuid = "
        "?6, "
        "issue_date = ?7, supplier_name = ?8, supplier_tax_number = ?9, customer_name = ?10, "
        "customer_tax_number = ?11, payable = ?12, payable_scaled = ?13, currency = ?14, signature = ?15, "
        "search_text = ?16, fetched_at = ?17 WHERE id = ?18");
    BindFields(update, r);
    update.Bind(18, id).Run();
    tx.Commit();
    return PutResult::Changed;
  }

  bool Has(const std::string& account, const std::string& number) override {
    auto s = db_.Prepare("SELECT 1 FROM invoices WHERE account = ?1 AND number = ?2");
    s.Bind(1, account).Bind(2, number);
    return s.Step();
  }

  std::optional<std::string> Document(const std::string& account, const std::string& number) override {
    auto s = db_.Prepare("SELECT document FROM invoices WHERE account = ?1 AND number = ?2");
    s.Bind(1, account).Bind(2, number);
    if (!s.Step()) return std::nullopt;
    return s.Text(0);
  }

  std::vector<Row> Search(const Query& q) override {
    const std::vector<std::string> tokens = SearchTokens(q.text);
    std::string match;
    for (const auto& t : tokens)
      match += (match.empty() ? "\"" : " AND \"") + t + "\"*";  // t: letters, digits
    auto s = db_.Prepare(
        "SELECT account, number, issue_date, supplier_name, customer_name, payable, currency, uuid, "
        "signature "
        "FROM invoices WHERE (?1 IS NULL OR account = ?1) AND (?2 IS NULL OR issue_date >= ?2) "
        "AND (?3 IS NULL OR issue_date <= ?3) AND (?4 IS NULL OR payable_scaled >= ?4) "
        "AND (?5 IS NULL OR payable_scaled <= ?5) "
        "AND (?6 IS NULL OR id IN (SELECT rowid FROM invoices_fts WHERE invoices_fts MATCH ?6)) "
        "ORDER BY issue_date DESC, number DESC LIMIT ?7");
    s.Bind(1, q.account).Bind(2, q.fromDate).Bind(3, q.toDate);
    s.Bind(4, q.minAmount ? q.minAmount->Scaled(kAmountScale) : std::nullopt);
    s.Bind(5, q.maxAmount ? q.maxAmount->Scaled(kAmountScale) : std::nullopt);
    s.Bind(6, match.empty() ? std::nullopt : std::optional<std::string>(match));
    s.Bind(7, q.limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(q.limit));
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
  static void BindFields(sqlite::Statement& s, const Record& r) {
    s.Bind(1, r.account).Bind(2, r.number).Bind(3, r.invoiceId).BindBlob(4, r.document).Bind(5, r.sha256);
    s.Bind(6, r.uuid).Bind(7, r.issueDate).Bind(8, r.supplierName).Bind(9, r.supplierTaxNumber);
    s.Bind(10, r.customerName).Bind(11, r.customerTaxNumber).Bind(12, r.payable).Bind(13, r.payableScaled);
    s.Bind(14, r.currency).Bind(15, r.signature).Bind(16, r.searchText).Bind(17, r.fetchedAt);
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
    else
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
