// The archive on a PostgreSQL server: one transaction per stored invoice, a unique key and
// INSERT ... ON CONFLICT so that concurrent syncs store each invoice once, and a GIN index over the
// folded search text.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

#include "archive/engines.h"
#include "archive/postgres_connection.h"
#include "archive/sql_engine.h"

namespace archive {
namespace {

// Migrations run under this advisory lock, so that programs opening a new archive at once wait for
// the first instead of racing it.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7262874661)";

// 7 -> 8: a service's number once per taxpayer; what an office's staff need to see only their
// taxpayers' rows (fatura-cli office init makes the policies over these); every window hears of
// a change to the documents.
constexpr auto kOfficeMigration = JoinedSql(kSourcesByTaxpayerMigration, R"sql(
-- The embedded objects each taxpayer's documents use: staff read only those parts.
CREATE TABLE invoice_part_uses (
  sha256 TEXT NOT NULL,
  taxpayer TEXT NOT NULL,
  PRIMARY KEY (sha256, taxpayer)
);
CREATE INDEX invoice_part_uses_by_taxpayer ON invoice_part_uses (taxpayer);
-- Documents stored before the uses were kept, listed by a pass after opening that resumes where it
-- stopped: the ids (done_to, last] of each table.
CREATE TABLE part_uses_pass (source TEXT PRIMARY KEY, done_to BIGINT NOT NULL, last BIGINT NOT NULL);
INSERT INTO part_uses_pass SELECT 'invoices', 0, coalesce(max(id), 0) FROM invoices;
INSERT INTO part_uses_pass SELECT 'invoice_versions', 0, coalesce(max(id), 0) FROM invoice_versions;
-- The taxpayers each member of the staff may see.
CREATE TABLE office_grants (
  role TEXT NOT NULL,
  taxpayer TEXT NOT NULL,
  granted_at TEXT NOT NULL,
  PRIMARY KEY (role, taxpayer)
);
CREATE INDEX office_grants_by_taxpayer ON office_grants (taxpayer);
-- Said to every listening window once per transaction that changed documents; it names nothing, so
-- that no one hears of another's taxpayers.
CREATE FUNCTION fatura_archive_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('fatura_archive', '');
  RETURN NULL;
END $$;
CREATE TRIGGER invoices_changed AFTER INSERT OR UPDATE OR DELETE ON invoices FOR EACH STATEMENT
  EXECUTE FUNCTION fatura_archive_changed();
)sql");

constexpr const char* kMigrations[] = {
    // 0 -> 1
    R"sql(
CREATE TABLE invoices (
  id BIGSERIAL PRIMARY KEY,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  invoice_id TEXT NOT NULL,
  document BYTEA NOT NULL,
  sha256 TEXT NOT NULL,
  uuid TEXT NOT NULL,
  issue_date TEXT NOT NULL,
  supplier_name TEXT NOT NULL,
  supplier_tax_number TEXT NOT NULL,
  customer_name TEXT NOT NULL,
  customer_tax_number TEXT NOT NULL,
  payable TEXT NOT NULL,
  payable_scaled BIGINT,
  currency TEXT NOT NULL,
  signature TEXT NOT NULL,
  search_text TEXT NOT NULL,
  search_vector TSVECTOR GENERATED ALWAYS AS (to_tsvector('simple', search_text)) STORED,
  fetched_at TEXT NOT NULL,
  UNIQUE (account, number)
);
-- Newest first within an account, as every search lists them.
CREATE INDEX invoices_by_date ON invoices (account, issue_date DESC, number DESC);
CREATE INDEX invoices_by_amount ON invoices (account, payable_scaled);
-- Without the pending list, a search never scans words not yet merged into the index.
CREATE INDEX invoices_by_words ON invoices USING GIN (search_vector) WITH (fastupdate = off);
-- Documents stored out of line as they are: compressing each costs the server more than it saves.
ALTER TABLE invoices ALTER COLUMN document SET STORAGE EXTERNAL;
CREATE TABLE invoice_history (
  id BIGSERIAL PRIMARY KEY,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  document BYTEA NOT NULL,
  sha256 TEXT NOT NULL,
  fetched_at TEXT NOT NULL,
  replaced_at TEXT NOT NULL,
  UNIQUE (account, number, sha256)
);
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
    // it; the service's numbers that name a document in invoice_sources. Documents fetched under
    // several numbers become one record, the latest fetched, the others' bytes kept as its earlier
    // versions.
    R"sql(
ALTER TABLE invoices ADD COLUMN doc_key TEXT, ADD COLUMN source TEXT, ADD COLUMN arrived_at TEXT,
  ADD COLUMN kind TEXT, ADD COLUMN profile TEXT, ADD COLUMN answers TEXT, ADD COLUMN answer TEXT;
UPDATE invoices SET doc_key = CASE WHEN uuid <> '' THEN lower(uuid) ELSE 'no-ettn:' || account || '/' || number END,
  source = account;
CREATE TEMP TABLE migrated_keys ON COMMIT DROP AS
SELECT id, account, number, sha256, fetched_at, doc_key,
       row_number() OVER (PARTITION BY doc_key ORDER BY fetched_at DESC, id DESC) AS rank
FROM invoices;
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
  id BIGSERIAL PRIMARY KEY,
  doc_key TEXT NOT NULL,
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  document BYTEA NOT NULL,
  sha256 TEXT NOT NULL,
  fetched_at TEXT NOT NULL,
  replaced_at TEXT NOT NULL,
  UNIQUE (doc_key, sha256)
);
ALTER TABLE invoice_versions ALTER COLUMN document SET STORAGE EXTERNAL;
INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, replaced_at)
SELECT s.doc_key, h.account, h.number, h.document, h.sha256, h.fetched_at, h.replaced_at
FROM invoice_history h JOIN invoice_sources s ON s.account = h.account AND s.number = h.number
ORDER BY h.id
ON CONFLICT (doc_key, sha256) DO NOTHING;
INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, replaced_at)
SELECT k.doc_key, k.account, k.number, i.document, k.sha256, k.fetched_at, latest.fetched_at
FROM migrated_keys k JOIN invoices i ON i.id = k.id
JOIN migrated_keys latest ON latest.doc_key = k.doc_key AND latest.rank = 1
WHERE k.rank > 1 AND k.sha256 <> latest.sha256
ORDER BY k.fetched_at
ON CONFLICT (doc_key, sha256) DO NOTHING;
DROP TABLE invoice_history;
DELETE FROM invoices WHERE id IN (SELECT id FROM migrated_keys WHERE rank > 1);
UPDATE invoices i SET arrived_at = (
  SELECT min(t) FROM (SELECT fetched_at AS t FROM migrated_keys WHERE doc_key = i.doc_key
                      UNION ALL SELECT fetched_at FROM invoice_versions WHERE doc_key = i.doc_key) a);
