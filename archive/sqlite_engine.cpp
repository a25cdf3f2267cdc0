// The archive in an SQLite file: WAL, one write transaction per stored invoice, FTS5 over the
// folded search text.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "archive/engines.h"
#include "archive/sql_engine.h"
#include "archive/sqlite_connection.h"
#include "base/sha256.h"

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
    // 2 -> 3: one record per document, keyed by its ETTN, whichever account fetched it or file brought
    // it; the service's numbers that name a document in invoice_sources. The table is made again
    // (SQLite cannot drop the old unique key): documents fetched under several numbers become one
    // record, the latest fetched, the others' bytes kept as its earlier versions.
    R"sql(
CREATE TEMP TABLE migrated_keys AS
SELECT id, account, number, sha256, fetched_at, doc_key,
       row_number() OVER (PARTITION BY doc_key ORDER BY fetched_at DESC, id DESC) AS rank
FROM (SELECT id, account, number, sha256, fetched_at,
             CASE WHEN uuid <> '' THEN lower(uuid) ELSE 'no-ettn:' || account || '/' || number END AS doc_key
      FROM invoices);
CREATE TABLE invoice_sources (
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  doc_key TEXT NOT NULL,
  arrived_at TEXT NOT NULL,
  PRIMARY KEY (account, number)
);
INSERT INTO invoice_sources (account, number, doc_key, arrived_at)
SELECT account, number, doc_key, fetched_at FROM migrated_keys;
CREATE TABLE invoice_versions (
  id INTEGER PRIMARY KEY,
  doc_key TEXT NOT NULL,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  document BLOB NOT NULL,
  sha256 TEXT NOT NULL,
  fetched_at TEXT NOT NULL,
  replaced_at TEXT NOT NULL,
  UNIQUE (doc_key, sha256)
);
INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, replaced_at)
SELECT s.doc_key, h.account, h.number, h.document, h.sha256, h.fetched_at, h.replaced_at
FROM invoice_history h JOIN invoice_sources s ON s.account = h.account AND s.number = h.number
ORDER BY h.id
ON CONFLICT (doc_key, sha256) DO NOTHING;
INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, replaced_at)
SELECT k.doc_key, k.account, k.number, d.document, k.sha256, k.fetched_at, latest.fetched_at
FROM migrated_keys k JOIN invoice_documents d ON d.invoice_id = k.id
JOIN migrated_keys latest ON latest.doc_key = k.doc_key AND latest.rank = 1
WHERE k.rank > 1 AND k.sha256 <> latest.sha256
ORDER BY k.fetched_at
ON CONFLICT (doc_key, sha256) DO NOTHING;
DROP TABLE invoice_history;
DELETE FROM invoice_documents WHERE invoice_id IN (SELECT id FROM migrated_keys WHERE rank > 1);
CREATE TABLE invoices_by_ettn (
  id INTEGER PRIMARY KEY,
  doc_key TEXT NOT NULL UNIQUE,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  source TEXT NOT NULL,
  arrived_at TEXT NOT NULL,
  kind TEXT,
  profile TEXT,
  answers TEXT,
  answer TEXT,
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
  validity TEXT,
  findings TEXT,
  figures TEXT,
  vat_scaled BIGINT
);
INSERT INTO invoices_by_ettn (id, doc_key, account, number, source, arrived_at, invoice_id, sha256, uuid,
  issue_date, supplier_name, supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled,
  currency, signature, search_text, fetched_at, validity, findings, figures, vat_scaled)
SELECT i.id, k.doc_key, i.account, i.number, i.account,
       (SELECT min(t) FROM (SELECT fetched_at AS t FROM migrated_keys WHERE doc_key = k.doc_key
                            UNION ALL SELECT fetched_at FROM invoice_versions WHERE doc_key = k.doc_key)),
       i.invoice_id, i.sha256, i.uuid, i.issue_date, i.supplier_name, i.supplier_tax_number, i.customer_name,
       i.customer_tax_number, i.payable, i.payable_scaled, i.currency, i.signature, i.search_text, i.fetched_at,
       i.validity, i.findings, i.figures, i.vat_scaled
