// What the two engines share inside the archive: their constructors and the common texts.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "archive/store.h"

namespace archive {

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, Access access);
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, Access access);

std::string NewerSchemaMessage(const std::string& location, int version);

// "ORDER BY ..." for the query's order: fixed text, the same for both engines.
std::string OrderBy(const Query& query);
// The value a query's rows are ordered by first (an indexed expression), and whether it is a number.
std::string OrderKey(Query::Order order);
bool OrderKeyIsNumber(Query::Order order);

}  // namespace archive

namespace archive {

// 5 -> 6, the same on both engines: taxpayers and their accounts. Every document belongs to a
// taxpayer and a direction: each account's documents to the taxpayer their customer party names,
// the others by their parties against those; the rest wait unassigned. A taxpayer's record is keyed
// by taxpayer, direction and the document's key (RecordKey), everywhere the key is kept.
inline constexpr const char* kTaxpayersMigration = R"sql(
CREATE TABLE taxpayers (
  tax_number TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  short_name TEXT NOT NULL DEFAULT '',
  added_at TEXT NOT NULL
);
CREATE TABLE accounts (
  name TEXT PRIMARY KEY,
  taxpayer TEXT NOT NULL REFERENCES taxpayers (tax_number),
  settings TEXT NOT NULL
);
CREATE TABLE account_syncs (
  account TEXT PRIMARY KEY,
  synced_at TEXT NOT NULL,
  ok INTEGER NOT NULL,
  result TEXT NOT NULL
);
ALTER TABLE invoices ADD COLUMN taxpayer TEXT NOT NULL DEFAULT '';
ALTER TABLE invoices ADD COLUMN direction TEXT NOT NULL DEFAULT '';
ALTER TABLE invoices ADD COLUMN buyer_tax_number TEXT NOT NULL DEFAULT '';
INSERT INTO taxpayers (tax_number, title, added_at)
SELECT customer_tax_number, max(customer_name), min(arrived_at) FROM invoices
WHERE account <> '' AND customer_tax_number <> '' GROUP BY customer_tax_number;
UPDATE invoices SET taxpayer = customer_tax_number, direction = 'in'
WHERE customer_tax_number IN (SELECT tax_number FROM taxpayers);
UPDATE invoices SET taxpayer = supplier_tax_number, direction = 'out'
WHERE taxpayer = '' AND supplier_tax_number IN (SELECT tax_number FROM taxpayers);
CREATE TEMP TABLE rekeyed (old_key TEXT PRIMARY KEY, new_key TEXT NOT NULL);
INSERT INTO rekeyed (old_key, new_key)
SELECT doc_key, taxpayer || '/' || direction || '/' || doc_key FROM invoices WHERE taxpayer <> '';
UPDATE invoice_sources SET doc_key = (SELECT new_key FROM rekeyed WHERE old_key = invoice_sources.doc_key)
WHERE doc_key IN (SELECT old_key FROM rekeyed);
UPDATE invoice_versions SET doc_key = (SELECT new_key FROM rekeyed WHERE old_key = invoice_versions.doc_key)
WHERE doc_key IN (SELECT old_key FROM rekeyed);
UPDATE invoice_refs SET doc_key = (SELECT new_key FROM rekeyed WHERE old_key = invoice_refs.doc_key)
WHERE doc_key IN (SELECT old_key FROM rekeyed);
UPDATE invoices SET doc_key = (SELECT new_key FROM rekeyed WHERE old_key = invoices.doc_key)
WHERE taxpayer <> '';
DROP TABLE rekeyed;
-- A taxpayer's list, its month's board, and the lookups that assign and pair documents.
CREATE INDEX invoices_by_taxpayer ON invoices (taxpayer, issue_date, number, id);
CREATE INDEX invoices_board ON invoices (issue_date, taxpayer, direction, validity, kind, currency, vat_scaled);
CREATE INDEX invoices_by_ettn ON invoices (lower(uuid));
CREATE INDEX invoices_by_seller_number ON invoices (supplier_tax_number, lower(invoice_id));
CREATE INDEX invoices_by_customer ON invoices (customer_tax_number);
)sql";

// 7 -> 8, the same on both engines: a service's number names a document once per taxpayer, so that
// each taxpayer's record of a document fetched for two is found by its own number (and an office's
// staff, who see only their taxpayers' rows, never meet another's).
inline constexpr char kSourcesByTaxpayerMigration[] = R"sql(
CREATE TABLE invoice_sources_kept (
  account TEXT NOT NULL,
  number TEXT NOT NULL,
  taxpayer TEXT NOT NULL,
  doc_key TEXT NOT NULL,
  arrived_at TEXT NOT NULL,
  PRIMARY KEY (account, number, taxpayer)
);
INSERT INTO invoice_sources_kept (account, number, taxpayer, doc_key, arrived_at)
SELECT s.account, s.number, coalesce(i.taxpayer, ''), s.doc_key, s.arrived_at
FROM invoice_sources s LEFT JOIN invoices i ON i.doc_key = s.doc_key;
DROP TABLE invoice_sources;
ALTER TABLE invoice_sources_kept RENAME TO invoice_sources;
CREATE INDEX invoice_sources_by_key ON invoice_sources (doc_key);
)sql";

// 8 -> 9, the same on both engines: the channels documents come in by besides a service (a taxpayer's
// mailbox, a folder), what each has taken (a message by UIDVALIDITY and UID, a file by its
// content's SHA-256), so that nothing is taken twice, and how each one's last run ended.
inline constexpr const char* kChannelsMigration = R"sql(
CREATE TABLE channels (
  name TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  taxpayer TEXT NOT NULL REFERENCES taxpayers (tax_number),
  settings TEXT NOT NULL
);
CREATE TABLE channel_items (
  channel TEXT NOT NULL,
  item TEXT NOT NULL,
  seen_at TEXT NOT NULL,
  outcome TEXT NOT NULL,
  PRIMARY KEY (channel, item)
);
CREATE TABLE channel_runs (
  channel TEXT PRIMARY KEY,
  ran_at TEXT NOT NULL,
  ok INTEGER NOT NULL,
  result TEXT NOT NULL
);
)sql";

// Two texts as one, made by the compiler: an engine's migration step that adds to a shared one.
template <std::size_t A, std::size_t B>
constexpr std::array<char, A + B - 1> JoinedSql(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> joined{};
  for (std::size_t i = 0; i + 1 < A; ++i) joined[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) joined[A - 1 + i] = b[i];
  return joined;
}

}  // namespace archive