ALTER TABLE invoices DROP CONSTRAINT invoices_account_number_key,
  ALTER COLUMN doc_key SET NOT NULL, ALTER COLUMN source SET NOT NULL, ALTER COLUMN arrived_at SET NOT NULL,
  ADD CONSTRAINT invoices_doc_key_key UNIQUE (doc_key);
CREATE INDEX invoices_by_answer ON invoices (answers) WHERE answers IS NOT NULL;
CREATE INDEX invoices_by_arrival ON invoices (profile, arrived_at);
CREATE INDEX invoice_sources_by_key ON invoice_sources (doc_key);
)sql",
    // 3 -> 4: documents packed (large embedded objects once per archive in invoice_parts, the rest
    // compressed); those kept whole before are packed by a resumable pass after opening. An index for
    // each order the window lists in, so that a page is read from its index, never sorted whole.
    R"sql(
CREATE TABLE invoice_parts (
  sha256 TEXT PRIMARY KEY,
  bytes BYTEA NOT NULL
);
ALTER TABLE invoice_parts ALTER COLUMN bytes SET STORAGE EXTERNAL;
ALTER TABLE invoices ADD COLUMN packing SMALLINT NOT NULL DEFAULT 0, ADD COLUMN raw_size BIGINT;
ALTER TABLE invoice_versions ADD COLUMN packing SMALLINT NOT NULL DEFAULT 0, ADD COLUMN raw_size BIGINT;
UPDATE invoices SET raw_size = octet_length(document);
UPDATE invoice_versions SET raw_size = octet_length(document);
CREATE INDEX invoices_whole ON invoices (id) WHERE packing = 0;
CREATE INDEX invoice_versions_whole ON invoice_versions (id) WHERE packing = 0;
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
  id BIGSERIAL PRIMARY KEY,
  at TEXT NOT NULL,
  who TEXT NOT NULL,
  action TEXT NOT NULL,
  taxpayer TEXT NOT NULL DEFAULT '',
  documents BIGINT NOT NULL DEFAULT 0,
  sha256 TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT ''
);
CREATE INDEX audit_log_by_taxpayer ON audit_log (taxpayer, at);
CREATE FUNCTION fatura_audit_unchanged() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'the audit trail is never changed';
END $$;
CREATE TRIGGER audit_log_no_change BEFORE UPDATE OR DELETE ON audit_log FOR EACH ROW
  EXECUTE FUNCTION fatura_audit_unchanged();
