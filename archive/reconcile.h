// A taxpayer's month proved against its books: every journal line that books an invoice matched with
// the signed original the archive holds, and every archived invoice of the month with the journal
// entry that books it; and the VAT accounts of the month (191 deductible, 391 calculated) against the
// archive's VAT, to the kuruş.
//
// A journal entry books a document when its lines carrying the document's number (gl-cor:documentType
// invoice) include an account other than a counterparty's (an expense, a sale, a VAT line); an entry of
// counterparty and cash lines alone is a payment. The booking matches when its lines on the
// counterparty's accounts (kCounterpartyAccounts) sum to the invoice's payable, its VAT lines (191,
// 391) to its VAT, each within a kuruş, and its document date is the invoice's.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "archive/books.h"
#include "archive/ledger.h"
#include "archive/store.h"

namespace archive {

// The main accounts (Tek Düzen Hesap Planı) on which a document's counterparty is owed or paid: the
// cash and bank accounts, trade receivables and payables, other receivables and payables, advances.
inline constexpr std::array<const char*, 16> kCounterpartyAccounts = {
    "100", "101", "102", "103", "108", "120", "121", "136",
    "159", "320", "321", "329", "331", "336", "340", "420"};
inline constexpr const char* kDeductibleVatAccount = "191";
inline constexpr const char* kCalculatedVatAccount = "391";

enum class MatchStatus { Matched, AmountDiffers, NoOriginal, NotBooked, BookedTwice, VoidButBooked };
inline constexpr std::array<MatchStatus, 6> kMatchStatuses = {
    MatchStatus::Matched,   MatchStatus::AmountDiffers, MatchStatus::NoOriginal,
    MatchStatus::NotBooked, MatchStatus::BookedTwice,   MatchStatus::VoidButBooked};
const char* NameOf(MatchStatus status);     // "matched", "amount-differs", ...
const char* InTurkish(MatchStatus status);  // "Eşleşti", "Tutar farklı", ...

// One journal entry's lines for one document.
struct Booking {
  std::string entry, date;            // the entry's number, the document date it gives
  std::vector<std::size_t> lines;     // indexes into the ledger's lines
  base::Decimal counterparty, vat;    // the lines' nets on those accounts (as positive amounts)
  std::string counterpartyTaxNumber;  // where a line names it
};

struct Match {
  MatchStatus status = MatchStatus::Matched;
  // The archived document, when there is one (its row, with its figures).
  std::optional<Row> document;
  std::string direction;                      // of the document: kIncoming or kOutgoing
  std::string number, date, party;            // as the document gives them, else the journal
  std::optional<base::Decimal> payable, vat;  // the document's, in lira
  std::vector<Booking> bookings;
  // What differs: each of "payable", "vat", "date" that does, and by how much (journal - document).
  std::vector<std::string> differences;
  std::optional<base::Decimal> payableDifference, vatDifference;
  std::string why;  // of VoidButBooked: "reddedildi (RED)", "iade edildi", "hatalı"
};

struct VatAccount {
  std::string account;             // 191 or 391
  base::Decimal journal, archive;  // 191: debit - credit; 391: credit - debit; the archive's VAT
  base::Decimal Difference() const { return journal - archive; }
};

struct Reconciliation {
  std::string taxpayer;
  MonthRange month;
  std::size_t journalLines = 0, invoiceLines = 0, documents = 0;
  std::vector<Match> matches;  // the problems first, then by date and number
  std::vector<VatAccount> vat;
  std::array<std::size_t, kMatchStatuses.size()> counts{};
  bool AllMatched() const;
};

// The month's archived invoices and credit notes (both ways) against the ledger, and the documents
// of other months the journal books (looked up by number). Throws ArchiveError.
Reconciliation Reconcile(Store& store, const std::string& taxpayer, const MonthRange& month,
                         const Ledger& ledger);

// As text (a line per problem and the totals), as one JSON object, or as a workbook with the totals
// first and a sheet per status (written beside path, renamed over it). Throws ArchiveError.
std::string ReconciliationText(const Reconciliation& r);
std::string ReconciliationJson(const Reconciliation& r, const Ledger& ledger);
void WriteReconciliation(const Reconciliation& r, const std::string& path);

}  // namespace archive
