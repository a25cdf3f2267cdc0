// What an accountant proves each month from the archive alone: the deductible-VAT list (İndirilecek
// KDV Listesi) of a taxpayer's purchases, in the columns of the tax office's list, and the Ba check
// (the sellers whose e-documents reach the Form Ba limit). Both count an invoice as the export's KDV
// Özeti does (figures.h): lira at the invoice's own rate, a return negative.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/export.h"
#include "archive/figures.h"
#include "archive/store.h"

namespace archive {

// A month as a command names it (YYYY-MM) and its first and last days; nullopt when it is no month.
struct MonthRange {
  std::string month, from, to;
};
std::optional<MonthRange> MonthNamed(const std::string& month);

// Every invoice and credit note the query finds, in its order, with its figures, read a page at a
// time.
void ForEachInvoice(Store& store, Query query, const std::function<void(const Row&, const Figures&)>& fn);

// A document's number as journals and documents write it, compared without case or blanks.
std::string DocumentNumberKey(const std::string& number);

// Whether the taxpayer took the invoice back out of its purchases: it answered RED (rejected) or
// IADE (sent back). Such an invoice is no purchase: it is neither deducted nor counted toward Ba.
bool WasTurnedDown(const Row& row);

// The VAT-exclusive amount in lira: the VAT subtotals' bases (each converted as the KDV Özeti
// converts it), or the invoice's VAT-exclusive total when it has no VAT subtotal; nullopt for a
// foreign-currency invoice without a rate.
std::optional<Decimal> VatExclusiveLira(const Figures& f);
// The VAT in lira, as the KDV Özeti sums it; nullopt as above.
std::optional<Decimal> VatLira(const Figures& f);

struct DeductibleRow {
  std::string issueDate;  // YYYY-MM-DD
  std::string series;     // empty for an e-document: its whole number is the sequence number
  std::string number, sellerName, sellerTaxNumber;
  std::string goods, quantity;  // the lines' names; their quantities per unit ("40 ADET, 15 KG")
  // In lira, a return's negative. deducted is the whole VAT: of a TEVKIFAT invoice the buyer deducts
  // both the part it paid the seller and the part withheld (which it declares itself).
  Decimal taxExclusive, vat, deducted, withheld;
  std::string period;  // YYYYMM: the month the VAT is deducted in
  std::string uuid, note;
};

// An incoming invoice of the month that is not on the list, and why.
struct LeftOut {
  std::string number, sellerName, why;
};

struct DeductibleList {
  std::string taxpayer;
  MonthRange month;
  std::vector<DeductibleRow> rows;  // by issue date, then number
  Decimal taxExclusive, vat, deducted, withheld;
  VatSummary summary;  // the listed invoices' KDV Özeti: its VAT total is the list's
  std::vector<LeftOut> leftOut;
};

// The list of the taxpayer's incoming invoices and credit notes of the month with VAT.
DeductibleList DeductibleVat(Store& store, const std::string& taxpayer, const MonthRange& month);
// XLSX (the list with its total, then the KDV Özeti of the same invoices) or CSV (the list and its
// total); written beside path and renamed over it. Throws ArchiveError.
void WriteDeductibleList(const DeductibleList& list, const std::string& path, ExportFormat format);

// The Form Ba limit (KDV hariç, TL) the ba/limit setting replaces.
inline constexpr const char* kBaLimit = "5000";

struct BaSeller {
  std::string taxNumber, name;
  std::int64_t documents = 0;
  Decimal taxExclusive;  // lira, a return's negative
  bool reaches = false;  // at or over the limit
};

struct BaCheck {
  std::string taxpayer;
  MonthRange month;
  Decimal limit;
  std::vector<BaSeller> sellers;  // the largest total first
  std::vector<LeftOut> leftOut;   // turned down, or in a currency without a rate
};

// The month's incoming e-documents per seller (VKN/TCKN). E-documents are no longer listed in Form
// Ba but count toward its limit: the accountant adds the paper documents to these totals.
BaCheck CheckBa(Store& store, const std::string& taxpayer, const MonthRange& month, const Decimal& limit);

}  // namespace archive