FROM invoices i JOIN migrated_keys k ON k.id = i.id WHERE k.rank = 1;
DROP TABLE invoices;
ALTER TABLE invoices_by_ettn RENAME TO invoices;
DROP TABLE migrated_keys;
CREATE INDEX invoices_by_date ON invoices (account, issue_date DESC, number DESC);
CREATE INDEX invoices_by_amount ON invoices (account, payable_scaled);
CREATE INDEX invoices_by_validity ON invoices (validity);
CREATE INDEX invoices_by_answer ON invoices (answers) WHERE answers IS NOT NULL;
CREATE INDEX invoices_by_arrival ON invoices (profile, arrived_at);
CREATE INDEX invoice_sources_by_key ON invoice_sources (doc_key);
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
INSERT INTO invoices_fts (invoices_fts) VALUES ('rebuild');
)sql",
    // 3 -> 4: documents packed (large embedded objects once per archive in invoice_parts, the rest
    // compressed); those kept whole before are packed by a resumable pass after opening. An index for
    // each order the window lists in, so that a page is read from its index, never sorted whole.
    R"sql(
CREATE TABLE invoice_parts (
  sha256 TEXT PRIMARY KEY,
  bytes BLOB NOT NULL
);
ALTER TABLE invoice_documents ADD COLUMN packing INTEGER NOT NULL DEFAULT 0;
ALTER TABLE invoice_documents ADD COLUMN raw_size INTEGER;
ALTER TABLE invoice_versions ADD COLUMN packing INTEGER NOT NULL DEFAULT 0;
ALTER TABLE invoice_versions ADD COLUMN raw_size INTEGER;
UPDATE invoice_documents SET raw_size = length(document);
UPDATE invoice_versions SET raw_size = length(document);
CREATE INDEX invoice_documents_whole ON invoice_documents (invoice_id) WHERE packing = 0;
CREATE INDEX invoice_versions_whole ON invoice_versions (id) WHERE packing = 0;
-- Pieces of identifiers typed from the middle (a number's last digits, part of a tax number) found
-- through trigrams instead of reading every row.
CREATE VIRTUAL TABLE invoices_codes USING fts5(codes, content='', tokenize='trigram');
INSERT INTO invoices_codes (rowid, codes)
SELECT id, number || ' ' || invoice_id || ' ' || uuid || ' ' || supplier_tax_number || ' ' || customer_tax_number
FROM invoices;
CREATE TRIGGER invoices_codes_insert AFTER INSERT ON invoices BEGIN
  INSERT INTO invoices_codes (rowid, codes) VALUES (new.id, new.number || ' ' || new.invoice_id || ' ' ||
    new.uuid || ' ' || new.supplier_tax_number || ' ' || new.customer_tax_number);
END;
CREATE TRIGGER invoices_codes_delete AFTER DELETE ON invoices BEGIN
  INSERT INTO invoices_codes (invoices_codes, rowid, codes) VALUES ('delete', old.id, old.number || ' ' ||
    old.invoice_id || ' ' || old.uuid || ' ' || old.supplier_tax_number || ' ' || old.customer_tax_number);
END;
CREATE TRIGGER invoices_codes_update AFTER UPDATE OF number, invoice_id, uuid, supplier_tax_number,
  customer_tax_number ON invoices BEGIN
  INSERT INTO invoices_codes (invoices_codes, rowid, codes) VALUES ('delete', old.id, old.number || ' ' ||
    old.invoice_id || ' ' || old.uuid || ' ' || old.supplier_tax_number || ' ' || old.customer_tax_number);
  INSERT INTO invoices_codes (rowid, codes) VALUES (new.id, new.number || ' ' || new.invoice_id || ' ' ||
    new.uuid || ' ' || new.supplier_tax_number || ' ' || new.customer_tax_number);
END;
CREATE INDEX invoices_pending ON invoices (id) WHERE validity IS NULL OR kind IS NULL;
CREATE INDEX invoices_order_date ON invoices (issue_date, number, id);
CREATE INDEX invoices_order_number ON invoices (number, id);
-- The totals of a view, read from this index alone.
CREATE INDEX invoices_totals ON invoices (account, issue_date, currency, payable_scaled, vat_scaled);
CREATE INDEX invoices_order_supplier ON invoices (supplier_name, number, id);
CREATE INDEX invoices_order_customer ON invoices (customer_name, number, id);
CREATE INDEX invoices_order_amount ON invoices ((coalesce(payable_scaled, -9000000000000000000)), number, id);
CREATE INDEX invoices_order_signature ON invoices (signature, number, id);
CREATE INDEX invoices_order_validity ON invoices ((CASE validity WHEN 'valid' THEN 0 WHEN 'warning' THEN 1
  WHEN 'invalid' THEN 2 ELSE 3 END), number, id);
CREATE INDEX invoices_order_kind ON invoices ((coalesce(kind, '')), number, id);
CREATE INDEX invoices_order_arrival ON invoices (arrived_at, number, id);
)sql",
    // 4 -> 5: every document checked again, on the next opening for writing, a batch per transaction:
    // the check now tells a sender's practice from a fault, and the searched text holds the references
    // and the buyer.
    R"sql(
