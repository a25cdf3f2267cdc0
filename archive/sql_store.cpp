// The archive's one query layer: storing, reading, searching and migrating, the same for both
// engines; what differs lives in each engine's EngineSql and MatchWords.
#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

#include "archive/errors.h"
#include "archive/fold.h"
#include "archive/messages.h"
#include "archive/record.h"
#include "archive/sql_engine.h"
#include "archive/store_engines.h"
#include "soap/messages.h"

namespace archive {
namespace {

// A query word that may be a piece of an identifier: three characters or more, a digit among them.
bool IsCodePiece(const std::string& token) {
  return token.size() >= 3 &&
         std::any_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The record's fields as ?1 to ?16, its document as ?17.
std::vector<SqlValue> Fields(const Record& r) {
  return {SqlValue::Of(r.account),      SqlValue::Of(r.number),
          SqlValue::Of(r.invoiceId),    SqlValue::Of(r.sha256),
          SqlValue::Of(r.uuid),         SqlValue::Of(r.issueDate),
          SqlValue::Of(r.supplierName), SqlValue::Of(r.supplierTaxNumber),
          SqlValue::Of(r.customerName), SqlValue::Of(r.customerTaxNumber),
          SqlValue::Of(r.payable),      SqlValue::Of(r.payableScaled),
          SqlValue::Of(r.currency),     SqlValue::Of(r.signature),
          SqlValue::Of(r.searchText),   SqlValue::Of(r.fetchedAt),
          SqlValue::Bytes(r.document)};
}

std::int64_t Integer(const std::string& text) { return text.empty() ? 0 : std::stoll(text); }

// An indexed amount (times 10^kAmountScale, as the engine sums it) back as an exact decimal.
std::optional<invoice::Decimal> FromScaled(std::string digits) {
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  if (digits.size() <= kAmountScale) digits.insert(0, kAmountScale + 1 - digits.size(), '0');
  digits.insert(digits.size() - kAmountScale, ".");
  while (digits.size() - digits.find('.') > 3 && digits.back() == '0') digits.pop_back();  // kuruş at least
  return invoice::Decimal::Parse((negative ? "-" : "") + digits);
}

class SqlStore : public Store {
 public:
  SqlStore(std::unique_ptr<SqlEngine> engine, Access access) : db_(std::move(engine)), sql_(db_->Sql()) {
    // Looked at before anything is written: a database that is not ours, or of a newer schema, is
    // left exactly as it was found.
    const bool ours = Integer(db_->Run(sql_.hasSchemaTable)[0][0]) > 0;
    if (!ours && Integer(db_->Run(sql_.tableCount)[0][0]) > 0)
      throw ArchiveError(soap::Format(messages::kNotAnArchive, {db_->Location()}));
    const int version = ours ? Version() : 0;
    if (version > kSchemaVersion) throw ArchiveError(NewerSchemaMessage(db_->Location(), version));
    if (access == Access::ReadOnly) {
      if (version == 0) throw ArchiveError(soap::Format(messages::kNoArchive, {db_->Location()}));
      if (version < kSchemaVersion)
        throw ArchiveError(soap::Format(messages::kOlderSchema, {db_->Location(), std::to_string(version),
                                                                 std::to_string(kSchemaVersion)}));
      return;
    }
    db_->PrepareForWriting();
    Migrate();
    CheckPending();
  }

  std::vector<PutResult> PutAll(const std::vector<Record>& records) override {
    SqlTransaction tx(*db_);
    std::vector<PutResult> results;
    for (const Record& r : records) results.push_back(PutOne(r));
    tx.Commit();
    return results;
  }

  bool Has(const std::string& account, const std::string& number) override {
    return !db_->Run("SELECT 1 FROM invoices WHERE account = ?1 AND number = ?2",
                     {SqlValue::Of(account), SqlValue::Of(number)}, true)
                .empty();
  }

  std::optional<Listed> Find(const std::string& account, const std::string& number) override {
    SqlRows rows =
        db_->Run("SELECT issue_date, payable, currency FROM invoices WHERE account = ?1 AND number = ?2",
                 {SqlValue::Of(account), SqlValue::Of(number)}, true);
    if (rows.empty()) return std::nullopt;
    return Listed{std::move(rows[0][0]), std::move(rows[0][1]), std::move(rows[0][2])};
  }

  std::optional<std::string> Document(const std::string& account, const std::string& number) override {
    SqlRows rows = db_->Run(sql_.document, {SqlValue::Of(account), SqlValue::Of(number)}, true, true);
    if (rows.empty()) return std::nullopt;
    if (Sha256Hex(rows[0][0]) != rows[0][1])
      throw ArchiveError(soap::Format(messages::kChangedDocument, {number, account, db_->Location()}));
    return std::move(rows[0][0]);
  }

  std::optional<std::string> Findings(const std::string& account, const std::string& number) override {
    SqlRows rows =
        db_->Run("SELECT findings FROM invoices WHERE account = ?1 AND number = ?2 AND findings IS NOT NULL",
                 {SqlValue::Of(account), SqlValue::Of(number)}, true);
    if (rows.empty()) return std::nullopt;
    return std::move(rows[0][0]);
  }

  std::vector<Row> Search(const Query& q) override {
    std::vector<SqlValue> values;
    std::string sql = Select(
        "SELECT account, number, issue_date, supplier_name, customer_name, payable, currency, uuid, "
        "signature, invoice_id, validity FROM invoices",
        q, values);
    sql += OrderBy(q);
    if (q.limit > 0 || q.offset > 0) {
      values.push_back(SqlValue::Of(q.limit > 0 ? static_cast<std::int64_t>(q.limit)
                                                : std::numeric_limits<std::int64_t>::max()));
      sql += " LIMIT ?" + std::to_string(values.size());
    }
    if (q.offset > 0) {
      values.push_back(SqlValue::Of(static_cast<std::int64_t>(q.offset)));
      sql += " OFFSET ?" + std::to_string(values.size());
    }
    std::vector<Row> rows;
    for (auto& c : db_->Run(sql, values))
      rows.push_back({std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3]), std::move(c[4]),
                      std::move(c[5]), std::move(c[6]), std::move(c[7]), std::move(c[8]), std::move(c[9]),
                      std::move(c[10]), std::string()});
    return rows;
  }

