// An archive record made from a fetched invoice: its fields read, its signature checked, its bytes
// hashed and its searchable text folded.
#pragma once

#include <string>
#include <string_view>

#include "archive/store.h"
#include "invoice/ubl.h"

namespace archive {

// number is the service's name for the invoice; the signature's verdict is checked against the roots
// in signerCaFile when one is named. Throws invoice::DocumentError when the bytes are not an invoice.
Record MakeRecord(const std::string& account, const std::string& number, std::string document,
                  const std::string& signerCaFile = "");

// A document imported from a file: no account; name says where it came from (a file's name, or
// zip/entry), arrivedAt when it arrived (UTC, YYYY-MM-DDTHH:MM:SSZ; empty: now). Throws
// invoice::DocumentError when the bytes are no document of a kind the archive keeps.
Record MakeImportedRecord(const std::string& name, std::string document, const std::string& arrivedAt = "",
                          const std::string& signerCaFile = "");

// The key a document is archived by: its ETTN in lower case, else one made of fallback.
std::string DocumentKey(const std::string& ettn, const std::string& fallback);

// What a record derives from its document: its check (validity, findings), made as on the day it
// was fetched (fetchedAt, UTC YYYY-MM-DDTHH:MM:SSZ: an issue date after that day is a warning), its
// figures, kind and profile, and an answer's reference and code.
void DeriveFromDocument(Record& record);

// An invoice's figures for an export, as JSON: kind, profile, type, currency, rate,
// supplierTaxNumber, supplierTaxOffice, customerTaxNumber, the totals (lineExtension, allowance,
// taxExclusive, taxInclusive, payable), taxes [{code, name, percent, taxable, tax}], withholdings [the same],
// dueDate (the first the document gives), iban (the payee's accounts, comma-separated),
// lines [{id, name, quantity, unit, price, percent, amount}]; amounts as exact decimal strings, null when
// absent.
std::string FiguresJson(const invoice::InvoiceDocument& invoice);

}  // namespace archive
