// The archive on a PostgreSQL server: one transaction per stored invoice, a unique key and
// INSERT ... ON CONFLICT so that concurrent syncs store each invoice once, and a GIN index over the
// folded search text.
#include "archive/errors.h"
#include "archive/fold.h"
#include "archive/postgres.h"
#include "archive/store_engines.h"

namespace archive {
namespace {

// Migrations run under this advisory lock, so that programs opening a new archive at once wait for
// the first instead of racing it.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7262874661)";

// Entry v takes a schema from version v to v + 1, and Migrate picks entries by the stored version.
// An archive that already ran an entry does not run it again, so a schema change needs a new entry
// at the end instead of an edit here. search_vector is generated from search_text by the server,
// so the INSERT and UPDATE below leave it out.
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
};
// Migrate indexes the array up to kSchemaVersion - 1, so raising the version without adding a
// script would read past its end; this stops the build instead.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

using postgres::Param;

// Words found in at least this many invoices are common (see Search).
constexpr int kCommonWordRows = 1000;

// The order here is the numbering $1 to $17 in both the INSERT and the UPDATE of PutOne. A new
// column has to be added in the same place in all three, or values land in the wrong columns.
std::vector<Param> Fields(const Record& r) {
  // An invoice without a scaled amount stores NULL in payable_scaled, the one column of the table
  // declared without NOT NULL or a generated value.
  return {r.account,
          r.number,
          r.invoiceId,
          Param(r.document, true),
          r.sha256,
          r.uuid,
          r.issueDate,
          r.supplierName,
          r.supplierTaxNumber,
          r.customerName,
          r.customerTaxNumber,
          r.payable,
          r.payableScaled ? Param(std::to_string(*r.payableScaled)) : Param(std::nullopt),
          r.currency,
          r.signature,
          r.searchText,
          r.fetchedAt};
}

// The object holds one connection and its methods run on it, which is why the statements of PutOne
// fall into the transaction PutAll has opened.
class PostgresStore : public Store {
 public:
  // Migrating in the constructor means that no other method can meet a missing or older schema; a
  // failure there leaves no object behind.
  explicit PostgresStore(const std::string& url) : location_(RedactLocation(url)), db_(url, location_) {
    Migrate();
  }

  // One transaction covers the whole batch, and Commit is reached only once PutOne has returned
  // for the last record. If one throws, the caller gets no results, not even for the records
  // before it. Results stand in the order of the records.
  std::vector<PutResult> PutAll(const std::vector<Record>& records) override {
    postgres::Transaction tx(db_);
    std::vector<PutResult> results;
    for (const Record& r : records) results.push_back(PutOne(r));
    tx.Commit();
    return results;
  }

  // Inside the caller's transaction.
  PutResult PutOne(const Record& r) {
    // RETURNING yields a row only for a real insert; on a conflict DO NOTHING returns none, which
    // is how the two cases are told apart. If another transaction has inserted the same key but
    // not yet ended, this statement waits for it.
    const auto added = db_.Execute(
        "INSERT INTO invoices (account, number, invoice_id, document, sha256, uuid, issue_date, "
        "supplier_name, "
        "supplier_tax_number, customer_name, customer_tax_number, payable, payable_scaled, currency, "
        "signature, "
        "search_text, fetched_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
        "$16, $17) "
        "ON CONFLICT (account, number) DO NOTHING RETURNING id",
        Fields(r));
    if (added.Rows() == 1) return PutResult::Added;
    // Locked until the end of the transaction: a concurrent change of the same invoice waits.
    const auto current =
        db_.Execute("SELECT id, sha256 FROM invoices WHERE account = $1 AND number = $2 FOR UPDATE",
                    {r.account, r.number});
    // The conflict showed that the row existed, but nothing locked it until the SELECT, so it can
    // be deleted between the two statements.
    if (current.Rows() != 1)
      throw ArchiveError("PostgreSQL: " + location_ + ": invoice " + r.number + " vanished while stored");
    const std::string id = current.Text(0, 0);
    // The hash alone decides. With an equal one nothing is written, so fetched_at keeps the time
    // of the earlier fetch.
    if (current.Text(0, 1) == r.sha256) return PutResult::Unchanged;
    // Must run before the UPDATE, since it copies the old document out of the row about to be
    // overwritten; the new fetch time becomes replaced_at. If an invoice goes from content A to B,
    // back to A and again to B, the history gets A, then B, and the second A is skipped by the
    // unique key, leaving the first copy's times.
    db_.Execute(
        "INSERT INTO invoice_history (account, number, document, sha256, fetched_at, replaced_at) "
        "SELECT account, number, document, sha256, fetched_at, $2 FROM invoices WHERE id = $1 "
        "ON CONFLICT (account, number, sha256) DO NOTHING",
        {id, r.fetchedAt});
    std::vector<Param> params = Fields(r);
    // Becomes $18, after the seventeen values of Fields.
    params.emplace_back(id);
    db_.Execute(
        "UPDATE invoices SET account = $1, number = $2, invoice_id = $3, document = $4, sha256 = $5, uuid = "
        "$6, "
        "issue_date = $7, supplier_name = $8, supplier_tax_number = $9, customer_name = $10, "
        "customer_tax_number = $11, payable = $12, payable_scaled = $13, currency = $14, signature = $15, "
        "search_text = $16, fetched_at = $17 WHERE id = $18",
        params);
    return PutResult::Changed;
  }