UPDATE invoices SET validity = NULL;
-- What each document names (a delivery note, a returned invoice), to link them both ways.
CREATE TABLE invoice_refs (
  doc_key TEXT NOT NULL,
  ref TEXT NOT NULL,
  PRIMARY KEY (ref, doc_key)
);
CREATE INDEX invoice_refs_by_doc ON invoice_refs (doc_key);
CREATE INDEX invoices_by_printed ON invoices (lower(invoice_id));
)sql",
    // 5 -> 6
    kTaxpayersMigration,
    // 6 -> 7: who did what (a sync, an import, an export, a pack, a deletion, a change of taxpayers
    // and accounts), in rows that are only ever added.
    R"sql(
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  who TEXT NOT NULL,
  action TEXT NOT NULL,
  taxpayer TEXT NOT NULL DEFAULT '',
  documents BIGINT NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX audit_log_by_taxpayer ON audit_log (taxpayer, at);
CREATE TRIGGER audit_log_no_update BEFORE UPDATE ON audit_log BEGIN
  SELECT RAISE(ABORT, 'the audit trail is never changed');
END;
CREATE TRIGGER audit_log_no_delete BEFORE DELETE ON audit_log BEGIN
  SELECT RAISE(ABORT, 'the audit trail is never changed');
END;
)sql",
    // 7 -> 8: a service's number once per taxpayer.
    kSourcesByTaxpayerMigration,
    // 8 -> 9
    kChannelsMigration,
    // 9 -> 10: the words' index follows the words alone. It was made again on every change of the
    // row (a document's check kept beside it just after it was added, say), which cost a new
    // document twice its index's work.
    R"sql(
DROP TRIGGER invoices_fts_update;
CREATE TRIGGER invoices_fts_update AFTER UPDATE OF search_text ON invoices BEGIN
  INSERT INTO invoices_fts (invoices_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
  INSERT INTO invoices_fts (rowid, search_text) VALUES (new.id, new.search_text);
END;
)sql",
    // 10 -> 11: a new row's words are indexed when its transaction ends, all the transaction's rows in
    // one statement (see BeforeCommit). FTS5 writes what it holds to disk at every statement that
    // changes it, so indexing from the insert's own trigger cost every new document two small
    // segments of each index and their merging: most of a batch's time.
    R"sql(