CREATE TRIGGER audit_log_no_truncate BEFORE TRUNCATE ON audit_log FOR EACH STATEMENT
  EXECUTE FUNCTION fatura_audit_unchanged();
)sql",
    kOfficeMigration.data(),
    // 8 -> 9
    kChannelsMigration,
    // 9 -> 10: SQLite's words' index alone changed (its generated column already follows the words).
    "SELECT 1",
    // 10 -> 11: SQLite's words' index alone changed (it is written when a transaction ends).
    "SELECT 1",
};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

constexpr EngineStatements kSql{
    .migrations = kMigrations,
    .hasSchemaTable =
        "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND tablename = 'fatura_schema'",
    .tableCount = "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()",
    .migrationLock = kMigrationLock,
    .begin = "BEGIN",
    .insert =
        "INSERT INTO invoices (account, number, invoice_id, sha256, uuid, issue_date, supplier_name, "
        "supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled, currency, "
        "signature, "
        "search_text, fetched_at, document, doc_key, source, arrived_at, packing, raw_size, taxpayer, "
        "direction, validity, findings, figures, vat_scaled, kind, profile, answers, answer, "
        "buyer_tax_number) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33) ON CONFLICT (doc_key) DO NOTHING "
        "RETURNING id",
    .insertDocument = nullptr,
    // Locked until the end of the transaction: a concurrent change of the same document waits.
    .current = "SELECT id, sha256, account, signature FROM invoices WHERE doc_key = ?1 FOR UPDATE",
    .keepInHistory =
        "INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, replaced_at, "
        "packing, raw_size) "
        "SELECT doc_key, account, number, document, sha256, fetched_at, ?2, packing, raw_size FROM invoices "
        "WHERE id = ?1 "
        "ON CONFLICT (doc_key, sha256) DO NOTHING",
    // Where it came from and when it first arrived stay; a document imported first takes the account,
    // number and source of the sync that fetches it again.
    .update =
        "UPDATE invoices SET account = CASE WHEN account = '' THEN ?1 ELSE account END, doc_key = ?18, "
        "source = CASE WHEN account = '' AND ?1 <> '' THEN ?19 ELSE source END, arrived_at = "
        "least(arrived_at, "
        "?20), "
        "number = CASE WHEN account = '' THEN ?2 ELSE number END, invoice_id = ?3, sha256 = ?4, uuid = ?5, "
        "issue_date = ?6, supplier_name = ?7, supplier_tax_number = ?8, customer_name = ?9, "
        "customer_tax_number = ?10, payable = ?11, payable_scaled = ?12, currency = ?13, signature = ?14, "
        "search_text = ?15, fetched_at = ?16, document = ?17, packing = ?21, raw_size = ?22, taxpayer = ?23, "
        "direction = ?24 WHERE id = ?25",
    .updateDocument = nullptr,
    .document =
        "SELECT i.document, i.sha256, i.packing::text FROM invoice_sources s JOIN invoices i ON i.doc_key = "
        "s.doc_key "
        "WHERE s.account = ?1 AND s.number = ?2 LIMIT 1",
    .documentByKey = "SELECT document, sha256, packing::text FROM invoices WHERE doc_key = ?1",
    .wholeDocuments = "SELECT id::text, document FROM invoices WHERE packing = 0 ORDER BY id LIMIT ?1",
    .packDocument = "UPDATE invoices SET document = ?2, packing = ?3 WHERE id = ?1 AND packing = 0",
    .documentSizes =
        "SELECT (SELECT coalesce(sum(raw_size), 0) FROM invoices), "
        "(SELECT coalesce(sum(octet_length(document)), 0) FROM invoices)",
    .byteLength = "octet_length",
    .copyRecord =
        "INSERT INTO invoices (" kCommonColumns
        ", document, packing, raw_size, taxpayer, direction, "
        "doc_key) SELECT " kCommonColumns
        ", document, packing, raw_size, ?2, ?3, ?4 FROM invoices WHERE id = ?1 ON CONFLICT (doc_key) DO "
        "NOTHING RETURNING id",
    .copyDocument = nullptr,
    .deleteDocuments = nullptr,
};

