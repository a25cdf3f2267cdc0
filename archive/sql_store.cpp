// The archive's one query layer: storing, reading, searching and migrating, the same for both
// engines; what differs lives in each engine's EngineStatements and MatchWords.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "archive/engines.h"
#include "archive/errors.h"
#include "archive/fold.h"
#include "archive/messages.h"
#include "archive/office.h"
#include "archive/packing.h"
#include "archive/record.h"
#include "archive/sql_engine.h"
#include "base/format.h"
#include "base/sha256.h"

#include <nlohmann/json.hpp>

namespace archive {
namespace {

// Runs f when the scope ends, however it ends; what f throws then is dropped.
template <typename F>
class OnExit {
 public:
  explicit OnExit(F f) : f_(std::move(f)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() {
    try {
      f_();
    } catch (...) {
    }
  }

 private:
  F f_;
};

// A query word that may be a piece of an identifier: three characters or more, a digit among them.
bool IsCodePiece(const std::string& token) {
  return token.size() >= 3 &&
         std::any_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The record's fields as ?1 to ?16, its stored document as ?17, its key, source and arrival as ?18 to
// ?20, the document's packing and size as received as ?21 and ?22, its taxpayer and direction as ?23
// and ?24 (the record key is its docKey here).
std::vector<SqlValue> Fields(const Record& r, const PackedDocument& packed) {
  return {SqlValue::Of(r.account),
          SqlValue::Of(r.number),
          SqlValue::Of(r.invoiceId),
          SqlValue::Of(r.sha256),
          SqlValue::Of(r.uuid),
          SqlValue::Of(r.issueDate),
          SqlValue::Of(r.supplierName),
          SqlValue::Of(r.supplierTaxNumber),
          SqlValue::Of(r.customerName),
          SqlValue::Of(r.customerTaxNumber),
          SqlValue::Of(r.payable),
          SqlValue::Of(r.payableScaled),
          SqlValue::Of(r.currency),
          SqlValue::Of(std::string(invoice::NameOf(r.signature))),
          SqlValue::Of(r.searchText),
          SqlValue::Of(r.fetchedAt),
          SqlValue::Bytes(packed.stored),
          SqlValue::Of(r.docKey),
          SqlValue::Of(r.source),
          SqlValue::Of(r.arrivedAt),
          SqlValue::Of(static_cast<std::int64_t>(packed.packing)),
          SqlValue::Of(static_cast<std::int64_t>(r.document.size())),
          SqlValue::Of(r.taxpayer),
          SqlValue::Of(r.direction)};
}

// The answers (a) archived to the invoice of the row at hand, which refer to it by its ETTN, or by its
// number between the same two parties (numbers repeat across suppliers): the answer's sender is the
// invoice's customer, its receiver the invoice's supplier. Found through the answers' index.
const std::string kAnswersToInvoice =
    "invoices a WHERE a.answers IN (lower(invoices.uuid), lower(invoices.invoice_id)) AND a.kind = "
    "'ApplicationResponse' AND (a.answers = lower(invoices.uuid) OR (a.supplier_tax_number = "
    "invoices.customer_tax_number AND a.customer_tax_number = invoices.supplier_tax_number))";

// The columns a Row is read from, in its order, the latest answer to an invoice last.
const std::string kRowColumns =
    "taxpayer, direction, account, number, issue_date, supplier_name, customer_name, payable, currency, "
    "uuid, signature, "
    "invoice_id, validity, kind, profile, source, arrived_at, (SELECT a.answer FROM " +
    kAnswersToInvoice + " AND invoices.kind = 'Invoice' ORDER BY a.issue_date DESC LIMIT 1)";
const std::string kUnanswered = " AND NOT EXISTS (SELECT 1 FROM " + kAnswersToInvoice + ")";

// A record with a duplicate: another record of its taxpayer and direction with the same supplier and
// printed number under another key (found through their index), or other bytes kept under its key.
const std::string kHasDuplicate =
    "(EXISTS (SELECT 1 FROM invoices o WHERE o.supplier_tax_number = invoices.supplier_tax_number AND "
    "lower(o.invoice_id) = lower(invoices.invoice_id) AND o.taxpayer = invoices.taxpayer AND o.direction = "
    "invoices.direction AND o.id <> invoices.id AND invoices.invoice_id <> '') OR EXISTS (SELECT 1 FROM "
    "invoice_versions v WHERE v.doc_key = invoices.doc_key))";

Row RowFrom(std::vector<std::string>& c, std::size_t at) {
  Row r;
  std::string signature, validity;
  for (std::string* field : {&r.taxpayer, &r.direction, &r.account, &r.number, &r.issueDate, &r.supplierName,
                             &r.customerName, &r.payable, &r.currency, &r.uuid, &signature, &r.invoiceId,
                             &validity, &r.kind, &r.profile, &r.source, &r.arrivedAt, &r.answer})
    *field = std::move(c[at++]);
  r.signature = invoice::VerdictNamed(signature).value_or(invoice::Verdict::Unreadable);
  r.validity = invoice::ValidityNamed(validity);
  return r;
}

std::int64_t Integer(const std::string& text) { return text.empty() ? 0 : std::stoll(text); }

// An indexed amount (times 10^kAmountScale, as the engine sums it) back as an exact decimal.
std::optional<base::Decimal> FromScaled(std::string digits) {
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  if (digits.size() <= kAmountScale) digits.insert(0, kAmountScale + 1 - digits.size(), '0');
  digits.insert(digits.size() - kAmountScale, ".");
  while (digits.size() - digits.find('.') > 3 && digits.back() == '0') digits.pop_back();  // kuruş at least
  return base::Decimal::Parse((negative ? "-" : "") + digits);
}

// A text setting of an account's or a channel's JSON; "" when it is not one.
std::string SettingOf(const nlohmann::json& settings, const char* key) {
  return settings.is_object() && settings.contains(key) && settings[key].is_string()
             ? settings[key].get<std::string>()
             : std::string();
}

// Dates holding at least this many invoices are a large range (see Select).
constexpr std::int64_t kLargeRange = 20000;

class SqlStore : public Store {
 public:
  SqlStore(std::unique_ptr<SqlEngine> engine, Access access) : db_(std::move(engine)), sql_(db_->Sql()) {
    // Looked at before anything is written: a database that is not ours, or of a newer schema, is
    // left exactly as it was found.
    const bool ours = Integer(db_->Run(sql_.hasSchemaTable)[0][0]) > 0;
    if (!ours && Integer(db_->Run(sql_.tableCount)[0][0]) > 0)
      throw ArchiveError(base::Format(messages::kNotAnArchive, {db_->Location()}));
    const int version = ours ? Version() : 0;
    if (version > kSchemaVersion) throw ArchiveError(NewerSchemaMessage(db_->Location(), version));
    if (access == Access::ReadOnly) {
      if (version == 0) throw ArchiveError(base::Format(messages::kNoArchive, {db_->Location()}));
      if (version < kSchemaVersion)
        throw ArchiveError(base::Format(messages::kOlderSchema, {db_->Location(), std::to_string(version),
                                                                 std::to_string(kSchemaVersion)}));
      sees_ = office::SeesEverything(*db_);
      return;
    }
    db_->PrepareForWriting();
    Migrate(version);
    db_->AfterMigration();
    // An office's staff see only their taxpayers' rows and the read-only may write none: the passes
    // over the whole archive are the administrators' and the owner's.
    sees_ = office::SeesEverything(*db_);
    mayWrite_ = office::MayWrite(*db_);
    if (mayWrite_) CheckPending();
    if (sees_ && mayWrite_) {
      PackPending();
      ListPartUses();
    }
  }

  // The record's document packed: as the intake's workers packed it, when its parts still point into
  // these very bytes (a copied record's do not), else packed here.
  static PackedDocument PackedFor(const Record& r) {
    if (r.packed) {
      const char* begin = r.document.data();
      const char* end = begin + r.document.size();
      const bool within =
          std::all_of(r.packed->parts.begin(), r.packed->parts.end(), [&](const PackedPart& p) {
            return p.bytes.data() >= begin && p.bytes.data() + p.bytes.size() <= end;
          });
      if (within) return *r.packed;
    }
    return Pack(r.document);
  }

  std::vector<PutResult> PutAll(const std::vector<Record>& given) override {
    std::vector<PackedDocument> packed(given.size());
    std::vector<const PackedPart*> parts;
    for (std::size_t i = 0; i < given.size(); ++i) {
      packed[i] = PackedFor(given[i]);
      for (const PackedPart& p : packed[i].parts) parts.push_back(&p);
    }
    std::sort(parts.begin(), parts.end(),
              [](const PackedPart* a, const PackedPart* b) { return a->sha256 < b->sha256; });
    db_->SmallStatements(true);
    const OnExit large{[&] { db_->SmallStatements(false); }};
    SqlTransaction tx(*db_);
    pendingSound_.clear();
    // Each document as a record of every taxpayer it belongs to, read inside the transaction so that a
    // taxpayer added at once by another writer is either seen here or claims the document itself.
    Owners owners = ReadOwners();
    std::vector<Record> records;
    std::vector<std::size_t> origin;
    for (std::size_t i = 0; i < given.size(); ++i)
      for (const auto& [taxpayer, direction] : OwnersOf(given[i], owners)) {
        Record& r = records.emplace_back(given[i]);
        r.taxpayer = taxpayer;
        r.direction = direction;
        r.docKey = RecordKey(taxpayer, direction, given[i].docKey);
        origin.push_back(i);
      }
    if (!sees_)
      for (const Record& r : records)
        if (r.taxpayer.empty())
          throw ArchiveError(
              base::Format(messages::kNotGranted, {r.account.empty() ? r.source : r.number, db_->Who()}));
    KeepPartUses(records, origin, packed);
    // In key order, the shared parts first in theirs: two writers' batches lock rows in one order, so
    // that neither waits for the other while holding what the other waits for.
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable: the versions of one document go in as they came, the last one the document.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].docKey < records[b].docKey; });
    for (const PackedPart* p : parts) KeepPart(*p);
    // A document's result is its most telling record's: added before changed before kept.
    auto rank = [](PutResult r) {
      return r == PutResult::Added ? 3 : r == PutResult::Changed ? 2 : r == PutResult::Kept ? 1 : 0;
    };
    std::vector<PutResult> results(given.size(), PutResult::Unchanged);
    for (const std::size_t i : order) {
      const PutResult result = PutOne(records[i], packed[origin[i]]);
      if (rank(result) > rank(results[origin[i]])) results[origin[i]] = result;
    }
    tx.Commit();
    soundParts_.insert(pendingSound_.begin(), pendingSound_.end());
    pendingSound_.clear();
    return results;
  }