CREATE TABLE invoices_unindexed (id INTEGER PRIMARY KEY);
DROP TRIGGER invoices_fts_insert;
DROP TRIGGER invoices_codes_insert;
DROP TRIGGER invoices_fts_delete;
DROP TRIGGER invoices_codes_delete;
DROP TRIGGER invoices_fts_update;
DROP TRIGGER invoices_codes_update;
CREATE TRIGGER invoices_unindexed_insert AFTER INSERT ON invoices BEGIN
  INSERT INTO invoices_unindexed (id) VALUES (new.id);
END;
-- A row not indexed yet has nothing in the indexes to take out.
CREATE TRIGGER invoices_index_delete AFTER DELETE ON invoices BEGIN
  INSERT INTO invoices_fts (invoices_fts, rowid, search_text) SELECT 'delete', old.id, old.search_text
  WHERE NOT EXISTS (SELECT 1 FROM invoices_unindexed WHERE id = old.id);
  INSERT INTO invoices_codes (invoices_codes, rowid, codes) SELECT 'delete', old.id, old.number || ' ' ||
    old.invoice_id || ' ' || old.uuid || ' ' || old.supplier_tax_number || ' ' || old.customer_tax_number
  WHERE NOT EXISTS (SELECT 1 FROM invoices_unindexed WHERE id = old.id);
  DELETE FROM invoices_unindexed WHERE id = old.id;
END;
CREATE TRIGGER invoices_fts_update AFTER UPDATE OF search_text ON invoices
  WHEN NOT EXISTS (SELECT 1 FROM invoices_unindexed WHERE id = old.id) BEGIN
  INSERT INTO invoices_fts (invoices_fts, rowid, search_text) VALUES ('delete', old.id, old.search_text);
  INSERT INTO invoices_fts (rowid, search_text) VALUES (new.id, new.search_text);
END;
CREATE TRIGGER invoices_codes_update AFTER UPDATE OF number, invoice_id, uuid, supplier_tax_number,
  customer_tax_number ON invoices WHEN NOT EXISTS (SELECT 1 FROM invoices_unindexed WHERE id = old.id) BEGIN
  INSERT INTO invoices_codes (invoices_codes, rowid, codes) VALUES ('delete', old.id, old.number || ' ' ||
    old.invoice_id || ' ' || old.uuid || ' ' || old.supplier_tax_number || ' ' || old.customer_tax_number);
  INSERT INTO invoices_codes (rowid, codes) VALUES (new.id, new.number || ' ' || new.invoice_id || ' ' ||
    new.uuid || ' ' || new.supplier_tax_number || ' ' || new.customer_tax_number);
END;
)sql",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

// The record's fields over id ?25. Where it came from and when it first arrived stay; a document
// imported first takes the account and number of the sync that fetches it again.
constexpr const char* kUpdate =
    "UPDATE invoices SET account = CASE WHEN account = '' THEN ?1 ELSE account END, doc_key = ?18, "
    "source = CASE WHEN account = '' AND ?1 <> '' THEN ?19 ELSE source END, arrived_at = min(arrived_at, "
    "?20), "
    "number = CASE WHEN account = '' THEN ?2 ELSE number END, invoice_id = ?3, sha256 = ?4, uuid = ?5, "
    "issue_date = ?6, supplier_name = ?7, supplier_tax_number = ?8, customer_name = ?9, "
    "customer_tax_number = ?10, payable = ?11, payable_scaled = ?12, currency = ?13, signature = ?14, "
    "search_text = ?15, fetched_at = ?16, taxpayer = ?23, direction = ?24 WHERE id = ?25";

