// What the archive's one query layer (sql_store.cpp) needs of an engine: statements run with bound
// values, transactions, and the few SQL fragments in which SQLite and PostgreSQL differ. Every value
// is bound, never pasted into SQL text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/store.h"

namespace archive {

// A value bound to a statement.
struct SqlValue {
  enum class Kind { Null, Text, Integer, Blob };
  Kind kind = Kind::Null;
  std::string text;  // Text and Blob
  std::int64_t integer = 0;

  static SqlValue Of(std::string text) { return {Kind::Text, std::move(text), 0}; }
  static SqlValue Of(std::int64_t value) { return {Kind::Integer, {}, value}; }
  static SqlValue Of(const std::optional<std::int64_t>& value) { return value ? Of(*value) : SqlValue{}; }
  static SqlValue Bytes(std::string bytes) { return {Kind::Blob, std::move(bytes), 0}; }
};

// Each row's columns as text; NULL reads as "".
using SqlRows = std::vector<std::vector<std::string>>;

// The statements and fragments that differ between the engines. Parameters are written ?1, ?2, …
// everywhere; the record's fields are ?1 to ?16 in Record order (see sql_store.cpp), its document ?17,
// its key ?18, source ?19 and arrival ?20, the document's packing ?21 and size as received ?22, its
// taxpayer ?23 and direction ?24.
struct EngineStatements {
  std::span<const char* const> migrations;  // step n takes the schema from version n to n + 1
  const char* hasSchemaTable;               // 1 when the fatura_schema table exists, else 0
  const char* tableCount;                   // how many tables the database has
  const char* migrationLock;  // run first when migrating; null: the write transaction locks already
  // A write transaction's start: on SQLite it takes the write lock at once, so that writers wait for
  // each other instead of failing.
  const char* begin;
  // The record stored as a new document, RETURNING its id; no row when its key is taken.
  const char* insert;
  const char* insertDocument;  // ?1 id, ?2 document, ?3 packing, ?4 size; null when insert stores it
  // id, sha256, account and signature of the document keyed ?1, kept from other writers until the
  // transaction ends.
  const char* current;
  const char* keepInHistory;   // the current version of id ?1 into the history, replaced at ?2
  const char* update;          // the record over id ?25
  const char* updateDocument;  // ?1 id, ?2 document, ?3 packing, ?4 size; null when update stores it
  const char* document;        // and sha256 and packing of what (?1 account, ?2 number) names
  const char* documentByKey;   // and sha256 and packing of the document keyed ?1
  const char* wholeDocuments;  // id and document of up to ?1 documents kept whole, by id
  const char* packDocument;    // ?1 id, ?2 its packed form, ?3 packing, when it is still whole
  const char* documentSizes;   // the documents' size as received and as stored
  const char* byteLength;      // the function that gives a blob's length in bytes
  // The record of id ?1 again for taxpayer ?2, direction ?3, keyed ?4, RETURNING its id; no row when
  // the key is taken. copyDocument: ?1 the new id, ?2 the old; null when copyRecord copies it.
  const char* copyRecord;
  const char* copyDocument;
  const char* deleteDocuments;  // the documents of taxpayer ?1's records; null when they go with them
};

// The columns of a record that both engines keep in the invoices table, as copyRecord copies them.
#define kCommonColumns                                                                                      \
  "account, number, source, arrived_at, kind, profile, answers, answer, invoice_id, sha256, uuid, "         \
  "issue_date, supplier_name, supplier_tax_number, customer_name, customer_tax_number, payable, "           \
  "payable_scaled, currency, signature, search_text, fetched_at, validity, findings, figures, vat_scaled, " \
  "buyer_tax_number"

// The condition that keeps the rows matching every word, and SQL to put before the statement.
struct WordsMatch {
  std::string prefix;
  std::string condition;
};

class SqlEngine {
 public:
  virtual ~SqlEngine() = default;

  virtual std::string Name() const = 0;             // "SQLite 3.40.1", "PostgreSQL 15.18"
  virtual const std::string& Location() const = 0;  // as it may be shown: no password
  virtual const EngineStatements& Sql() const = 0;

  // Runs one statement; only as many values as it names are bound. With cache the prepared statement
  // may be kept for the next run. The result is read whole before this returns, so no read stays
  // open behind it (on SQLite an open read would hold its snapshot). A statement that reads documents
  // says so with documents: its columns come back as their bytes.
  virtual SqlRows Run(const std::string& sql, const std::vector<SqlValue>& values = {}, bool cache = false,
                      bool documents = false) = 0;
  // Several statements without values (a schema change).
  virtual void RunScript(const char* sql) = 0;