  bool Has(const std::string& account, const std::string& number) override {
    return !db_->Run("SELECT 1 FROM invoice_sources WHERE account = ?1 AND number = ?2 LIMIT 1",
                     {SqlValue::Of(account), SqlValue::Of(number)}, true)
                .empty();
  }

  std::optional<Listed> Find(const std::string& account, const std::string& number) override {
    SqlRows rows = db_->Run(
        "SELECT i.issue_date, i.payable, i.currency FROM invoice_sources s JOIN invoices i ON i.doc_key = "
        "s.doc_key WHERE s.account = ?1 AND s.number = ?2 LIMIT 1",
        {SqlValue::Of(account), SqlValue::Of(number)}, true);
    if (rows.empty()) return std::nullopt;
    return Listed{std::move(rows[0][0]), std::move(rows[0][1]), std::move(rows[0][2])};
  }

  std::optional<std::string> Document(const std::string& account, const std::string& number) override {
    SqlRows rows = db_->Run(sql_.document, {SqlValue::Of(account), SqlValue::Of(number)}, true, true);
    if (rows.empty()) return std::nullopt;
    return Received(rows[0], number, account);
  }

  std::optional<std::string> DocumentByEttn(const std::string& ettn) override {
    if (ettn.empty()) return std::nullopt;
    // Any record of it: every taxpayer's holds the same bytes. A document without an ETTN by its key.
    std::string key = DocumentKey(ettn, "");
    if (const SqlRows found = db_->Run("SELECT doc_key FROM invoices WHERE lower(uuid) = ?1 LIMIT 1",
                                       {SqlValue::Of(key)}, true);
        !found.empty())
      key = found[0][0];
    SqlRows rows = db_->Run(sql_.documentByKey, {SqlValue::Of(key)}, true, true);
    if (rows.empty()) return std::nullopt;
    return Received(rows[0], ettn, "");
  }

  std::vector<std::string> EttnsOfPrintedNumber(const std::string& printed, int limit) override {
    std::vector<std::string> ettns;
    for (auto& row :
         db_->Run("SELECT coalesce(nullif(uuid, ''), doc_key) FROM invoices WHERE invoice_id = ?1 "
                  "ORDER BY issue_date, doc_key LIMIT ?2",
                  {SqlValue::Of(printed), SqlValue::Of(static_cast<std::int64_t>(limit))}, true))
      ettns.push_back(std::move(row[0]));
    return ettns;
  }

  std::vector<Row> Linked(const std::string& account, const std::string& number) override {
    // me: the document; the branches: what it names (its references, what it answers) and what names it,
    // among the records of its own taxpayer (the same document in another's archive is another record).
    const std::string me =
        "(SELECT doc_key, lower(uuid) AS ettn, lower(invoice_id) AS printed, answers, taxpayer FROM invoices "
        "WHERE number = ?2 AND account = ?1 LIMIT 1)";
    const std::string sql =
        "WITH me AS " + me + " SELECT " + kRowColumns + " FROM invoices WHERE id IN (" +
        "SELECT i.id FROM invoice_refs r JOIN invoices i ON lower(i.uuid) = r.ref WHERE r.doc_key = "
        "(SELECT doc_key FROM me) "
        "UNION SELECT i.id FROM invoice_refs r JOIN invoices i ON lower(i.invoice_id) = r.ref WHERE "
        "r.doc_key = (SELECT doc_key FROM me) "
        "UNION SELECT id FROM invoices WHERE lower(uuid) = (SELECT answers FROM me) "
        "UNION SELECT id FROM invoices WHERE lower(invoice_id) = (SELECT answers FROM me) "
        "UNION SELECT i.id FROM invoice_refs r JOIN invoices i ON i.doc_key = r.doc_key WHERE r.ref IN "
        "((SELECT ettn FROM me), (SELECT printed FROM me)) "
        "UNION SELECT id FROM invoices WHERE answers IN ((SELECT ettn FROM me), (SELECT printed FROM me))"
        ") AND doc_key <> (SELECT doc_key FROM me) AND taxpayer = (SELECT taxpayer FROM me) ORDER BY "
        "issue_date, "
        "number LIMIT 50";
    std::vector<Row> rows;
    for (auto& c : db_->Run(sql, {SqlValue::Of(account), SqlValue::Of(number)}, true))
      rows.push_back(RowFrom(c, 0));
    return rows;
  }

  std::optional<std::string> Findings(const std::string& account, const std::string& number) override {
    SqlRows rows = db_->Run(
        "SELECT i.findings FROM invoice_sources s JOIN invoices i ON i.doc_key = s.doc_key WHERE s.account = "
        "?1 AND s.number = ?2 AND i.findings IS NOT NULL LIMIT 1",
        {SqlValue::Of(account), SqlValue::Of(number)}, true);
    if (rows.empty()) return std::nullopt;
    return std::move(rows[0][0]);
  }

  std::vector<Row> Search(const Query& q) override {
    std::vector<SqlValue> values;
    std::string sql =
        Select("SELECT " + kRowColumns + ", id, " + OrderKey(q.order) + " FROM invoices", q, values);
    if (q.after) {
      // Past the row in the order's terms: (key, number, id) compared as one, as the index is laid out.
      const char* past = q.descending ? " < " : " > ";
      values.push_back(SqlValue::Of(q.after->number));
      const std::string number = "?" + std::to_string(values.size());
      values.push_back(SqlValue::Of(q.after->id));
      const std::string id = "?" + std::to_string(values.size());
      if (q.order == Query::Order::Number) {
        sql += " AND (number, id)" + std::string(past) + "(" + number + ", " + id + ")";
      } else {
        values.push_back(OrderKeyIsNumber(q.order)
                             ? SqlValue::Of(static_cast<std::int64_t>(Integer(q.after->orderKey)))
                             : SqlValue::Of(q.after->orderKey));
        sql += " AND (" + OrderKey(q.order) + ", number, id)" + past + "(?" + std::to_string(values.size()) +
               ", " + number + ", " + id + ")";
      }
    }
    sql += OrderBy(q);
    if (q.limit > 0) {
      values.push_back(SqlValue::Of(static_cast<std::int64_t>(q.limit)));
      sql += " LIMIT ?" + std::to_string(values.size());
    }
    std::vector<Row> rows;
    for (auto& c : db_->Run(sql, values)) {
      Row& row = rows.emplace_back(RowFrom(c, 0));
      row.id = Integer(c[c.size() - 2]);
      row.orderKey = std::move(c.back());
    }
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
    const std::string sql = "SELECT id, " + kRowColumns + (withFigures ? ", figures" : "") +
                            " FROM invoices WHERE id IN (" + in + ")";
    std::map<std::int64_t, Row> byKey;
    for (auto& c : db_->Run(sql, values)) {
      Row row = RowFrom(c, 1);
      if (withFigures) row.figures = std::move(c.back());
      row.id = Integer(c[0]);
      byKey[row.id] = std::move(row);
    }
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
      // Delivery notes and answers carry no amount: no total of their own.
      if (c[2].empty() && c[0].empty()) continue;
      if (const auto total = FromScaled(c[2].empty() ? "0" : c[2]))
        s.payableByCurrency.emplace_back(c[0], *total);
      if (!c[3].empty())
        if (const auto vat = FromScaled(c[3])) s.vatByCurrency.emplace_back(c[0], *vat);
    }
    return s;
  }