  bool Has(const std::string& account, const std::string& number) override {
    return db_.Execute("SELECT 1 FROM invoices WHERE account = $1 AND number = $2", {account, number})
               .Rows() == 1;
  }

  // Gives the current document; versions moved to invoice_history are not looked at. nullopt means
  // that no such invoice is stored.
  std::optional<std::string> Document(const std::string& account, const std::string& number) override {
    const auto r = db_.Execute("SELECT document FROM invoices WHERE account = $1 AND number = $2",
                               {account, number}, true);
    if (r.Rows() != 1) return std::nullopt;
    return r.Text(0, 0);
  }

  std::vector<Row> Search(const Query& q) override {
    // Only the conditions the query has, so that the planner can use the index each one has; the
    // SQL is made of fixed pieces, every value is a parameter.
    std::string sql =
        "SELECT account, number, issue_date, supplier_name, customer_name, payable, currency, uuid, "
        "signature "
        "FROM invoices WHERE true";
    std::vector<Param> values;
    // The value is appended first, so the new size of values is its placeholder number. With just
    // an account and an end date set, the pieces become "account = $1" and "issue_date <= $2".
    auto condition = [&](const char* piece, std::string value, const char* cast = "") {
      values.emplace_back(std::move(value));
      sql += std::string(" AND ") + piece + std::to_string(values.size()) + cast;
    };
    if (q.account) condition("account = $", *q.account);
    // issue_date is a TEXT column, so both bounds compare as text, which follows the calendar for
    // dates written YYYY-MM-DD.
    if (q.fromDate) condition("issue_date >= $", *q.fromDate);
    if (q.toDate) condition("issue_date <= $", *q.toDate);
    // A NULL payable_scaled satisfies no comparison, so invoices without a scaled amount drop out
    // as soon as one of the two bounds applies.
    if (const auto min = q.minAmount ? q.minAmount->Scaled(kAmountScale) : std::nullopt)
      condition("payable_scaled >= $", std::to_string(*min), "::bigint");
    if (const auto max = q.maxAmount ? q.maxAmount->Scaled(kAmountScale) : std::nullopt)
      condition("payable_scaled <= $", std::to_string(*max), "::bigint");
    // Builds a prefix query in which every word must occur: the tokens "ali" and "vel" give "ali:*
    // & vel:*". to_tsquery reads operators in its argument, so a token holding one would change
    // the query or fail.
    std::string words;
    for (const auto& t : SearchTokens(q.text))
      words += (words.empty() ? "" : " & ") + t + ":*";  // t: letters, digits
    if (!words.empty()) {
      // Rare words are found through their index first and the few rows sorted; common ones by
      // walking the date index, which meets enough of them soon. The planner cannot tell the two
      // apart for a word's start (its guess is the same for both), so a capped count decides.
      const auto common = db_.Execute(
          "SELECT count(*) FROM (SELECT 1 FROM invoices WHERE search_vector @@ to_tsquery('simple', $1) "
          "LIMIT $2) c",
          {words, std::to_string(kCommonWordRows)});
      values.emplace_back(words);
      // Placeholders go by number, not by position in the text, so the WITH clause can be put in
      // front without renumbering: with an account and words, $2 appears before $1.
      const std::string index = std::to_string(values.size());
      // The count stops at the cap, so 1000 stands for "1000 or more" and 999 still takes the rare
      // path. It covers the whole table, not just the account asked for. MATERIALIZED keeps
      // PostgreSQL from folding the word search back into the outer query.
      if (std::stoll(common.Text(0, 0)) < kCommonWordRows)
        sql =
            "WITH matching AS MATERIALIZED (SELECT id FROM invoices WHERE search_vector @@ "
            "to_tsquery('simple', $" +
            index + ")) " + sql + " AND id IN (SELECT id FROM matching)";
      else
        sql += " AND search_vector @@ to_tsquery('simple', $" + index + ")";
    }
    // Both branches above leave sql ending in a condition, so the order can follow here, and LIMIT
    // and OFFSET after it.
    sql += OrderBy(q);
    // A limit of zero or less means no limit.
    if (q.limit > 0) {
      values.emplace_back(std::to_string(q.limit));
      sql += " LIMIT $" + std::to_string(values.size()) + "::bigint";
    }
    if (q.offset > 0) {
      values.emplace_back(std::to_string(q.offset));
      sql += " OFFSET $" + std::to_string(values.size()) + "::bigint";
    }
    const auto r = db_.Execute(sql, values);
    std::vector<Row> rows;
    // The columns are read by position, so the SELECT list and this initializer must change
    // together.
    for (int i = 0; i < r.Rows(); ++i)
      rows.push_back({r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3), r.Text(i, 4), r.Text(i, 5),
                      r.Text(i, 6), r.Text(i, 7), r.Text(i, 8)});
    return rows;
  }