  std::vector<std::int64_t> SearchKeys(const Query& q) override {
    std::vector<SqlValue> values;
    const std::string sql = Select("SELECT id FROM invoices", q, values) + OrderBy(q);
    std::vector<std::int64_t> keys;
    for (const auto& c : db_->Run(sql, values)) keys.push_back(Integer(c[0]));
    return keys;
  }

  std::vector<Row> RowsOf(const std::vector<std::int64_t>& keys, bool withFigures) override {
    if (keys.empty()) return {};
    std::vector<SqlValue> values;
    std::string in;
    for (const std::int64_t k : keys) {
      values.push_back(SqlValue::Of(k));
      in += (in.empty() ? "?" : ", ?") + std::to_string(values.size());
    }
    const std::string sql =
        std::string(
            "SELECT id, account, number, issue_date, supplier_name, customer_name, payable, currency, uuid, "
            "signature, invoice_id, validity") +
        (withFigures ? ", figures" : "") + " FROM invoices WHERE id IN (" + in + ")";
    std::map<std::int64_t, Row> byKey;
    for (auto& c : db_->Run(sql, values))
      byKey[Integer(c[0])] = {
          std::move(c[1]),  std::move(c[2]),  std::move(c[3]),
          std::move(c[4]),  std::move(c[5]),  std::move(c[6]),
          std::move(c[7]),  std::move(c[8]),  std::move(c[9]),
          std::move(c[10]), std::move(c[11]), withFigures ? std::move(c[12]) : std::string()};
    std::vector<Row> rows;
    for (const std::int64_t k : keys)
      if (auto it = byKey.find(k); it != byKey.end()) rows.push_back(std::move(it->second));
    return rows;
  }

  Summary Summarize(const Query& q) override {
    std::vector<SqlValue> values;
    const std::string sql =
        Select("SELECT currency, count(*), sum(payable_scaled), sum(vat_scaled) FROM invoices", q, values) +
        " GROUP BY currency ORDER BY currency";
    Summary s;
    for (const auto& c : db_->Run(sql, values)) {
      s.count += Integer(c[1]);
      if (const auto total = FromScaled(c[2].empty() ? "0" : c[2]))
        s.payableByCurrency.emplace_back(c[0], *total);
      if (!c[3].empty())
        if (const auto vat = FromScaled(c[3])) s.vatByCurrency.emplace_back(c[0], *vat);
    }
    return s;
  }