// ?N as PostgreSQL writes it: $N.
std::string Numbered(const std::string& sql) {
  std::string out = sql;
  for (std::size_t at = out.find('?'); at != std::string::npos; at = out.find('?', at + 1)) out[at] = '$';
  return out;
}

class PostgresEngine : public SqlEngine {
 public:
  PostgresEngine(const std::string& url, Access access)
      : location_(RedactLocation(url)), db_(url, location_, access == Access::ReadOnly) {}

  std::string Name() const override { return "PostgreSQL " + db_.ServerVersion(); }
  const std::string& Location() const override { return location_; }
  const EngineStatements& Sql() const override { return kSql; }

  SqlRows Run(const std::string& sql, const std::vector<SqlValue>& values, bool, bool documents) override {
    std::vector<postgres::Param> params;
    const std::size_t bound = std::min(values.size(), HighestPlaceholder(sql));
    for (std::size_t i = 0; i < bound; ++i) {
      const SqlValue& v = values[i];
      switch (v.kind) {
        case SqlValue::Kind::Null:
          params.emplace_back(std::nullopt);
          break;
        case SqlValue::Kind::Text:
          params.emplace_back(v.text);
          break;
        case SqlValue::Kind::Integer:
          params.emplace_back(std::to_string(v.integer));
          break;
        case SqlValue::Kind::Blob:
          params.emplace_back(v.text, true);
          break;
      }
    }
    const postgres::Result r = db_.Execute(Numbered(sql), params, documents);
    SqlRows rows(static_cast<std::size_t>(r.Rows()));
    const int columns = PQnfields(r.Raw());
    for (int i = 0; i < r.Rows(); ++i)
      for (int c = 0; c < columns; ++c) rows[static_cast<std::size_t>(i)].push_back(r.Text(i, c));
    return rows;
  }

  void RunScript(const char* sql) override { db_.ExecuteScript(sql); }

  // A session-level advisory lock: the server lets it go with the connection.
  bool TryLock(const std::string& key) override {
    return db_.Execute("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", {"fatura:" + key})
               .Text(0, 0) == "t";
  }
  std::string Who() override { return db_.Execute("SELECT current_user").Text(0, 0); }
  bool HasRoles() const override { return true; }
  void Unlock(const std::string& key) override {
    db_.Execute("SELECT pg_advisory_unlock(hashtextextended($1, 0))", {"fatura:" + key});
  }

  // Pieces of identifiers typed from the middle are found through a trigram index when the server
  // has the pg_trgm extension (PostgreSQL's contrib) and this user may add it or it is there;
  // otherwise by reading every row, as before.
  void AfterMigration() override {
    try {
      if (db_.Execute("SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND indexname = "
                      "'invoices_codes_trigrams'")
              .Text(0, 0) != "0")
        return;
      db_.ExecuteScript(
          "CREATE EXTENSION IF NOT EXISTS pg_trgm; CREATE INDEX IF NOT EXISTS invoices_codes_trigrams ON "
          "invoices "
          "USING GIN ((lower(number || ' ' || invoice_id || ' ' || uuid || ' ' || supplier_tax_number || ' ' "
          "|| "
          "customer_tax_number)) gin_trgm_ops)");
    } catch (const std::exception&) {
    }
  }

  // A number's start of this many digits is a short one (see MatchWords): one digit stands for a tenth
  // of every number in the index; two already narrow it enough for the index to serve.
  static constexpr std::size_t kShortNumber = 1;
  // A word found in at most this many rows leads: its rows are read through the words' index, the
  // other words checked on each, and the few that match sorted. Past it, walking the order's index
  // meets the first rows soon (a tenth of this many rows walked for 200 of them, at a million).
  static constexpr double kLeadingRows = 20000;
  // The rows of a common leading word read to see how many of them the other words keep.
  static constexpr int kSampleRows = 2000;
  // The rows a first page asks for, as the window and the search command take them.
  static constexpr double kFirstRows = 200;