  Info Describe() override {
    Info info;
    info.engine = "PostgreSQL " + db_.ServerVersion();
    info.location = location_;
    // A single statement, so the four figures come from one snapshot. The version subquery fails
    // if fatura_schema ever holds more than one row.
    const auto r = db_.Execute(
        "SELECT (SELECT version FROM fatura_schema), (SELECT count(*) FROM invoices), "
        "(SELECT count(*) FROM invoice_history), (SELECT count(DISTINCT account) FROM invoices)");
    info.schemaVersion = std::stoi(r.Text(0, 0));
    info.invoices = std::stoll(r.Text(0, 1));
    info.earlierVersions = std::stoll(r.Text(0, 2));
    info.accounts = std::stoll(r.Text(0, 3));
    return info;
  }

 private:
  void Migrate() {
    postgres::Transaction tx(db_);
    // Taken before the version is read: a program that waited here then reads the version the
    // first one committed and runs nothing twice. The lock ends with the transaction.
    db_.Execute(kMigrationLock);
    db_.Execute("CREATE TABLE IF NOT EXISTS fatura_schema (version INTEGER NOT NULL)");
    const auto r = db_.Execute("SELECT version FROM fatura_schema");
    // An empty table means a new archive, version 0.
    const int version = r.Rows() == 0 ? 0 : std::stoi(r.Text(0, 0));
    if (version > kSchemaVersion) throw ArchiveError(NewerSchemaMessage(location_, version));
    // The scripts and the version number commit together, so a script that fails leaves no
    // half-migrated schema on record.
    for (int v = version; v < kSchemaVersion; ++v) db_.ExecuteScript(kMigrations[v]);
    // Inserting only from version 0 and updating otherwise keeps the table at one row; an archive
    // already up to date gets neither.
    if (version == 0)
      db_.Execute("INSERT INTO fatura_schema (version) VALUES ($1)", {std::to_string(kSchemaVersion)});
    else if (version < kSchemaVersion)
      db_.Execute("UPDATE fatura_schema SET version = $1", {std::to_string(kSchemaVersion)});
    tx.Commit();
  }

  // Must stay declared before db_: members are initialized in this order, and db_ is constructed
  // with location_.
  std::string location_;
  postgres::Connection db_;
};

}  // namespace

// Connects and migrates before returning, so a connection failure or an archive with a newer
// schema shows up here as an exception.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url) {
  return std::make_unique<PostgresStore>(url);
}

}  // namespace archive