  std::int64_t Count(const Query& q) override {
    std::vector<SqlValue> values;
    const std::string sql = Select("SELECT count(*) FROM invoices", q, values);
    return Integer(db_->Run(sql, values)[0][0]);
  }

  Info Describe(const Query& scope) override {
    Info info;
    info.engine = db_->Name();
    info.location = db_->Location();
    info.schemaVersion = Version();
    // Counted over what the scope finds (its taxpayer, direction, dates), kinds and checks alike.
    Query counted;
    counted.taxpayer = scope.taxpayer;
    counted.direction = scope.direction;
    counted.fromDate = scope.fromDate;
    counted.toDate = scope.toDate;
    std::vector<SqlValue> values;
    const std::string sql = Select(
        "SELECT count(*), count(DISTINCT CASE WHEN account <> '' THEN account END), "
        "sum(CASE WHEN validity = 'valid' THEN 1 ELSE 0 END), sum(CASE WHEN validity = 'warning' THEN 1 ELSE "
        "0 "
        "END), sum(CASE WHEN validity = 'invalid' THEN 1 ELSE 0 END), sum(CASE WHEN validity IS NULL THEN 1 "
        "ELSE 0 END), sum(CASE WHEN account = '' THEN 1 ELSE 0 END), sum(CASE WHEN taxpayer = '' THEN 1 ELSE "
        "0 "
        "END) FROM invoices",
        counted, values);
    const SqlRows r = db_->Run(sql, values);
    info.invoices = Integer(r[0][0]);
    info.accounts = Integer(r[0][1]);
    info.valid = Integer(r[0][2]);
    info.withWarnings = Integer(r[0][3]);
    info.invalid = Integer(r[0][4]);
    info.unchecked = Integer(r[0][5]);
    info.imported = Integer(r[0][6]);
    info.unassigned = Integer(r[0][7]);
    values.clear();
    counted.duplicates = true;
    info.duplicates =
        Integer(db_->Run(Select("SELECT count(*) FROM invoices", counted, values), values)[0][0]);
    counted.duplicates = false;
    info.taxpayers = scope.taxpayer ? (TaxpayerOf(*scope.taxpayer) ? 1 : 0)
                                    : Integer(db_->Run("SELECT count(*) FROM taxpayers")[0][0]);
    info.earlierVersions = Integer(db_->Run("SELECT count(*) FROM invoice_versions")[0][0]);
    const SqlRows documents = db_->Run(sql_.documentSizes);
    const SqlRows others = db_->Run(
        "SELECT (SELECT coalesce(sum(raw_size), 0) FROM invoice_versions), (SELECT coalesce(sum(" +
        std::string(sql_.byteLength) + "(document)), 0) FROM invoice_versions), (SELECT coalesce(sum(" +
        sql_.byteLength + "(bytes)), 0) FROM invoice_parts)");
    info.receivedBytes = Integer(documents[0][0]) + Integer(others[0][0]);
    info.storedBytes = Integer(documents[0][1]) + Integer(others[0][1]) + Integer(others[0][2]);
    values.clear();
    for (const auto& k :
         db_->Run(Select("SELECT coalesce(kind, ''), count(*) FROM invoices", counted, values) +
                      " GROUP BY coalesce(kind, '') ORDER BY 1",
                  values))
      info.byKind.emplace_back(k[0], Integer(k[1]));
    return info;
  }