  // The newest rows of a taxpayer's read to see how many the words keep (see MatchEachRow).
  static constexpr int kProbeRows = 2000;
  // Of all a taxpayer's rows, the share the words keep past which checking each of its rows costs
  // less than reading the words' index: an index entry costs about a thirtieth of a row read.
  static constexpr double kEachRowShare = 0.3;
  // For a first page: walked when it is met within this many times the rows read for the probe
  // (20,000 rows, a tenth of a second); past that, a word common across every taxpayer still costs
  // less through the index than reading so many rows.
  static constexpr double kWalkedPages = 10;
  // The share of a taxpayer's newest rows holding a piece of an identifier past which its rows are
  // checked one by one rather than through the trigrams (measured at ten million rows).
  static constexpr double kCodeShare = 0.0025;

  // The words' starts through the words' index cost all the rows of every word they begin, across
  // every taxpayer: "o0" begins ten million document numbers in an office's archive, and so does
  // "o0000" in the trigrams. A taxpayer has a few hundred thousand rows at most, so its newest are read
  // first and the words checked on each: when they keep a page of them (or the taxpayer has no more),
  // walking its rows in order finds the page; for all rows, when they keep most of them.
  std::optional<std::string> MatchEachRow(const std::string& scope, const std::string& order,
                                          const std::vector<std::string>& tokens,
                                          const std::vector<std::string>& codes,
                                          std::vector<SqlValue>& values, std::size_t firstRows) override {
    std::vector<SqlValue> bound = values;
    auto bind = [&](std::string v) {
      bound.push_back(SqlValue::Of(std::move(v)));
      return "?" + std::to_string(bound.size());
    };
    std::string all;
    for (const std::string& t : tokens) all += (all.empty() ? "" : " & ") + t + ":*";  // letters, digits
    std::string check;
    if (!all.empty()) check = "ts_match_vq(search_vector, to_tsquery('simple', " + bind(all) + "))";
    for (const std::string& c : codes)
      check +=
          (check.empty() ? "(" : " AND (") + std::string("ts_match_vq(search_vector, to_tsquery('simple', ") +
          bind(c + ":*") +
          ")) OR strpos(lower(number || ' ' || invoice_id || ' ' || uuid || ' ' || supplier_tax_number || ' "
          "' || customer_tax_number), " +
          bind(c) + ") > 0)";
    const SqlRows probe = Run("SELECT count(*), count(*) FILTER (WHERE kept) FROM (SELECT " + check +
                                  " AS kept FROM invoices WHERE " + scope + order + " LIMIT " +
                                  std::to_string(kProbeRows) + ") newest",
                              bound, false, false);
    const double read = std::stod(probe[0][0]), kept = std::stod(probe[0][1]);
    // A piece of an identifier through the trigrams costs every row holding its commonest trigram
    // ("000" is in every number): when it is in more than a few of the newest rows, checking each of the
    // taxpayer's rows finds the page sooner.
    const bool each = read < kProbeRows ||
                      (firstRows > 0 ? kept * kWalkedPages >= static_cast<double>(firstRows)
                                     : kept >= kEachRowShare * read) ||
                      (!codes.empty() && kept >= kCodeShare * read);
    if (!each) return std::nullopt;
    values = std::move(bound);
    return check;
  }

  std::string MatchWordStart(const std::string& token, std::vector<SqlValue>& values) override {
    values.push_back(SqlValue::Of(token + ":*"));  // token: letters, digits
    return "search_vector @@ to_tsquery('simple', ?" + std::to_string(values.size()) + ")";
  }