constexpr EngineStatements kSql{
    .migrations = kMigrations,
    .hasSchemaTable = "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'fatura_schema'",
    .tableCount = "SELECT count(*) FROM sqlite_master WHERE type = 'table'",
    .migrationLock = nullptr,  // BEGIN IMMEDIATE holds the write lock already
    .begin = "BEGIN IMMEDIATE",
    .insert =
        "INSERT INTO invoices (account, number, invoice_id, sha256, uuid, issue_date, supplier_name, "
        "supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled, currency, "
        "signature, "
        "search_text, fetched_at, doc_key, source, arrived_at, taxpayer, direction, validity, findings, "
        "figures, vat_scaled, kind, profile, answers, answer, buyer_tax_number) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?18, ?19, ?20, ?23, ?24, ?25, ?26, ?27, ?28, "
        "?29, "
        "?30, ?31, ?32, ?33) ON CONFLICT (doc_key) DO NOTHING RETURNING id",
    .insertDocument =
        "INSERT INTO invoice_documents (invoice_id, document, packing, raw_size) VALUES (?1, ?2, ?3, ?4)",
    // Inside BEGIN IMMEDIATE no other writer runs, so a plain read keeps the row as it is.
    .current = "SELECT id, sha256, account, signature FROM invoices WHERE doc_key = ?1",
    .keepInHistory =
        "INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, replaced_at, "
        "packing, raw_size) "
        "SELECT i.doc_key, i.account, i.number, d.document, i.sha256, i.fetched_at, ?2, d.packing, "
        "d.raw_size "
        "FROM invoices i "
        "JOIN invoice_documents d ON d.invoice_id = i.id WHERE i.id = ?1 "
        "ON CONFLICT (doc_key, sha256) DO NOTHING",
    .update = kUpdate,
    .updateDocument =
        "UPDATE invoice_documents SET document = ?2, packing = ?3, raw_size = ?4 WHERE invoice_id = ?1",
    .document =
        "SELECT d.document, i.sha256, d.packing FROM invoice_sources s JOIN invoices i ON i.doc_key = "
        "s.doc_key "
        "JOIN invoice_documents d ON d.invoice_id = i.id WHERE s.account = ?1 AND s.number = ?2 LIMIT 1",
    .documentByKey =
        "SELECT d.document, i.sha256, d.packing FROM invoices i JOIN invoice_documents d ON d.invoice_id = "
        "i.id "
        "WHERE i.doc_key = ?1",
    .wholeDocuments =
        "SELECT invoice_id, document FROM invoice_documents WHERE packing = 0 ORDER BY invoice_id LIMIT ?1",
    .packDocument =
        "UPDATE invoice_documents SET document = ?2, packing = ?3 WHERE invoice_id = ?1 AND packing = 0",
    .documentSizes =
        "SELECT (SELECT coalesce(sum(raw_size), 0) FROM invoice_documents), "
        "(SELECT coalesce(sum(length(document)), 0) FROM invoice_documents)",
    .byteLength = "length",
    .copyRecord =
        "INSERT INTO invoices (" kCommonColumns ", taxpayer, direction, doc_key) SELECT " kCommonColumns
        ", ?2, ?3, ?4 FROM invoices WHERE id = ?1 ON CONFLICT (doc_key) DO NOTHING RETURNING id",
    .copyDocument =
        "INSERT INTO invoice_documents (invoice_id, document, packing, raw_size) SELECT ?1, document, "
        "packing, "
        "raw_size FROM invoice_documents WHERE invoice_id = ?2",
    .deleteDocuments =
        "DELETE FROM invoice_documents WHERE invoice_id IN (SELECT id FROM invoices WHERE taxpayer = ?1)",
};

// Words found in at least this many invoices may be common (see MatchWords).
constexpr std::int64_t kCommonWordRows = 1000;
// The rows a first page asks for, as the window and the search command take them.
constexpr double kFirstRows = 200;
constexpr std::int64_t kVeryCommonWordRows = 50000;

class SqliteEngine : public SqlEngine {
 public:
  SqliteEngine(const std::string& path, Access access) : path_(path), db_(path, access == Access::ReadOnly) {}

  std::string Name() const override { return std::string("SQLite ") + sqlite3_libversion(); }
  const std::string& Location() const override { return path_; }
  const EngineStatements& Sql() const override { return kSql; }