  std::vector<Taxpayer> Taxpayers() override {
    std::vector<Taxpayer> all;
    for (auto& row : db_->Run("SELECT tax_number, title, short_name, added_at, (SELECT count(*) FROM "
                              "invoices WHERE taxpayer = "
                              "taxpayers.tax_number) FROM taxpayers ORDER BY title, tax_number"))
      all.push_back(
          {std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]), Integer(row[4])});
    return all;
  }

  std::optional<Taxpayer> TaxpayerOf(const std::string& taxNumber) override {
    for (const Taxpayer& t : Taxpayers())
      if (t.taxNumber == taxNumber) return t;
    return std::nullopt;
  }

  void AddTaxpayer(const Taxpayer& t) override {
    SqlTransaction tx(*db_);
    if (!db_->Run("SELECT 1 FROM taxpayers WHERE tax_number = ?1", {SqlValue::Of(t.taxNumber)}).empty())
      throw ArchiveError(base::Format(messages::kTaxpayerTaken, {t.taxNumber}));
    MakeTaxpayer(t.taxNumber, t.title);
    db_->Run("UPDATE taxpayers SET title = ?2, short_name = ?3 WHERE tax_number = ?1",
             {SqlValue::Of(t.taxNumber), SqlValue::Of(t.title), SqlValue::Of(t.shortName)});
    AuditIn(Entry("taxpayer-add", t.taxNumber,
                  Integer(db_->Run("SELECT count(*) FROM invoices WHERE taxpayer = ?1",
                                   {SqlValue::Of(t.taxNumber)})[0][0]),
                  t.title));
    tx.Commit();
  }

  void RenameTaxpayer(const std::string& taxNumber, const std::string& title,
                      const std::string& shortName) override {
    SqlTransaction tx(*db_);
    if (db_->Run(
               "UPDATE taxpayers SET title = ?2, short_name = ?3 WHERE tax_number = ?1 RETURNING tax_number",
               {SqlValue::Of(taxNumber), SqlValue::Of(title), SqlValue::Of(shortName)})
            .empty())
      throw ArchiveError(base::Format(messages::kNoSuchTaxpayer, {taxNumber}));
    AuditIn(Entry("taxpayer-rename", taxNumber, 0, title));
    tx.Commit();
  }

  std::int64_t RemoveTaxpayer(const std::string& taxNumber, bool withDocuments) override {
    SqlTransaction tx(*db_);
    const std::vector<SqlValue> number{SqlValue::Of(taxNumber)};
    if (db_->Run("SELECT 1 FROM taxpayers WHERE tax_number = ?1", number).empty())
      throw ArchiveError(base::Format(messages::kNoSuchTaxpayer, {taxNumber}));
    const std::int64_t documents =
        Integer(db_->Run("SELECT count(*) FROM invoices WHERE taxpayer = ?1", number)[0][0]);
    if (documents > 0 && !withDocuments)
      throw ArchiveError(
          base::Format(messages::kTaxpayerHasDocuments, {taxNumber, std::to_string(documents)}));
    for (const char* table : {"invoice_refs", "invoice_versions", "invoice_sources"})
      db_->Run(std::string("DELETE FROM ") + table +
                   " WHERE doc_key IN (SELECT doc_key FROM invoices WHERE taxpayer = ?1)",
               number);
    if (sql_.deleteDocuments) db_->Run(sql_.deleteDocuments, number);
    db_->Run("DELETE FROM invoices WHERE taxpayer = ?1", number);
    db_->Run("DELETE FROM account_syncs WHERE account IN (SELECT name FROM accounts WHERE taxpayer = ?1)",
             number);
    db_->Run("DELETE FROM accounts WHERE taxpayer = ?1", number);
    db_->Run("DELETE FROM taxpayers WHERE tax_number = ?1", number);
    AuditIn(Entry("taxpayer-remove", taxNumber, documents, withDocuments ? "with its documents" : ""));
    tx.Commit();
    return documents;
  }

  std::vector<Account> Accounts() override {
    std::vector<Account> all;
    for (auto& row : db_->Run("SELECT name, taxpayer, settings FROM accounts ORDER BY taxpayer, name")) {
      Account a;
      a.name = std::move(row[0]);
      a.taxpayer = std::move(row[1]);
      const auto settings = nlohmann::json::parse(row[2], nullptr, false);
      auto field = [&](const char* key) { return SettingOf(settings, key); };
      a.host = field("host");
      a.ns = field("namespace");
      a.serviceUrl = field("url");
      a.wsdl = field("wsdl");
      a.user = field("user");
      a.passwordFile = field("passwordFile");
      all.push_back(std::move(a));
    }
    return all;
  }

  void AddAccount(const Account& a) override {
    SqlTransaction tx(*db_);
    if (db_->Run("SELECT 1 FROM taxpayers WHERE tax_number = ?1", {SqlValue::Of(a.taxpayer)}).empty())
      throw ArchiveError(base::Format(messages::kNoSuchTaxpayer, {a.taxpayer}));
    const nlohmann::ordered_json settings{{"host", a.host},      {"namespace", a.ns},
                                          {"url", a.serviceUrl}, {"wsdl", a.wsdl},
                                          {"user", a.user},      {"passwordFile", a.passwordFile}};
    if (db_->Run("INSERT INTO accounts (name, taxpayer, settings) VALUES (?1, ?2, ?3) ON CONFLICT (name) DO "
                 "NOTHING RETURNING name",
                 {SqlValue::Of(a.name), SqlValue::Of(a.taxpayer), SqlValue::Of(settings.dump())})
            .empty())
      throw ArchiveError(base::Format(messages::kAccountTaken, {a.name}));
    // What the account fetched before it was named here is its taxpayer's.
    Claim(a.taxpayer);
    AuditIn(Entry("account-add", a.taxpayer, 0, a.name + " (" + a.user + " at " + a.host + ")"));
    tx.Commit();
  }

  bool RemoveAccount(const std::string& name) override {
    SqlTransaction tx(*db_);
    db_->Run("DELETE FROM account_syncs WHERE account = ?1", {SqlValue::Of(name)});
    const SqlRows removed =
        db_->Run("DELETE FROM accounts WHERE name = ?1 RETURNING taxpayer", {SqlValue::Of(name)});
    if (!removed.empty()) AuditIn(Entry("account-remove", removed[0][0], 0, name));
    tx.Commit();
    return !removed.empty();
  }

  void NoteSync(const SyncNote& n) override {
    SqlTransaction tx(*db_);
    db_->Run(
        "INSERT INTO account_syncs (account, synced_at, ok, result) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
        "(account) DO UPDATE SET synced_at = excluded.synced_at, ok = excluded.ok, result = excluded.result",
        {SqlValue::Of(n.account), SqlValue::Of(n.at), SqlValue::Of(std::int64_t{n.ok ? 1 : 0}),
         SqlValue::Of(n.result)});
    tx.Commit();
  }

  void Audit(AuditEntry entry) override {
    SqlTransaction tx(*db_);
    AuditIn(std::move(entry));
    tx.Commit();
  }

  std::vector<AuditEntry> AuditTrail(const Query& scope) override {
    std::string sql =
        "SELECT at, who, action, taxpayer, documents, sha256, detail FROM audit_log WHERE 1 = 1";
    std::vector<SqlValue> values;
    auto condition = [&](const std::string& piece, std::string value) {
      values.push_back(SqlValue::Of(std::move(value)));
      sql += " AND " + piece + std::to_string(values.size());
    };
    if (scope.taxpayer) condition("taxpayer = ?", *scope.taxpayer);
    if (scope.fromDate) condition("at >= ?", *scope.fromDate);
    if (scope.toDate) condition("at < ?", *scope.toDate + "T99");  // the whole last day
    std::vector<AuditEntry> trail;
    for (auto& r : db_->Run(sql + " ORDER BY id", values)) {
      AuditEntry e;
      e.at = std::move(r[0]);
      e.who = std::move(r[1]);
      e.action = std::move(r[2]);
      e.taxpayer = std::move(r[3]);
      e.documents = Integer(r[4]);
      e.sha256 = std::move(r[5]);
      e.detail = std::move(r[6]);
      trail.push_back(std::move(e));
    }
    return trail;
  }

  bool HoldAccount(const std::string& account) override { return db_->TryLock("sync:" + account); }
  void ReleaseAccount(const std::string& account) override { db_->Unlock("sync:" + account); }

  std::vector<SyncNote> SyncNotes() override {
    std::vector<SyncNote> all;
    for (auto& row : db_->Run("SELECT account, synced_at, ok, result FROM account_syncs ORDER BY account"))
      all.push_back({std::move(row[0]), std::move(row[1]), row[2] == "1", std::move(row[3])});
    return all;
  }

  std::vector<Channel> Channels() override {
    std::vector<Channel> all;
    for (auto& row :
         db_->Run("SELECT name, kind, taxpayer, settings FROM channels ORDER BY taxpayer, name")) {
      Channel c;
      c.name = std::move(row[0]);
      c.kind = std::move(row[1]);
      c.taxpayer = std::move(row[2]);
      const auto settings = nlohmann::json::parse(row[3], nullptr, false);
      auto field = [&](const char* key) { return SettingOf(settings, key); };
      c.url = field("url");
      c.user = field("user");
      c.passwordFile = field("passwordFile");
      c.caFile = field("caFile");
      c.moveTo = field("moveTo");
      c.path = field("path");
      all.push_back(std::move(c));
    }
    return all;
  }

  void AddChannel(const Channel& c) override {
    SqlTransaction tx(*db_);
    if (db_->Run("SELECT 1 FROM taxpayers WHERE tax_number = ?1", {SqlValue::Of(c.taxpayer)}).empty())
      throw ArchiveError(base::Format(messages::kNoSuchTaxpayer, {c.taxpayer}));
    const nlohmann::ordered_json settings{
        {"url", c.url},       {"user", c.user},     {"passwordFile", c.passwordFile},
        {"caFile", c.caFile}, {"moveTo", c.moveTo}, {"path", c.path}};
    if (db_->Run("INSERT INTO channels (name, kind, taxpayer, settings) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
                 "(name) DO NOTHING RETURNING name",
                 {SqlValue::Of(c.name), SqlValue::Of(c.kind), SqlValue::Of(c.taxpayer),
                  SqlValue::Of(settings.dump())})
            .empty())
      throw ArchiveError(base::Format(messages::kChannelTaken, {c.name}));
    AuditIn(Entry("channel-add", c.taxpayer, 0,
                  c.kind + " " + c.name + " (" + (c.path.empty() ? c.url : c.path) + ")"));
    tx.Commit();
  }

  bool RemoveChannel(const std::string& name) override {
    SqlTransaction tx(*db_);
    // What it took stays remembered under its name: a channel made again by that name takes nothing twice.
    db_->Run("DELETE FROM channel_runs WHERE channel = ?1", {SqlValue::Of(name)});
    const SqlRows removed =
        db_->Run("DELETE FROM channels WHERE name = ?1 RETURNING taxpayer", {SqlValue::Of(name)});
    if (!removed.empty()) AuditIn(Entry("channel-remove", removed[0][0], 0, name));
    tx.Commit();
    return !removed.empty();
  }

  bool NoteItem(const std::string& channel, const std::string& item, const std::string& outcome) override {
    return Retried([&] {
      SqlTransaction tx(*db_);
      const bool noted =
          !db_->Run(
                  "INSERT INTO channel_items (channel, item, seen_at, outcome) VALUES (?1, ?2, ?3, ?4) ON "
                  "CONFLICT (channel, item) DO NOTHING RETURNING item",
                  {SqlValue::Of(channel), SqlValue::Of(item), SqlValue::Of(UtcNow()), SqlValue::Of(outcome)},
                  true)
               .empty();
      tx.Commit();
      return noted;
    });
  }

  bool HasItem(const std::string& channel, const std::string& item) override {
    return !db_->Run("SELECT 1 FROM channel_items WHERE channel = ?1 AND item = ?2",
                     {SqlValue::Of(channel), SqlValue::Of(item)}, true)
                .empty();
  }

  void NoteChannelRun(const SyncNote& n) override {
    SqlTransaction tx(*db_);
    db_->Run(
        "INSERT INTO channel_runs (channel, ran_at, ok, result) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
        "(channel) DO UPDATE SET ran_at = excluded.ran_at, ok = excluded.ok, result = excluded.result",
        {SqlValue::Of(n.account), SqlValue::Of(n.at), SqlValue::Of(std::int64_t{n.ok ? 1 : 0}),
         SqlValue::Of(n.result)});
    tx.Commit();
  }

  std::vector<SyncNote> ChannelRuns() override {
    std::vector<SyncNote> all;
    for (auto& row : db_->Run("SELECT channel, ran_at, ok, result FROM channel_runs ORDER BY channel"))
      all.push_back({std::move(row[0]), std::move(row[1]), row[2] == "1", std::move(row[3])});
    return all;
  }

  bool HoldChannel(const std::string& name) override { return db_->TryLock("channel:" + name); }
  void ReleaseChannel(const std::string& name) override { db_->Unlock("channel:" + name); }

  std::vector<BoardRow> Board(const std::string& fromDate, const std::string& toDate,
                              const std::string& now) override {
    std::vector<BoardRow> board;
    std::map<std::string, std::size_t> at;
    for (auto& t : db_->Run("SELECT tax_number, title FROM taxpayers ORDER BY title, tax_number", {}, true)) {
      at[t[0]] = board.size();
      BoardRow& row = board.emplace_back();
      row.taxpayer = std::move(t[0]);
      row.title = std::move(t[1]);
    }
    auto rowOf = [&](const std::string& taxpayer) -> BoardRow& {
      if (const auto found = at.find(taxpayer); found != at.end()) return board[found->second];
      at[taxpayer] = board.size();
      BoardRow& row = board.emplace_back();
      row.taxpayer = taxpayer;
      return row;
    };
    // The month from the board's index alone.
    for (const auto& c : db_->Run(
             "SELECT taxpayer, direction, count(*), sum(CASE WHEN validity = 'invalid' THEN 1 ELSE 0 END), "
             "sum(CASE WHEN direction = 'in' AND kind = 'Invoice' AND currency = 'TRY' "
             "THEN vat_scaled END) FROM invoices WHERE issue_date >= ?1 AND issue_date <= ?2 GROUP BY "
             "taxpayer, "
             "direction",
             {SqlValue::Of(fromDate), SqlValue::Of(toDate)}, true)) {
      BoardRow& row = rowOf(c[0]);
      (c[1] == kOutgoing ? row.outgoing : row.incoming) += Integer(c[2]);
      row.invalid += Integer(c[3]);
      if (!c[4].empty())
        if (const auto vat = FromScaled(c[4])) row.deductibleVat = row.deductibleVat + *vat;
    }
    // Answers due now, whatever the month: few, from the arrival index.
    Query due;
    due.answerDueAt = now;
    due.direction = kIncoming;
    for (const Row& r : Search(due)) {
      BoardRow& row = rowOf(r.taxpayer);
      const std::optional<int> left = AnswerDaysLeft(r, now);
      if (!left || *left == 0) continue;
      ++row.answersDue;
      if (!row.fewestDaysLeft || *left < *row.fewestDaysLeft) row.fewestDaysLeft = left;
    }
    std::map<std::string, std::string> accountTaxpayer;
    for (const Account& a : Accounts()) accountTaxpayer[a.name] = a.taxpayer;
    for (SyncNote& n : SyncNotes()) {
      const auto t = accountTaxpayer.find(n.account);
      if (t != accountTaxpayer.end()) rowOf(t->second).syncs.push_back(std::move(n));
    }
    // Each mailbox's and folder's last run beside the accounts' syncs.
    std::map<std::string, std::string> channelTaxpayer;
    for (const Channel& c : Channels()) channelTaxpayer[c.name] = c.taxpayer;
    for (SyncNote& n : ChannelRuns()) {
      const auto t = channelTaxpayer.find(n.account);
      if (t != channelTaxpayer.end()) rowOf(t->second).syncs.push_back(std::move(n));
    }
    // The unassigned last, and only when there are any.
    if (const auto none = at.find(""); none != at.end() && none->second + 1 != board.size()) {
      BoardRow unassigned = std::move(board[none->second]);
      board.erase(board.begin() + static_cast<std::ptrdiff_t>(none->second));
      board.push_back(std::move(unassigned));
    }
    return board;
  }

  void InitOffice() override {
    office::Init(*db_);
    // The parts of documents stored before uses were kept, now that staff read parts by them.
    ListPartUses();
    Audit(Entry("office-init", "", 0, ""));
  }

  void PlaceStaff(const std::string& role, StaffKind kind) override {
    Retried([&] {
      SqlTransaction tx(*db_);
      office::Place(*db_, role, kind);
      AuditIn(Entry("staff-place", "", 0,
                    role + " " +
                        (kind == StaffKind::Admin   ? office::kAdminRole
                         : kind == StaffKind::Staff ? office::kStaffRole
                                                    : office::kReadOnlyRole)));
      tx.Commit();
    });
  }

  std::int64_t Grant(const std::string& role, const std::vector<std::string>& taxpayers,
                     bool granted) override {
    if (!db_->HasRoles()) throw ArchiveError(messages::kNoRoles);
    // In key order, so that two administrators granting at once never wait on each other.
    std::vector<std::string> sorted = taxpayers;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return Retried([&] {
      SqlTransaction tx(*db_);
      office::CheckRole(*db_, role);
      std::int64_t changed = 0;
      for (const std::string& t : sorted) {
        const std::vector<SqlValue> v{SqlValue::Of(role), SqlValue::Of(t), SqlValue::Of(UtcNow())};
        if (granted && db_->Run("SELECT 1 FROM taxpayers WHERE tax_number = ?1", {v[1]}).empty())
          throw ArchiveError(base::Format(messages::kNoSuchTaxpayer, {t}));
        const SqlRows done =
            granted
                ? db_->Run(
                      "INSERT INTO office_grants (role, taxpayer, granted_at) VALUES (?1, ?2, ?3) ON "
                      "CONFLICT DO NOTHING RETURNING role",
                      v)
                : db_->Run("DELETE FROM office_grants WHERE role = ?1 AND taxpayer = ?2 RETURNING role", v);
        if (done.empty()) continue;
        ++changed;
        AuditIn(Entry(granted ? "grant" : "revoke", t, 0, role));
      }
      tx.Commit();
      return changed;
    });
  }

  std::vector<StaffMember> Staff(const std::optional<std::string>& taxNumber) override {
    return office::Staff(*db_, taxNumber);
  }

  bool SeesEverything() override { return sees_; }
  bool MayWrite() override { return mayWrite_; }

 private:
  // A transaction that met another writer's, again after a short wait that grows, a few times at
  // most: two desks at once never show the user a deadlock.
  template <typename Call>
  auto Retried(Call call) -> decltype(call()) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) try {
        return call();
      } catch (const ArchiveError& e) {
        if (!e.Retryable() || attempt == kTries) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt * attempt));
      }
  }

  // On a server with roles, which taxpayers' documents use each part: staff read a part only
  // through a use of one of their taxpayers. Inside PutAll's transaction, in key order, before the
  // parts.
  void KeepPartUses(const std::vector<Record>& records, const std::vector<std::size_t>& origin,
                    const std::vector<PackedDocument>& packed) {
    if (!db_->HasRoles()) return;
    std::set<std::pair<std::string, std::string>> uses;
    for (std::size_t i = 0; i < records.size(); ++i)
      for (const PackedPart& p : packed[origin[i]].parts) uses.emplace(p.sha256, records[i].taxpayer);
    for (const auto& [sha256, taxpayer] : uses) NoteUse(sha256, taxpayer);
  }
  void NoteUse(const std::string& sha256, const std::string& taxpayer) {
    db_->Run("INSERT INTO invoice_part_uses (sha256, taxpayer) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
             {SqlValue::Of(sha256), SqlValue::Of(taxpayer)}, true);
  }
  // The uses of a stored document's parts by its record's taxpayer (a record made by Claim).
  void NoteUsesOf(const std::string& docKey, const std::string& taxpayer) {
    if (!db_->HasRoles()) return;
    const SqlRows doc = db_->Run(sql_.documentByKey, {SqlValue::Of(docKey)}, true, true);
    if (doc.empty()) return;
    try {
      for (const std::string& sha256 : PartsOf(static_cast<Packing>(Integer(doc[0][2])), doc[0][0]))
        NoteUse(sha256, taxpayer);
    } catch (const PackingError&) {
      // A damaged document: reading it names it.
    }
  }

  // The uses of the documents stored before uses were kept, a batch per transaction, resumed where
  // the last opening stopped; the header of each stored form is enough.
  void ListPartUses() {
    if (!db_->HasRoles()) return;
    constexpr std::int64_t kBatch = 500;
    const struct {
      const char* source;
      const char* rows;
    } tables[] = {
        {"invoices",
         "SELECT id::text, packing::text, taxpayer, substring(document FROM 1 FOR 8192), "
         "octet_length(document)::text FROM "
         "invoices WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT ?3"},
        {"invoice_versions",
         "SELECT v.id::text, v.packing::text, coalesce(i.taxpayer, ''), substring(v.document FROM 1 FOR "
         "8192), octet_length(v.document)::text FROM invoice_versions v LEFT JOIN invoices i ON i.doc_key = "
         "v.doc_key "
         "WHERE v.id > ?1 AND v.id <= ?2 ORDER BY v.id LIMIT ?3"},
    };
    for (const auto& t : tables)
      for (;;) {
        const SqlRows pass = db_->Run("SELECT done_to, last FROM part_uses_pass WHERE source = ?1",
                                      {SqlValue::Of(std::string(t.source))});
        if (pass.empty() || Integer(pass[0][0]) >= Integer(pass[0][1])) break;
        const SqlRows rows = db_->Run(
            t.rows,
            {SqlValue::Of(Integer(pass[0][0])), SqlValue::Of(Integer(pass[0][1])), SqlValue::Of(kBatch)},
            false, true);
        std::set<std::pair<std::string, std::string>> uses;
        for (const auto& row : rows) {
          const auto packing = static_cast<Packing>(Integer(row[1]));
          std::string stored = row[3];
          if (Integer(row[4]) > static_cast<std::int64_t>(stored.size())) {
            try {
              for (std::string& sha256 : PartsOf(packing, stored)) uses.emplace(std::move(sha256), row[2]);
              continue;
            } catch (const PackingError&) {
              // A header longer than what was read: the whole stored form below.
            }
            const SqlRows whole = db_->Run(std::string("SELECT document FROM ") + t.source + " WHERE id = ?1",
                                           {SqlValue::Of(Integer(row[0]))}, false, true);
            if (whole.empty()) continue;
            stored = whole[0][0];
          }
          try {
            for (std::string& sha256 : PartsOf(packing, stored)) uses.emplace(std::move(sha256), row[2]);
          } catch (const PackingError&) {
          }
        }
        SqlTransaction tx(*db_);
        for (const auto& [sha256, taxpayer] : uses) NoteUse(sha256, taxpayer);
        db_->Run("UPDATE part_uses_pass SET done_to = ?2 WHERE source = ?1",
                 {SqlValue::Of(std::string(t.source)),
                  SqlValue::Of(rows.empty() ? Integer(pass[0][1]) : Integer(rows.back()[0]))});
        tx.Commit();
      }
  }

  // The document as it was received from its stored form (document, sha256, packing), checked
  // against its SHA-256 on every read: a damaged one is an error naming it, never other bytes.
  std::string Received(std::vector<std::string>& row, const std::string& name, const std::string& account) {
    std::string document;
    try {
      document = Unpack(static_cast<Packing>(Integer(row[2])), row[0], [&](const std::string& sha256) {
        // A sender's stylesheet is in each of its invoices: kept at hand once read (still checked
        // against its SHA-256 on every use).
        if (const auto kept = parts_.find(sha256); kept != parts_.end()) return std::optional(kept->second);
        SqlRows part =
            db_->Run("SELECT bytes FROM invoice_parts WHERE sha256 = ?1", {SqlValue::Of(sha256)}, true, true);
        if (part.empty()) return std::optional<std::string>();
        if (partBytes_ + part[0][0].size() > kPartsKept) {
          parts_.clear();
          partBytes_ = 0;
        }
        partBytes_ += part[0][0].size();
        return std::optional(parts_.emplace(sha256, std::move(part[0][0])).first->second);
      });
    } catch (const PackingError& e) {
      throw ArchiveError(
          base::Format(messages::kDamagedDocument, {name, account, db_->Location(), e.what()}));
    }
    if (base::Sha256Hex(document) != row[1])
      throw ArchiveError(base::Format(messages::kChangedDocument, {name, account, db_->Location()}));
    return document;
  }

  // The document's large embedded objects, each kept once: compressed only when new.
  // A part already kept is trusted only once its stored bytes were checked (once a connection); a
  // damaged one is replaced by the good bytes that came again.
  void KeepParts(const PackedDocument& packed) {
    for (const PackedPart& p : packed.parts) KeepPart(p);
  }
  void KeepPart(const PackedPart& p) {
    if (soundParts_.count(p.sha256)) return;
    const SqlRows kept =
        db_->Run("SELECT bytes FROM invoice_parts WHERE sha256 = ?1", {SqlValue::Of(p.sha256)}, true, true);
    if (kept.empty()) {
      db_->Run("INSERT INTO invoice_parts (sha256, bytes) VALUES (?1, ?2) ON CONFLICT (sha256) DO NOTHING",
               {SqlValue::Of(p.sha256), SqlValue::Bytes(StoredPart(p.bytes))}, true);
    } else if (!PartIsSound(kept[0][0], p.sha256)) {
      db_->Run("UPDATE invoice_parts SET bytes = ?2 WHERE sha256 = ?1",
               {SqlValue::Of(p.sha256), SqlValue::Bytes(StoredPart(p.bytes))}, true);
      parts_.erase(p.sha256);
    }
    // Checked or written in this transaction: trusted once it is committed.
    pendingSound_.push_back(p.sha256);
  }

  // The columns and source given, with only the query's conditions, so that the planner can use the
  // index each one has; the SQL is made of fixed pieces, every value is bound.
  std::string Select(const std::string& columnsAndSource, const Query& q, std::vector<SqlValue>& values) {
    std::string sql = columnsAndSource + " WHERE 1 = 1";
    // The first rows of an order other than by date, over a large date range: the order's index is
    // walked and the account and dates tested on the way ("+": not by their index). A planner without
    // statistics of the dates cannot tell a large range from a small one, so a capped count decides.
    const char* walk = "";
    if (q.limit > 0 && q.order != Query::Order::IssueDate && !db_->EstimatesRanges() &&
        (q.fromDate || q.toDate)) {
      const SqlRows found = db_->Run(
          "SELECT count(*) FROM (SELECT 1 FROM invoices WHERE issue_date >= ?1 AND issue_date <= ?2 LIMIT "
          "?3)",
          {SqlValue::Of(q.fromDate.value_or("")), SqlValue::Of(q.toDate.value_or("9999")),
           SqlValue::Of(kLargeRange)},
          true);
      if (Integer(found[0][0]) >= kLargeRange) walk = "+";
    }
    auto condition = [&](const std::string& piece, SqlValue value) {
      values.push_back(std::move(value));
      sql += " AND " + piece + std::to_string(values.size());
    };
    // An account's documents, and those imported from files (which belong to no account).
    if (q.account) {
      values.push_back(SqlValue::Of(*q.account));
      sql += " AND " + std::string(walk) + "account IN (''" + std::string(", ?") +
             std::to_string(values.size()) + ")";
    }
    if (q.taxpayer) condition(walk + std::string("taxpayer = ?"), SqlValue::Of(*q.taxpayer));
    if (q.direction) condition(walk + std::string("direction = ?"), SqlValue::Of(*q.direction));
    if (q.duplicates) sql += " AND " + kHasDuplicate;
    if (q.fromDate) condition(walk + std::string("issue_date >= ?"), SqlValue::Of(*q.fromDate));
    if (q.toDate) condition(walk + std::string("issue_date <= ?"), SqlValue::Of(*q.toDate));
    // An amount beyond the index's integers is an error, never a condition silently left out.
    auto scaled = [](const base::Decimal& amount) {
      const auto value = amount.Scaled(kAmountScale);
      if (!value) throw ArchiveError(base::Format(messages::kAmountBeyondIndex, {amount.ToString()}));
      return *value;
    };
    if (!q.validity.empty()) {
      std::string in;
      for (const invoice::Validity v : q.validity) {
        values.push_back(SqlValue::Of(std::string(invoice::NameOf(v))));
        in += (in.empty() ? "?" : ", ?") + std::to_string(values.size());
      }
      sql += " AND validity IN (" + in + ")";
    }
    if (!q.kinds.empty()) {
      std::string in;
      for (const std::string& k : q.kinds) {
        values.push_back(SqlValue::Of(k));
        in += (in.empty() ? "?" : ", ?") + std::to_string(values.size());
      }
      sql += " AND kind IN (" + in + ")";
    }
    if (q.answerDueAt) {
      values.push_back(SqlValue::Of(AnswerWindowStart(*q.answerDueAt)));
      const std::string start = "?" + std::to_string(values.size());
      sql += " AND kind = 'Invoice' AND profile = 'TICARIFATURA' AND arrived_at > " + start +
             " AND issue_date || '" + kIssueDayEnd + "' > " + start + kUnanswered;
    }
    if (q.minAmount) condition("payable_scaled >= ?", SqlValue::Of(scaled(*q.minAmount)));
    if (q.maxAmount) condition("payable_scaled <= ?", SqlValue::Of(scaled(*q.maxAmount)));
    // Words match a word's start. A piece of a number, an ETTN or a tax number (a word with a digit)
    // matches anywhere inside one of them too: people type the part they see or remember.
    std::vector<std::string> words, codes;
    for (std::string& t : SearchTokens(q.text)) (IsCodePiece(t) ? codes : words).push_back(std::move(t));
    const std::string scope = sql.substr(sql.rfind(" WHERE 1 = 1") + 7);  // the conditions alone
    if (q.taxpayer && (!words.empty() || !codes.empty())) {
      const bool byDate = q.order == Query::Order::IssueDate;
      Query newest;
      newest.order = Query::Order::IssueDate;
      if (const auto each = db_->MatchEachRow(scope, OrderBy(byDate ? q : newest), words, codes, values,
                                              byDate && q.limit > 0 ? q.limit : 0))
        return sql + " AND " + *each;
    }
    for (const std::string& code : codes) {
      const std::string start = db_->MatchWordStart(code, values);
      sql += " AND (" + start + " OR " + db_->MatchInside(code, values) + ")";
    }
    if (!words.empty()) {
      const WordsMatch match = db_->MatchWords(words, values, q.limit > 0, scope);
      sql = match.prefix + sql + " AND " + match.condition;
    }
    return sql;
  }

  // Inside the caller's transaction.
  void AuditIn(AuditEntry e) {
    if (e.at.empty()) e.at = UtcNow();
    // On a server, always the role connected: the server takes no other name from it.
    if (e.who.empty() || db_->HasRoles()) e.who = db_->Who();
    db_->Run(
        "INSERT INTO audit_log (at, who, action, taxpayer, documents, sha256, detail) VALUES (?1, ?2, ?3, "
        "?4, "
        "?5, ?6, ?7)",
        {SqlValue::Of(e.at), SqlValue::Of(e.who), SqlValue::Of(e.action), SqlValue::Of(e.taxpayer),
         SqlValue::Of(e.documents), SqlValue::Of(e.sha256), SqlValue::Of(e.detail)},
        true);
  }
  AuditEntry Entry(const char* action, const std::string& taxpayer, std::int64_t documents,
                   std::string detail) {
    AuditEntry e;
    e.action = action;
    e.taxpayer = taxpayer;
    e.documents = documents;
    e.detail = std::move(detail);
    return e;
  }

  // The archive's taxpayers, and the taxpayer of each account it knows.
  struct Owners {
    std::set<std::string> taxpayers;
    std::map<std::string, std::string> accounts;
  };
  Owners ReadOwners() {
    Owners o;
    for (auto& row : db_->Run("SELECT tax_number FROM taxpayers", {}, true)) o.taxpayers.insert(row[0]);
    for (auto& row : db_->Run("SELECT name, taxpayer FROM accounts", {}, true)) o.accounts[row[0]] = row[1];
    return o;
  }

  // Whose records a document makes: the taxpayer that fetched it (an account's sync: the account's
  // taxpayer, or for an account the archive does not know, the customer it was delivered to, which
  // becomes a taxpayer), its supplier when that is a taxpayer (out), its customer or buyer when that
  // is one (in); no taxpayer at all: one unassigned record.
  std::vector<std::pair<std::string, std::string>> OwnersOf(const Record& r, Owners& o) {
    std::vector<std::pair<std::string, std::string>> owners;
    auto add = [&](const std::string& taxpayer, const char* direction) {
      for (const auto& [t, d] : owners)
        if (t == taxpayer) return;
      owners.emplace_back(taxpayer, direction);
    };
    if (!r.account.empty()) {
      if (const auto known = o.accounts.find(r.account); known != o.accounts.end()) {
        add(known->second, kIncoming);
      } else if (sees_ && IsValidTaxNumber(r.customerTaxNumber)) {
        if (o.taxpayers.insert(r.customerTaxNumber).second) MakeTaxpayer(r.customerTaxNumber, r.customerName);
        add(r.customerTaxNumber, kIncoming);
      }
    }
    if (o.taxpayers.count(r.supplierTaxNumber)) add(r.supplierTaxNumber, kOutgoing);
    for (const std::string* party : {&r.customerTaxNumber, &r.buyerTaxNumber})
      if (o.taxpayers.count(*party)) add(*party, kIncoming);
    if (owners.empty()) owners.emplace_back("", "");
    return owners;
  }

  // Inside the caller's transaction: the taxpayer, and the documents that name it made its own.
  void MakeTaxpayer(const std::string& taxNumber, const std::string& title) {
    db_->Run(
        "INSERT INTO taxpayers (tax_number, title, added_at) VALUES (?1, ?2, ?3) ON CONFLICT (tax_number) DO "
        "NOTHING",
        {SqlValue::Of(taxNumber), SqlValue::Of(title), SqlValue::Of(UtcNow())}, true);
    Claim(taxNumber);
  }

  // The documents that name the taxpayer as a party: an unassigned one becomes its record (keyed
  // anew), and of one another taxpayer has, it gets a record of its own.
  void Claim(const std::string& taxNumber) {
    const std::vector<SqlValue> number{SqlValue::Of(taxNumber)};
    std::map<std::int64_t, std::vector<std::string>> named;
    for (const char* by : {"supplier_tax_number = ?1", "customer_tax_number = ?1", "buyer_tax_number = ?1"})
      for (auto& row :
           db_->Run(std::string("SELECT id, doc_key, taxpayer, direction, supplier_tax_number FROM "
                                "invoices WHERE ") +
                        by + " AND taxpayer <> ?1",
                    number))
        named[Integer(row[0])] = std::move(row);
    for (const auto& [id, row] : named) {
      // Its customer or buyer before its supplier: one that invoices itself is its own customer.
      const char* direction = row[4] == taxNumber ? kOutgoing : kIncoming;
      if (row[4] == taxNumber &&
          (db_->Run("SELECT 1 FROM invoices WHERE id = ?1 AND (customer_tax_number = ?2 "
                    "OR buyer_tax_number = ?2)",
                    {SqlValue::Of(id), SqlValue::Of(taxNumber)})
               .size() == 1))
        direction = kIncoming;
      const std::string& key = row[1];
      if (row[2].empty()) {
        const std::string keyed = RecordKey(taxNumber, direction, key);
        for (const char* table : {"invoice_versions", "invoice_refs"})
          db_->Run(std::string("UPDATE ") + table + " SET doc_key = ?2 WHERE doc_key = ?1",
                   {SqlValue::Of(key), SqlValue::Of(keyed)});
        db_->Run(
            "INSERT INTO invoice_sources (account, number, taxpayer, doc_key, arrived_at) SELECT account, "
            "number, ?3, ?2, arrived_at FROM invoice_sources WHERE doc_key = ?1 ON CONFLICT (account, "
            "number, "
            "taxpayer) DO UPDATE SET doc_key = excluded.doc_key",
            {SqlValue::Of(key), SqlValue::Of(keyed), SqlValue::Of(taxNumber)});
        db_->Run("DELETE FROM invoice_sources WHERE doc_key = ?1", {SqlValue::Of(key)});
        db_->Run("UPDATE invoices SET taxpayer = ?2, direction = ?3, doc_key = ?4 WHERE id = ?1",
                 {SqlValue::Of(id), SqlValue::Of(taxNumber), SqlValue::Of(std::string(direction)),
                  SqlValue::Of(keyed)});
        NoteUsesOf(keyed, taxNumber);
        continue;
      }
      const std::string own = key.substr(std::min(key.size(), row[2].size() + row[3].size() + 2));
      const std::string keyed = RecordKey(taxNumber, direction, own);
      const SqlRows copied =
          db_->Run(sql_.copyRecord, {SqlValue::Of(id), SqlValue::Of(taxNumber),
                                     SqlValue::Of(std::string(direction)), SqlValue::Of(keyed)});
      if (copied.empty()) continue;
      if (sql_.copyDocument)
        db_->Run(sql_.copyDocument, {SqlValue::Of(Integer(copied[0][0])), SqlValue::Of(id)});
      NoteUsesOf(keyed, taxNumber);
      db_->Run(
          "INSERT INTO invoice_refs (doc_key, ref) SELECT ?2, ref FROM invoice_refs WHERE doc_key = ?1 ON "
          "CONFLICT DO NOTHING",
          {SqlValue::Of(key), SqlValue::Of(keyed)});
    }
  }

  // Inside the caller's transaction: unique keys and INSERT ... ON CONFLICT, never check-then-insert,
  // so that concurrent writers store each document once.
  PutResult PutOne(const Record& r, const PackedDocument& packed) {
    std::vector<SqlValue> fields = Fields(r, packed);
    const std::vector<SqlValue> document{SqlValue{}, fields[16], fields[20], fields[21]};
    auto withId = [&](std::int64_t id) {
      std::vector<SqlValue> v = document;
      v[0] = SqlValue::Of(id);
      return v;
    };
    // A new row is written with its check (?25 on): written once, its indexes once.
    std::vector<SqlValue> inserted = fields;
    for (SqlValue& v : CheckValues(r)) inserted.push_back(std::move(v));
    const SqlRows added = db_->Run(sql_.insert, inserted, true);
    if (!added.empty()) {
      const std::int64_t id = Integer(added[0][0]);
      if (sql_.insertDocument) db_->Run(sql_.insertDocument, withId(id), true);
      KeepRefs(r);
      KeepSource(r);
      return PutResult::Added;
    }
    const SqlRows current = db_->Run(sql_.current, {SqlValue::Of(r.docKey)}, true);
    if (current.empty())
      throw ArchiveError(base::Format(messages::kVanished, {db_->Name(), db_->Location(), r.number}));
    const std::int64_t id = Integer(current[0][0]);
    KeepSource(r);
    if (current[0][1] == r.sha256) {
      // Imported first, fetched now: the record takes the sync's account and number.
      if (current[0][2].empty() && !r.account.empty())
        db_->Run("UPDATE invoices SET account = ?1, number = ?2, source = ?1 WHERE id = ?3",
                 {SqlValue::Of(r.account), SqlValue::Of(r.number), SqlValue::Of(id)}, true);
      return PutResult::Unchanged;
    }
    // A copy whose signature cannot be relied on never displaces one whose signature can: it is kept
    // in the history beside it.
    if (invoice::VerdictNamed(current[0][3]) == invoice::Verdict::Intact &&
        r.signature != invoice::Verdict::Intact) {
      db_->Run(
          "INSERT INTO invoice_versions (doc_key, account, number, document, sha256, fetched_at, "
          "replaced_at, "
          "packing, raw_size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8) ON CONFLICT (doc_key, sha256) DO "
          "NOTHING",
          {SqlValue::Of(r.docKey), SqlValue::Of(r.account), SqlValue::Of(r.number),
           SqlValue::Bytes(packed.stored), SqlValue::Of(r.sha256), SqlValue::Of(r.fetchedAt),
           SqlValue::Of(static_cast<std::int64_t>(packed.packing)),
           SqlValue::Of(static_cast<std::int64_t>(r.document.size()))},
          true);
      return PutResult::Kept;
    }
    db_->Run(sql_.keepInHistory, {SqlValue::Of(id), SqlValue::Of(r.fetchedAt)}, true);
    fields.push_back(SqlValue::Of(id));
    db_->Run(sql_.update, fields, true);
    if (sql_.updateDocument) db_->Run(sql_.updateDocument, withId(id), true);
    KeepCheck(id, r);
    return PutResult::Changed;
  }

  // The account and number that name the document, by which sync knows it has it; the service's
  // number naming another document now names this one.
  void KeepSource(const Record& r) {
    db_->Run(
        "INSERT INTO invoice_sources (account, number, taxpayer, doc_key, arrived_at) VALUES (?1, ?2, ?5, "
        "?3, "
        "?4) ON CONFLICT (account, number, taxpayer) DO UPDATE SET doc_key = excluded.doc_key",
        {SqlValue::Of(r.account), SqlValue::Of(r.number), SqlValue::Of(r.docKey), SqlValue::Of(r.arrivedAt),
         SqlValue::Of(r.taxpayer)},
        true);
  }

  // The record's check beside it; a record made without one is checked when a writer next opens.
  void KeepCheck(std::int64_t id, const Record& r) {
    std::vector<SqlValue> values = CheckValues(r);
    values.push_back(SqlValue::Of(id));
    db_->Run(
        "UPDATE invoices SET validity = ?1, findings = ?2, figures = ?3, vat_scaled = ?4, kind = ?5, "
        "profile = ?6, answers = ?7, answer = ?8, buyer_tax_number = ?9 WHERE id = ?10",
        values, true);
    KeepRefs(r);
  }
  // What a check keeps in the record's row, in the order the statements name them (validity,
  // findings, figures, vat_scaled, kind, profile, answers, answer, buyer_tax_number).
  static std::vector<SqlValue> CheckValues(const Record& r) {
    const bool checked = r.validity != invoice::Validity::Unchecked;
    auto optional = [&](const std::string& text) {
      return checked && !text.empty() ? SqlValue::Of(text) : SqlValue{};
    };
    return {optional(invoice::NameOf(r.validity)),
            optional(r.findings),
            optional(r.figures),
            checked ? SqlValue::Of(r.vatScaled) : SqlValue{},
            optional(r.kind),
            optional(r.profile),
            optional(r.answers),
            optional(r.answer),
            SqlValue::Of(r.buyerTaxNumber)};
  }
  // What the checked document names.
  void KeepRefs(const Record& r) {
    if (r.validity == invoice::Validity::Unchecked) return;
    db_->Run("DELETE FROM invoice_refs WHERE doc_key = ?1", {SqlValue::Of(r.docKey)}, true);
    for (const std::string& ref : r.refers)
      db_->Run("INSERT INTO invoice_refs (doc_key, ref) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
               {SqlValue::Of(r.docKey), SqlValue::Of(ref)}, true);
  }

  // Documents kept before their check or kind was: read again a batch per transaction, so that an
  // opening cut short leaves the rest for the next. Another writer doing the same at once writes the
  // same.
  void CheckPending() {
    constexpr std::int64_t kBatch = 100;
    for (;;) {
      const SqlRows pending = db_->Run(
          "SELECT id, doc_key, fetched_at, account, number FROM invoices WHERE validity IS NULL OR kind IS "
          "NULL ORDER BY id LIMIT ?1",
          {SqlValue::Of(kBatch)});
      if (pending.empty()) return;
      std::vector<std::pair<std::int64_t, Record>> updates;
      for (const auto& row : pending) {
        SqlRows doc = db_->Run(sql_.documentByKey, {SqlValue::Of(row[1])}, true, true);
        Record r;
        try {
          r.document = doc.empty() ? std::string() : Received(doc[0], row[1], "");
        } catch (const ArchiveError&) {
          r.document.clear();  // checked as a document that cannot be read
        }
        r.fetchedAt = row[2];
        r.docKey = row[1];
        r.account = row[3];
        r.number = row[4];
        DeriveFromDocument(r);
        r.document.clear();
        updates.emplace_back(Integer(row[0]), std::move(r));
      }
      SqlTransaction tx(*db_);
      for (const auto& [id, r] : updates) {
        KeepCheck(id, r);
        if (!r.searchText.empty())
          db_->Run("UPDATE invoices SET search_text = ?1 WHERE id = ?2 AND search_text <> ?1",
                   {SqlValue::Of(r.searchText), SqlValue::Of(id)}, true);
      }
      tx.Commit();
    }
  }

  // Documents kept whole (before packing came) packed, a batch per transaction, so that an opening
  // cut short leaves the rest for the next; each is packed only when it reads back exactly.
  void PackPending() {
    constexpr std::int64_t kBatch = 100;
    const struct {
      const char* whole;
      const char* pack;
    } tables[] = {
        {sql_.wholeDocuments, sql_.packDocument},
        {"SELECT CAST(id AS TEXT), document FROM invoice_versions WHERE packing = 0 ORDER BY id LIMIT ?1",
         "UPDATE invoice_versions SET document = ?2, packing = ?3 WHERE id = ?1 AND packing = 0"},
    };
    for (const auto& t : tables)
      for (;;) {
        const SqlRows whole = db_->Run(t.whole, {SqlValue::Of(kBatch)}, false, true);
        if (whole.empty()) break;
        std::vector<std::pair<std::int64_t, PackedDocument>> packed;
        for (const auto& row : whole) packed.emplace_back(Integer(row[0]), Pack(row[1]));
        SqlTransaction tx(*db_);
        for (const auto& [id, p] : packed) {
          KeepParts(p);
          db_->Run(t.pack,
                   {SqlValue::Of(id), SqlValue::Bytes(p.stored),
                    SqlValue::Of(static_cast<std::int64_t>(p.packing))},
                   true);
        }
        tx.Commit();
      }
  }

  int Version() {
    const SqlRows rows = db_->Run("SELECT version FROM fatura_schema");
    return rows.empty() ? 0 : static_cast<int>(Integer(rows[0][0]));
  }

  // One writer migrates; others wait for its transaction, then find the work done.
  void Migrate(int found) {
    if (found == kSchemaVersion) return;
    db_->PauseForeignKeys(true);
    const OnExit resume{[&] { db_->PauseForeignKeys(false); }};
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
  bool sees_ = true;      // every taxpayer's rows (see SeesEverything)
  bool mayWrite_ = true;  // documents (a read-only member of the staff may not)
  const EngineStatements& sql_;
  // Embedded objects read lately, as stored (compressed), by SHA-256; up to kPartsKept bytes.
  static constexpr std::size_t kPartsKept = 64 << 20;
  std::map<std::string, std::string> parts_;
  std::size_t partBytes_ = 0;
  // Parts whose stored bytes were found sound (or written) by a committed transaction of this store,
  // and those of the transaction under way.
  std::set<std::string> soundParts_;
  std::vector<std::string> pendingSound_;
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