  WordsMatch MatchWords(const std::vector<std::string>& tokens, std::vector<SqlValue>& values, bool firstRows,
                        const std::string& scope) override {
    // Through the GIN index every word's start is read as all the rows of every word it begins, and
    // the rows of several are intersected as bitmaps: two common words cost a tenth of a second or
    // more, a short number's start ("4") far more. So one word leads, the rarest by the planner's
    // statistics of the words, and the others are checked on the rows it finds (ts_match_vq), never
    // through the index. A short number never leads.
    struct Word {
      std::string query;
      double rows;
    };
    std::vector<Word> candidates;
    std::string shortNumbers;
    for (const auto& t : tokens) {  // t: letters, digits
      const bool isShortNumber = t.size() <= kShortNumber &&
                                 std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (isShortNumber)
        shortNumbers += (shortNumbers.empty() ? "" : " & ") + t + ":*";
      else
        candidates.push_back({t + ":*", EstimatedRows(t + ":*")});
    }
    std::string others = shortNumbers;
    if (candidates.empty()) {
      values.push_back(SqlValue::Of(others));
      return {"", "ts_match_vq(search_vector, to_tsquery('simple', ?" + std::to_string(values.size()) + "))"};
    }
    const auto leader = std::min_element(candidates.begin(), candidates.end(),
                                         [](const Word& a, const Word& b) { return a.rows < b.rows; });
    for (auto w = candidates.begin(); w != candidates.end(); ++w)
      if (w != leader) others += (others.empty() ? "" : " & ") + w->query;
    values.push_back(SqlValue::Of(leader->query));
    std::string match = "search_vector @@ to_tsquery('simple', ?" + std::to_string(values.size()) + ")";
    if (!others.empty()) {
      values.push_back(SqlValue::Of(others));
      match +=
          " AND ts_match_vq(search_vector, to_tsquery('simple', ?" + std::to_string(values.size()) + "))";
    }
    // The query's other conditions too: a taxpayer's rows among a common word's are read alone.
    WordsMatch sorted{
        "WITH matching AS MATERIALIZED (SELECT id FROM invoices WHERE " + scope + " AND " + match + ") ",
        "id IN (SELECT id FROM matching)"};
    if (!firstRows || leader->rows <= kLeadingRows) return sorted;
    // A common leader: walking the order's index reads rows until enough match, about
    // kFirstRows × all rows / the rows matching; sorting reads every row of the leader. The rows
    // matching are told by how many of a sample of the leader's rows the other words keep.
    double kept = 1;
    if (!others.empty()) {
      const auto sample = db_.Execute(
          "SELECT count(*), count(*) FILTER (WHERE ts_match_vq(search_vector, to_tsquery('simple', $2))) "
          "FROM (SELECT search_vector FROM invoices WHERE search_vector @@ to_tsquery('simple', $1) LIMIT "
          "$3) s",
          {leader->query, others, std::to_string(kSampleRows)});
      const double read = std::stod(sample.Text(0, 0));
      kept = read > 0 ? std::stod(sample.Text(0, 1)) / read : 0;
    }
    const double matching = leader->rows * kept;
    const double walked = matching > 0 ? kFirstRows * TableRows() / matching : TableRows();
    if (walked > leader->rows) return sorted;
    return {"", match};
  }

 private:
  // The rows the planner expects a word's start to match, from the statistics the server keeps of
  // the words (kept a few minutes: they change slowly).
  double EstimatedRows(const std::string& query) {
    if (std::chrono::steady_clock::now() - estimated_ > std::chrono::minutes(5)) {
      estimates_.clear();
      tableRows_ = -1;
      estimated_ = std::chrono::steady_clock::now();
    }
    if (const auto known = estimates_.find(query); known != estimates_.end()) return known->second;
    const auto plan = db_.Execute(
        "EXPLAIN (FORMAT JSON) SELECT 1 FROM invoices WHERE search_vector @@ to_tsquery('simple', $1)",
        {query});
    const std::string text = plan.Text(0, 0);
    const std::size_t at = text.find("\"Plan Rows\": ");
    const double rows = at == std::string::npos ? 0 : std::atof(text.c_str() + at + 13);
    if (estimates_.size() > 4096) estimates_.clear();
    estimates_[query] = rows;
    return rows;
  }
  double TableRows() {
    if (tableRows_ < 0)
      tableRows_ = std::max(
          1.0, std::stod(db_.Execute("SELECT greatest(reltuples, 0)::float8 FROM pg_class WHERE oid = "
                                     "'invoices'::regclass")
                             .Text(0, 0)));
    return tableRows_;
  }
  std::unordered_map<std::string, double> estimates_;
  double tableRows_ = -1;
  std::chrono::steady_clock::time_point estimated_ = std::chrono::steady_clock::now();

  std::string location_;
  postgres::Connection db_;
};

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& url, Access access) {
  return OpenSqlStore(std::make_unique<PostgresEngine>(url, access), access);
}

}  // namespace archive