  // Settings of the archive's own file that writing needs (SQLite's WAL); called once the database is
  // known to be an archive of this program's schema or an empty one.
  virtual void PrepareForWriting() {}
  // What a writer adds once the schema is current and that the archive can do without (an index
  // that needs what the server may not have).
  virtual void AfterMigration() {}
  // What a write transaction does last, inside it (SQLite indexes the words of the rows it added).
  virtual void BeforeCommit() {}
  // Whether the write transactions begun from now on are of many small statements (a batch of
  // documents), whose journals may be kept in memory.
  virtual void SmallStatements(bool /*small*/) {}
  // Around a schema change that makes a table again (SQLite checks foreign keys on dropping one).
  virtual void PauseForeignKeys(bool /*paused*/) {}
  // Takes the lock named key for as long as this connection lives, or until Unlock; false when
  // another connection (another process, another desk) holds it. Released by the server or the
  // system when the process ends, however it ends.
  virtual bool TryLock(const std::string& key) = 0;
  // Whether the server has roles (an office's staff, row policies): PostgreSQL.
  virtual bool HasRoles() const { return false; }
  // Who writes, as the audit trail names them: the server's role, or the system's user.
  virtual std::string Who() = 0;
  virtual void Unlock(const std::string& key) = 0;

  // tokens are folded letters and digits, each matched as a word's start. values gets what the
  // fragments bind; their placeholders continue its numbering.
  // firstRows: the caller wants the first rows of an order (a LIMIT), not all that match.
  // scope: the query's other conditions (over values), which the engine may repeat where it reads
  // the words' rows.
  virtual WordsMatch MatchWords(const std::vector<std::string>& tokens, std::vector<SqlValue>& values,
                                bool firstRows = false, const std::string& scope = "1 = 1") = 0;
  // For one taxpayer's documents: the words (tokens, as MatchWords) and pieces of identifiers (codes,
  // as MatchInside) as one condition checked on each row as its rows are read in order, when the
  // taxpayer's newest rows show that this finds them sooner than the indexes would; nothing
  // otherwise. scope and order: the query's conditions so far and its ORDER BY; firstRows: the rows
  // the caller wants of that order, 0 for all that match.
  virtual std::optional<std::string> MatchEachRow(const std::string& /*scope*/, const std::string& /*order*/,
                                                  const std::vector<std::string>& /*tokens*/,
                                                  const std::vector<std::string>& /*codes*/,
                                                  std::vector<SqlValue>& /*values*/,
                                                  std::size_t /*firstRows*/) {
    return std::nullopt;
  }
  // Whether the planner knows how many rows a date range holds (statistics of the values); when it
  // does not, the query says which index to walk (see sql_store.cpp).
  virtual bool EstimatesRanges() const { return true; }
  // The condition that an identifier (number, ETTN, tax number) holds the piece anywhere; letters and
  // digits, three or more.
  virtual std::string MatchInside(const std::string& code, std::vector<SqlValue>& values) {
    values.push_back(SqlValue::Of("%" + code + "%"));  // nothing LIKE reads in it
    return "lower(number || ' ' || invoice_id || ' ' || uuid || ' ' || supplier_tax_number || ' ' || "
           "customer_tax_number) LIKE ?" +
           std::to_string(values.size());
  }
  // The condition that one word starts a word of the search text, as a plain condition (no prefix).
  virtual std::string MatchWordStart(const std::string& token, std::vector<SqlValue>& values) = 0;
};

// A write transaction on the engine, rolled back unless committed.
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlEngine& engine) : engine_(engine) { engine_.Run(engine_.Sql().begin); }
  ~SqlTransaction() {
    if (!done_) try {
        engine_.Run("ROLLBACK");
      } catch (...) {
      }
  }
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  void Commit() {
    engine_.BeforeCommit();
    engine_.Run("COMMIT");
    done_ = true;
  }

 private:
  SqlEngine& engine_;
  bool done_ = false;
};

// The archive over an engine, its schema created or migrated on opening.
std::unique_ptr<Store> OpenSqlStore(std::unique_ptr<SqlEngine> engine, Access access);

// The highest ?N a statement names.
std::size_t HighestPlaceholder(const std::string& sql);

}  // namespace archive