  SqlRows Run(const std::string& sql, const std::vector<SqlValue>& values, bool cache, bool) override {
    std::optional<sqlite::Statement> once;
    sqlite::Statement* s = nullptr;
    if (cache) {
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
    const std::size_t bound = std::min(values.size(), HighestPlaceholder(sql));
    for (std::size_t i = 0; i < bound; ++i) {
      const int index = static_cast<int>(i + 1);
      const SqlValue& v = values[i];
      switch (v.kind) {
        case SqlValue::Kind::Null:
          s->Bind(index, std::optional<std::int64_t>());
          break;
        case SqlValue::Kind::Text:
          s->Bind(index, v.text);
          break;
        case SqlValue::Kind::Integer:
          s->Bind(index, v.integer);
          break;
        case SqlValue::Kind::Blob:
          s->BindBlob(index, v.text);
          break;
      }
    }
    SqlRows rows;
    const int columns = s->ColumnCount();
    while (s->Step()) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int c = 0; c < columns; ++c) row.push_back(s->Text(c));
    }
    return rows;
  }

  void RunScript(const char* sql) override { db_.Execute(sql); }
  void PrepareForWriting() override { db_.PrepareForWriting(); }

  // A lock file beside the archive, held with flock: the system lets it go with the process.
  bool TryLock(const std::string& key) override {
    if (locks_.count(key)) return true;
    const std::string path = path_ + ".lock-" + base::Sha256Hex(key).substr(0, 16);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    locks_[key] = fd;
    return true;
  }
  std::string Who() override {
    if (const passwd* p = ::getpwuid(::geteuid()); p && p->pw_name) return p->pw_name;
    return "uid " + std::to_string(::geteuid());
  }
  void Unlock(const std::string& key) override {
    if (const auto it = locks_.find(key); it != locks_.end()) {
      ::close(it->second);
      locks_.erase(it);
    }
  }
  ~SqliteEngine() override {
    for (const auto& [key, fd] : locks_) ::close(fd);
  }
  void PauseForeignKeys(bool paused) override {
    db_.Execute(paused ? "PRAGMA foreign_keys=OFF" : "PRAGMA foreign_keys=ON");
  }

  // Each statement that changes rows journals the pages it changes, to be undone alone, and SQLite
  // writes that journal to a temporary file past 64 KiB: for every document of a batch, which cost the
  // storing thread more than storing them. A batch's statements are small, so theirs stay in memory;
  // a migration's or a deletion's may be of the whole archive, so theirs go to a file as before.
  void SmallStatements(bool small) override {
    db_.Execute(small ? "PRAGMA temp_store=MEMORY" : "PRAGMA temp_store=DEFAULT");
  }

  // Rows added without this program (a bulk load, another tool) wait in invoices_unindexed until a
  // transaction of ours ends: a writer opening indexes them at once.
  void AfterMigration() override {
    if (Run("SELECT EXISTS (SELECT 1 FROM invoices_unindexed)", {}, false, false)[0][0] == "0") return;
    SqlTransaction tx(*this);
    tx.Commit();
  }

  // The words of the rows the transaction added, into both indexes a statement each (the schema's
  // 10 -> 11 says why): in the order of the rows, as FTS5 appends best.
  void BeforeCommit() override {
    if (Run("SELECT EXISTS (SELECT 1 FROM invoices_unindexed)", {}, true, false)[0][0] == "0") return;
    Run("INSERT INTO invoices_fts (rowid, search_text) SELECT i.id, i.search_text FROM invoices_unindexed u "
        "JOIN invoices i ON i.id = u.id ORDER BY u.id",
        {}, true, false);
    Run("INSERT INTO invoices_codes (rowid, codes) SELECT i.id, i.number || ' ' || i.invoice_id || ' ' || "
        "i.uuid || ' ' || i.supplier_tax_number || ' ' || i.customer_tax_number FROM invoices_unindexed u "
        "JOIN invoices i ON i.id = u.id ORDER BY u.id",
        {}, true, false);
    Run("DELETE FROM invoices_unindexed", {}, true, false);
  }

  std::string MatchWordStart(const std::string& token, std::vector<SqlValue>& values) override {
    return MatchWords({token}, values, false, "1 = 1").condition;
  }

  WordsMatch MatchWords(const std::vector<std::string>& tokens, std::vector<SqlValue>& values, bool firstRows,
                        const std::string& /*scope*/) override {
    std::string match;
    for (const auto& t : tokens)
      match += (match.empty() ? "\"" : " AND \"") + t + "\"*";  // t: letters, digits
    // The first rows for common words are found by walking the order's index and keeping those that
    // match ("+id": not by rowid), which meets enough of them soon; rare ones through the word index,
    // the few rows sorted. SQLite cannot tell the two apart, so a capped count decides.
    // Words in a good part of the archive (a first letter typed) are tested on each row walked, as the
    // search text holds them (folded words, one space apart): no list of their rows is made.
    std::int64_t found = 0;
    if (firstRows)
      found = std::stoll(
          Run("SELECT count(*) FROM (SELECT 1 FROM invoices_fts WHERE invoices_fts MATCH ?1 LIMIT ?2)",
              {SqlValue::Of(match), SqlValue::Of(kVeryCommonWordRows)}, true, false)[0][0]);
    if (found >= kVeryCommonWordRows) {
      std::string condition;
      for (const auto& t : tokens) {
        values.push_back(SqlValue::Of("% " + t + "%"));  // t: letters, digits; nothing LIKE reads
        condition += (condition.empty() ? "" : " AND ") + std::string("(' ' || search_text) LIKE ?") +
                     std::to_string(values.size());
      }
      return {"", "(" + condition + ")"};
    }
    // Walking reads about kFirstRows × all rows / found rows before a page is full; sorting reads
    // the found ones: the cheaper decides (at a million, about 14,000 found).
    const bool common = found >= kCommonWordRows &&
                        static_cast<double>(found) * static_cast<double>(found) >= kFirstRows * TableRows();
    values.push_back(SqlValue::Of(match));
    return {"", std::string(common ? "+id" : "id") +
                    " IN (SELECT rowid FROM invoices_fts WHERE invoices_fts MATCH ?" +
                    std::to_string(values.size()) + ")"};
  }

  bool EstimatesRanges() const override { return false; }

  std::string MatchInside(const std::string& code, std::vector<SqlValue>& values) override {
    values.push_back(SqlValue::Of("\"" + code + "\""));  // code: letters and digits, three or more
    return "id IN (SELECT rowid FROM invoices_codes WHERE invoices_codes MATCH ?" +
           std::to_string(values.size()) + ")";
  }

 private:
  // About how many rows the archive holds (the highest key: rows removed aside), read again after a
  // few minutes.
  double TableRows() {
    const auto now = std::chrono::steady_clock::now();
    if (tableRows_ < 0 || now - tableRowsAt_ > std::chrono::minutes(5)) {
      const SqlRows r = Run("SELECT coalesce(max(id), 1) FROM invoices", {}, true, false);
      tableRows_ = std::max(1.0, std::stod(r[0][0]));
      tableRowsAt_ = now;
    }
    return tableRows_;
  }
  double tableRows_ = -1;
  std::chrono::steady_clock::time_point tableRowsAt_;
  std::string path_;
  sqlite::Database db_;
  std::unordered_map<std::string, std::unique_ptr<sqlite::Statement>> cached_;  // finalized before db_ closes
  std::unordered_map<std::string, int> locks_;                                  // TryLock's files, by key
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, Access access) {
  return OpenSqlStore(std::make_unique<SqliteEngine>(path, access), access);
}

}  // namespace archive