  Info Describe() override {
    Info info;
    info.engine = db_->Name();
    info.location = db_->Location();
    const SqlRows r = db_->Run(
        "SELECT (SELECT version FROM fatura_schema), (SELECT count(*) FROM invoices), "
        "(SELECT count(*) FROM invoice_history), (SELECT count(DISTINCT account) FROM invoices), "
        "(SELECT count(*) FROM invoices WHERE validity = 'valid'), "
        "(SELECT count(*) FROM invoices WHERE validity = 'warning'), "
        "(SELECT count(*) FROM invoices WHERE validity = 'invalid'), "
        "(SELECT count(*) FROM invoices WHERE validity IS NULL)");
    info.schemaVersion = static_cast<int>(Integer(r[0][0]));
    info.invoices = Integer(r[0][1]);
    info.earlierVersions = Integer(r[0][2]);
    info.accounts = Integer(r[0][3]);
    info.valid = Integer(r[0][4]);
    info.withWarnings = Integer(r[0][5]);
    info.invalid = Integer(r[0][6]);
    info.unchecked = Integer(r[0][7]);
    return info;
  }

 private:
  // The columns and source given, with only the query's conditions, so that the planner can use the
  // index each one has; the SQL is made of fixed pieces, every value is bound.
  std::string Select(const std::string& columnsAndSource, const Query& q, std::vector<SqlValue>& values) {
    std::string sql = columnsAndSource + " WHERE 1 = 1";
    auto condition = [&](const char* piece, SqlValue value) {
      values.push_back(std::move(value));
      sql += std::string(" AND ") + piece + std::to_string(values.size());
    };
    if (q.account) condition("account = ?", SqlValue::Of(*q.account));
    if (q.fromDate) condition("issue_date >= ?", SqlValue::Of(*q.fromDate));
    if (q.toDate) condition("issue_date <= ?", SqlValue::Of(*q.toDate));
    // An amount beyond the index's integers is an error, never a condition silently left out.
    auto scaled = [](const invoice::Decimal& amount) {
      const auto value = amount.Scaled(kAmountScale);
      if (!value) throw ArchiveError(soap::Format(messages::kAmountBeyondIndex, {amount.ToString()}));
      return *value;
    };
    if (!q.validity.empty()) {
      std::string in;
      for (const std::string& v : q.validity) {
        values.push_back(SqlValue::Of(v));
        in += (in.empty() ? "?" : ", ?") + std::to_string(values.size());
      }
      sql += " AND validity IN (" + in + ")";
    }
    if (q.minAmount) condition("payable_scaled >= ?", SqlValue::Of(scaled(*q.minAmount)));
    if (q.maxAmount) condition("payable_scaled <= ?", SqlValue::Of(scaled(*q.maxAmount)));
    // Words match a word's start. A piece of a number, an ETTN or a tax number (a word with a digit)
    // matches anywhere inside one of them too: people type the part they see or remember.
    std::vector<std::string> words, codes;
    for (std::string& t : SearchTokens(q.text)) (IsCodePiece(t) ? codes : words).push_back(std::move(t));
    for (const std::string& code : codes) {
      const std::string start = db_->MatchWordStart(code, values);
      values.push_back(SqlValue::Of("%" + code + "%"));  // code: letters and digits, nothing LIKE reads
      sql += " AND (" + start +
             " OR lower(number || ' ' || invoice_id || ' ' || uuid || ' ' || supplier_tax_number || ' ' || "
             "customer_tax_number) LIKE ?" +
             std::to_string(values.size()) + ")";
    }
    if (!words.empty()) {
      const WordsMatch match = db_->MatchWords(words, values);
      sql = match.prefix + sql + " AND " + match.condition;
    }
    return sql;
  }

  // Inside the caller's transaction: a unique key and INSERT ... ON CONFLICT, never check-then-insert,
  // so that concurrent writers store each invoice once.
  PutResult PutOne(const Record& r) {
    std::vector<SqlValue> fields = Fields(r);
    const SqlRows added = db_->Run(sql_.insert, fields, true);
    if (!added.empty()) {
      if (sql_.insertDocument)
        db_->Run(sql_.insertDocument, {SqlValue::Of(Integer(added[0][0])), SqlValue::Bytes(r.document)},
                 true);
      KeepCheck(Integer(added[0][0]), r);
      return PutResult::Added;
    }
    const SqlRows current = db_->Run(sql_.current, {SqlValue::Of(r.account), SqlValue::Of(r.number)}, true);
    if (current.empty())
      throw ArchiveError(soap::Format(messages::kVanished, {db_->Name(), db_->Location(), r.number}));
    const std::int64_t id = Integer(current[0][0]);
    if (current[0][1] == r.sha256) return PutResult::Unchanged;
    db_->Run(sql_.keepInHistory, {SqlValue::Of(id), SqlValue::Of(r.fetchedAt)}, true);
    fields.push_back(SqlValue::Of(id));
    db_->Run(sql_.update, fields, true);
    if (sql_.updateDocument)
      db_->Run(sql_.updateDocument, {SqlValue::Of(id), SqlValue::Bytes(r.document)}, true);
    KeepCheck(id, r);
    return PutResult::Changed;
  }

  // The record's check beside it; a record made without one is checked when a writer next opens.
  void KeepCheck(std::int64_t id, const Record& r) {
    const bool checked = !r.validity.empty();
    db_->Run("UPDATE invoices SET validity = ?1, findings = ?2, figures = ?3, vat_scaled = ?4 WHERE id = ?5",
             {checked ? SqlValue::Of(r.validity) : SqlValue{},
              checked ? SqlValue::Of(r.findings) : SqlValue{}, checked ? SqlValue::Of(r.figures) : SqlValue{},
              checked ? SqlValue::Of(r.vatScaled) : SqlValue{}, SqlValue::Of(id)},
             true);
  }

  // Invoices kept before their check was: checked a batch per transaction, so that an opening cut
  // short leaves the rest for the next. Another writer doing the same at once writes the same.
  void CheckPending() {
    constexpr std::int64_t kBatch = 100;
    for (;;) {
      const SqlRows pending = db_->Run(
          "SELECT id, account, number, fetched_at FROM invoices WHERE validity IS NULL ORDER BY id LIMIT ?1",
          {SqlValue::Of(kBatch)});
      if (pending.empty()) return;
      std::vector<std::vector<SqlValue>> updates;
      for (const auto& row : pending) {
        SqlRows doc = db_->Run(sql_.document, {SqlValue::Of(row[1]), SqlValue::Of(row[2])}, true, true);
        Record r;
        r.document = doc.empty() ? std::string() : std::move(doc[0][0]);
        r.fetchedAt = row[3];
        DeriveFromDocument(r);
        updates.push_back({SqlValue::Of(r.validity), SqlValue::Of(r.findings), SqlValue::Of(r.figures),
                           SqlValue::Of(r.vatScaled), SqlValue::Of(Integer(row[0]))});
      }
      SqlTransaction tx(*db_);
      for (const auto& u : updates)
        db_->Run(
            "UPDATE invoices SET validity = ?1, findings = ?2, figures = ?3, vat_scaled = ?4 WHERE id = ?5 "
            "AND "
            "validity IS NULL",
            u, true);
      tx.Commit();
    }
  }

  int Version() {
    const SqlRows rows = db_->Run("SELECT version FROM fatura_schema");
    return rows.empty() ? 0 : static_cast<int>(Integer(rows[0][0]));
  }

  // One writer migrates; others wait for its transaction, then find the work done.
  void Migrate() {
    SqlTransaction tx(*db_);
    if (sql_.migrationLock) db_->Run(sql_.migrationLock);
    db_->RunScript("CREATE TABLE IF NOT EXISTS fatura_schema (version INTEGER NOT NULL)");
    const int version = Version();
    if (version > kSchemaVersion) throw ArchiveError(NewerSchemaMessage(db_->Location(), version));
    for (int v = version; v < kSchemaVersion; ++v)
      db_->RunScript(sql_.migrations[static_cast<std::size_t>(v)]);
    if (version == 0)
      db_->Run("INSERT INTO fatura_schema (version) VALUES (?1)",
               {SqlValue::Of(std::int64_t{kSchemaVersion})});
    else if (version < kSchemaVersion)
      db_->Run("UPDATE fatura_schema SET version = ?1", {SqlValue::Of(std::int64_t{kSchemaVersion})});
    tx.Commit();
  }

  std::unique_ptr<SqlEngine> db_;
  const EngineSql& sql_;
};

}  // namespace

std::unique_ptr<Store> OpenSqlStore(std::unique_ptr<SqlEngine> engine, Access access) {
  return std::make_unique<SqlStore>(std::move(engine), access);
}

std::size_t HighestPlaceholder(const std::string& sql) {
  std::size_t highest = 0;
  for (std::size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at + 1)) {
    std::size_t n = 0, i = at + 1;
    for (; i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])); ++i)
      n = n * 10 + static_cast<std::size_t>(sql[i] - '0');
    highest = std::max(highest, n);
  }
  return highest;
}

}  // namespace archive
