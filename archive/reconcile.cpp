/*
 * Compares a month's journal with the archived invoices and reports where the two disagree.
 * Journal lines are first gathered into bookings, then the month's invoices are loaded, along with
 * those of other days that the journal books by number. Bookings are attached to documents by
 * number, counterparty and date, and each reported document or unmatched booking becomes a row
 * with one status. The two VAT accounts are totalled separately. The result is then rendered as
 * text, JSON or a workbook; bookings refer to journal lines by index, so the JSON needs the same
 * ledger the comparison used.
 */
#include "archive/reconcile.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "archive/sheets.h"
#include "base/date.h"

namespace archive {
namespace {

using base::Decimal;

// The largest difference still taken as equal, 0.01: amounts 0.01 apart agree, 0.02 apart are
// reported.
const Decimal kKurus = Decimal::FromScaled(1, 2);
constexpr int kDaysBack = 400;  // how far back an invoice the month's journal books is looked for

// The date must be valid, as the parse result is used unchecked; the callers pass the month's
// bounds. Days may be negative: 2024-03-01 and -1 give 2024-02-29.
std::string DaysAfter(const std::string& iso, int days) {
  return base::Date::FromDaysSinceEpoch(base::Date::Parse(iso)->DaysSinceEpoch() + days).ToIso();
}

// Compares the whole account code, so a subaccount with a longer code does not count.
bool IsCounterpartyAccount(const std::string& account) {
  return std::find_if(kCounterpartyAccounts.begin(), kCounterpartyAccounts.end(),
                      [&](const char* a) { return account == a; }) != kCounterpartyAccounts.end();
}
bool IsVatAccount(const std::string& account) {
  return account == kDeductibleVatAccount || account == kCalculatedVatAccount;
}

// The invoice's own number where it has one, else the number it is archived under. Documents are
// both indexed and shown by it.
std::string PrintedNumber(const Row& row) { return row.invoiceId.empty() ? row.number : row.invoiceId; }

struct Document {
  Row row;
  Figures figures;
  // False for a document fetched from outside the month; such a one is reported only if a booking
  // picks it, and counts neither in the number of documents nor in the VAT totals.
  bool inMonth = false;
  std::vector<std::size_t> bookings;  // indexes into the bookings
};

// The journal's invoice lines as bookings, one per entry and document number; payments (an entry
// whose lines for the number are all on counterparty accounts) are no bookings.
std::vector<Booking> BookingsOf(const Ledger& ledger, std::vector<std::string>& numbers) {
  // numbers must come in empty: it grows in step with bookings and books, and the three are read
  // by the same index below.
  std::map<std::pair<std::string, std::string>, std::size_t> at;  // (number, entry) -> booking
  std::vector<Booking> bookings;
  std::vector<bool> books;
  for (std::size_t i = 0; i < ledger.lines.size(); ++i) {
    const JournalLine& l = ledger.lines[i];
    if (l.documentType != "invoice" || l.documentNumber.empty()) continue;
    const std::string key = DocumentNumberKey(l.documentNumber);
    // The size of bookings is the index the new booking will get, so the push_back calls below
    // must follow whenever the key was new.
    auto [it, added] = at.emplace(std::make_pair(key, l.entry), bookings.size());
    if (added) {
      bookings.push_back({l.entry, l.documentDate, {}, {}, {}, {}});
      books.push_back(false);
      numbers.push_back(key);
    }
    Booking& b = bookings[it->second];
    b.lines.push_back(i);
    // The first line of the entry that has a date, and the first that names a counterparty, supply
    // them for the whole booking.
    if (b.date.empty()) b.date = l.documentDate;
    if (b.counterpartyTaxNumber.empty()) b.counterpartyTaxNumber = l.counterparty;
    // Debits count as positive and credits as negative, so a correction within the entry cancels
    // out. A sale with 120 debited to the customer and 20 credited to VAT sums to 120 and -20; the
    // signs are dropped below.
    const Decimal signedAmount = l.debit ? l.amount : l.amount.Negated();
    if (IsCounterpartyAccount(l.account)) {
      b.counterparty += signedAmount;
    } else {
      // One line off the counterparty accounts is enough to make this a booking instead of a
      // payment.
      books[it->second] = true;
      if (IsVatAccount(l.account)) b.vat += signedAmount;
    }
  }
  // Drops the payments and compacts numbers alongside, so that numbers[i] still belongs to booking
  // i in the caller.
  std::vector<Booking> out;
  std::vector<std::string> outNumbers;
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    if (!books[i]) continue;
    // Purchases and sales carry opposite signs; without them both compare directly with the
    // amounts on the invoice.
    bookings[i].counterparty = bookings[i].counterparty.Abs();
    bookings[i].vat = bookings[i].vat.Abs();
    out.push_back(std::move(bookings[i]));
    outNumbers.push_back(numbers[i]);
  }
  numbers = std::move(outNumbers);
  return out;
}

// The taxpayer is the supplier of an outgoing invoice, so the other side is the customer; for any
// other direction it is the supplier.
std::string OtherParty(const Row& row, const Figures& f) {
  return row.direction == kOutgoing ? f.customerTaxNumber : f.supplierTaxNumber;
}

// Of the documents under a number, the one a booking is of: the counterparty it names, else its date.
Document* Pick(std::vector<Document*>& candidates, const Booking& b) {
  // A booking that names no counterparty accepts every candidate under the number.
  std::vector<Document*> left;
  for (Document* d : candidates)
    if (b.counterpartyTaxNumber.empty() || OtherParty(d->row, d->figures) == b.counterpartyTaxNumber)
      left.push_back(d);
  // The number exists, but under other counterparties only, so the booking is treated as having no
  // original.
  if (left.empty()) return nullptr;
  for (Document* d : left)
    if (d->row.issueDate == b.date) return d;
  // No date agrees: take the first. The month's documents are indexed before the others, so they
  // win here.
  return left.front();
}

// A negative value brings its own sign from ToTurkish; zero would get a plus.
std::string Signed(const Decimal& d) { return (d.IsNegative() ? "" : "+") + d.ToTurkish(); }

// The checks run from the gravest finding down and the first that applies returns, so a
// turned-down invoice booked twice is reported as void, and the amounts are compared only for a
// valid invoice with exactly one booking.
Match MatchOf(const Document& d, const std::vector<Booking>& bookings) {
  Match m;
  m.document = d.row;
  m.direction = d.row.direction;
  m.number = PrintedNumber(d.row);
  m.date = d.row.issueDate;
  m.party = d.row.direction == kOutgoing ? d.row.customerName : d.row.supplierName;
  m.payable = Lira(d.figures.payable, d.figures);
  m.vat = VatLira(d.figures);
  for (const std::size_t b : d.bookings) m.bookings.push_back(bookings[b]);
  const bool turnedDown = WasTurnedDown(d.row);
  const bool invalid = d.row.validity == invoice::Validity::Invalid;
  if (m.bookings.empty()) {
    m.status = MatchStatus::NotBooked;
    if (turnedDown) m.status = MatchStatus::Matched;  // taken back: rightly not in the books
    return m;
  }
  if (turnedDown || invalid) {
    m.status = MatchStatus::VoidButBooked;
    // The answer goes before the validity: an invalid invoice that was also answered RED gives the
    // rejection as its reason.
    m.why = d.row.answer == "RED"    ? "reddedildi (RED)"
            : d.row.answer == "IADE" ? "iade edildi (iptal)"
                                     : "hatalı";
    return m;
  }
  if (m.bookings.size() > 1) {
    m.status = MatchStatus::BookedTwice;
    return m;
  }
  const Booking& b = m.bookings.front();
  // An invoice whose amount in lira is unknown is not compared. The difference is books minus
  // invoice, so a plus means that the books hold more: 120.00 booked against 119.50 gives +0.50.
  if (m.payable) {
    const Decimal diff = b.counterparty - *m.payable;
    if (diff.Abs() > kKurus) {
      m.payableDifference = diff;
      m.differences.push_back("ödenecek: fark " + Signed(diff) + " (defterde " + b.counterparty.ToTurkish() +
                              ", faturada " + m.payable->ToTurkish() + ")");
    }
  }
  if (m.vat) {
    const Decimal diff = b.vat - *m.vat;
    if (diff.Abs() > kKurus) {
      m.vatDifference = diff;
      m.differences.push_back("KDV: fark " + Signed(diff) + " (defterde " + b.vat.ToTurkish() +
                              ", faturada " + m.vat->ToTurkish() + ")");
    }
  }
  // A differing date joins the same list, so it alone is enough for AmountDiffers, even when both
  // amounts agree.
  if (!b.date.empty() && b.date != d.row.issueDate)
    m.differences.push_back("tarih: defterde " + b.date + ", faturada " + d.row.issueDate);
  if (!m.differences.empty()) m.status = MatchStatus::AmountDiffers;
  return m;
}

// The month's documents, then those of earlier (or later) days the journal books by number; byNumber
// indexes them by their printed number.
std::vector<Document> DocumentsOf(Store& store, const std::string& taxpayer, const MonthRange& month,
                                  const std::vector<Booking>& bookings,
                                  const std::vector<std::string>& numbers,
                                  std::unordered_map<std::string, std::vector<std::size_t>>& byNumber) {
  // Kept whole, because the searches outside the month below copy it and change just the dates.
  Query q;
  q.taxpayer = taxpayer;
  q.fromDate = month.from;
  q.toDate = month.to;
  q.order = Query::Order::IssueDate;
  q.descending = false;
  std::vector<Document> documents;
  ForEachInvoice(store, q, [&](const Row& row, const Figures& f) {
    documents.push_back({row, f, true, {}});
  });
  // Holds indexes, not pointers, since documents still grows below. One number can stand for
  // several documents, as different suppliers may use the same one; Pick chooses among them.
  for (std::size_t i = 0; i < documents.size(); ++i)
    byNumber[DocumentNumberKey(PrintedNumber(documents[i].row))].push_back(i);
  std::string earliest = month.from, latest = month.to;
  const std::string floor = DaysAfter(month.from, -kDaysBack);
  std::unordered_set<std::string> wanted;  // numbers the journal books that the month has not
  for (std::size_t b = 0; b < bookings.size(); ++b) {
    // A booking without a valid date cannot tell where to look, so it does not widen the search.
    if (byNumber.count(numbers[b]) || !base::Date::Parse(bookings[b].date)) continue;
    wanted.insert(numbers[b]);
    // The range stretches to the booking's date but no further than the limit. For a month
    // starting 2024-03-01 the floor is 2023-01-26, so a booking dated 2022-01-15 moves earliest
    // only to there. A date inside the month leaves both ends as they are. Comparing as text works
    // because the dates are ISO.
    earliest = std::max(floor, std::min(earliest, bookings[b].date));
    latest = std::min(DaysAfter(month.to, kDaysBack), std::max(latest, bookings[b].date));
  }
  auto outside = [&](const std::string& from, const std::string& to) {
    Query o = q;
    o.fromDate = from;
    o.toDate = to;
    ForEachInvoice(store, o, [&](const Row& row, const Figures& f) {
      const std::string key = DocumentNumberKey(PrintedNumber(row));
      // The range can span more than a year of invoices; only those whose number is still sought
      // are kept.
      if (!wanted.count(key)) return;
      // The size is the index the document gets on the next line, so the order of the two matters.
      byNumber[key].push_back(documents.size());
      documents.push_back({row, f, false, {}});
    });
  };
  // Both ranges stop a day short of the month, so no document of the month is loaded a second
  // time.
  if (earliest < month.from) outside(earliest, DaysAfter(month.from, -1));
  if (latest > month.to) outside(DaysAfter(month.to, 1), latest);

  return documents;
}

// The VAT accounts against the archive's VAT of the month, turned-down invoices aside.
std::vector<VatAccount> VatAccountsOf(const Ledger& ledger, const std::vector<Document>& documents) {
  VatAccount deductible{kDeductibleVatAccount, {}, {}}, calculated{kCalculatedVatAccount, {}, {}};
  for (const JournalLine& l : ledger.lines) {
    // Deductible VAT grows on the debit side and calculated VAT on the credit side, so the signs
    // are mirrored and both usual balances come out positive, ready to compare with the archive.
    if (l.account == kDeductibleVatAccount) deductible.journal += l.debit ? l.amount : l.amount.Negated();
    if (l.account == kCalculatedVatAccount) calculated.journal += l.debit ? l.amount.Negated() : l.amount;
  }
  for (const Document& d : documents) {
    if (!d.inMonth || WasTurnedDown(d.row)) continue;
    // An invoice whose VAT in lira is unknown adds zero, which then shows as a difference if the
    // journal has booked it.
    const Decimal vat = VatLira(d.figures).value_or(Decimal());
    // A credit note takes VAT back: one with 20 of VAT lowers the archive's total by 20.
    const Decimal signedVat = d.figures.creditNote ? vat.Negated() : vat;
    (d.row.direction == kOutgoing ? calculated : deductible).archive += signedVat;
  }
  return {deductible, calculated};
}

}  // namespace

// These names go into the text report and are the keys of the JSON counts, so changing one changes
// the output that readers of either may depend on.
const char* NameOf(MatchStatus status) {
  switch (status) {
    case MatchStatus::Matched:
      return "matched";
    case MatchStatus::AmountDiffers:
      return "amount-differs";
    case MatchStatus::NoOriginal:
      return "no-original";
    case MatchStatus::NotBooked:
      return "not-booked";
    case MatchStatus::BookedTwice:
      return "booked-twice";
    case MatchStatus::VoidButBooked:
      return "void-but-booked";
  }
  return "";
}

// The labels of the workbook's summary, and also its sheet names, which Excel limits to 31
// characters.
const char* InTurkish(MatchStatus status) {
  switch (status) {
    case MatchStatus::Matched:
      return "Eşleşti";
    case MatchStatus::AmountDiffers:
      return "Tutar farklı";
    case MatchStatus::NoOriginal:
      return "Kayıtlı, aslı yok";
    case MatchStatus::NotBooked:
      return "Aslı var, kayıtsız";
    case MatchStatus::BookedTwice:
      return "İki kez kayıtlı";
    case MatchStatus::VoidButBooked:
      return "Geçersiz ama kayıtlı";
  }
  return "";
}

bool Reconciliation::AllMatched() const {
  // Starts at 1 because index 0 is taken to be Matched; that status has to stay first in the enum.
  for (std::size_t i = 1; i < counts.size(); ++i)
    if (counts[i] > 0) return false;
  // The VAT totals have to agree exactly: the tolerance of one kuruş applies to single invoices,
  // not here.
  for (const VatAccount& v : vat)
    if (!v.Difference().IsZero()) return false;
  return true;
}

Reconciliation Reconcile(Store& store, const std::string& taxpayer, const MonthRange& month,
                         const Ledger& ledger) {
  Reconciliation r;
  r.taxpayer = taxpayer;
  r.month = month;
  r.journalLines = ledger.lines.size();
  std::vector<std::string> numbers;
  const std::vector<Booking> bookings = BookingsOf(ledger, numbers);

  std::unordered_map<std::string, std::vector<std::size_t>> byNumber;
  std::vector<Document> documents = DocumentsOf(store, taxpayer, month, bookings, numbers, byNumber);

  // Each booking to its document.
  std::unordered_map<std::string, std::size_t> unmatched;  // number and counterparty -> its row
  for (std::size_t b = 0; b < bookings.size(); ++b) {
    Document* d = nullptr;
    if (const auto it = byNumber.find(numbers[b]); it != byNumber.end()) {
      std::vector<Document*> candidates;
      // Pointers into documents hold from here on, because the vector no longer grows once
      // DocumentsOf has returned.
      for (const std::size_t i : it->second) candidates.push_back(&documents[i]);
      d = Pick(candidates, bookings[b]);
    }
    if (d) {
      // MatchOf later reads the status off this list: none, one or several bookings.
      d->bookings.push_back(b);
      continue;
    }
    // Booked, no original: one row per number (and counterparty), its entries together.
    const auto [same, isNew] =
        unmatched.emplace(numbers[b] + "\n" + bookings[b].counterpartyTaxNumber, r.matches.size());
    // The stored index is the place the new row takes at the end of matches. It stays right as
    // long as rows are only appended, so the sort has to wait until this loop is done.
    if (!isNew) {
      r.matches[same->second].bookings.push_back(bookings[b]);
      continue;
    }
    Match m;
    m.status = MatchStatus::NoOriginal;
    // BookingsOf gives each booking at least one line, so front exists. The number is shown as the
    // journal writes it, not as the normalized key used for matching.
    const JournalLine& first = ledger.lines[bookings[b].lines.front()];
    m.number = first.documentNumber;
    m.date = bookings[b].date;
    m.party = bookings[b].counterpartyTaxNumber;
    m.bookings.push_back(bookings[b]);
    r.matches.push_back(std::move(m));
  }
  r.invoiceLines = 0;
  // Counts the lines of real bookings; those of payments were dropped with them.
  for (const Booking& b : bookings) r.invoiceLines += b.lines.size();
  for (const Document& d : documents) {
    // An invoice from outside the month that no booking picked, say one of another supplier with
    // the same number, is no finding of this month.
    if (!d.inMonth && d.bookings.empty()) continue;
    r.documents += d.inMonth ? 1 : 0;
    r.matches.push_back(MatchOf(d, bookings));
  }
  for (const Match& m : r.matches) ++r.counts[static_cast<std::size_t>(m.status)];
  std::stable_sort(r.matches.begin(), r.matches.end(), [](const Match& a, const Match& b) {
    // Puts what needs attention first and the matched rows last, although Matched comes first
    // among the statuses; then by status, date and number.
    const bool pa = a.status != MatchStatus::Matched, pb = b.status != MatchStatus::Matched;
    if (pa != pb) return pa;
    if (a.status != b.status) return a.status < b.status;
    if (a.date != b.date) return a.date < b.date;
    return a.number < b.number;
  });

  r.vat = VatAccountsOf(ledger, documents);
  return r;
}

std::string ReconciliationText(const Reconciliation& r) {
  std::string out = "Taxpayer " + r.taxpayer + ", " + r.month.month + ": " + std::to_string(r.documents) +
                    " archived invoices of the month, " + std::to_string(r.journalLines) +
                    " journal lines (" + std::to_string(r.invoiceLines) + " booking invoices)\n";
  for (const Match& m : r.matches) {
    // Matched invoices are not listed, they appear just in the counts below.
    if (m.status == MatchStatus::Matched) continue;
    out += std::string(NameOf(m.status)) + "  " + m.date + "  " + m.number + "  " + m.party;
    std::string entries;
    for (const Booking& b : m.bookings) entries += (entries.empty() ? "" : ", ") + b.entry;
    if (!entries.empty()) out += "  entries " + entries;
    for (const std::string& d : m.differences) out += "  " + d;
    if (!m.why.empty()) out += "  " + m.why;
    out += "\n";
  }
  // Goes through the statuses rather than the rows, so one with no rows still prints a zero.
  for (const MatchStatus s : kMatchStatuses)
    out += std::string(NameOf(s)) + ": " + std::to_string(r.counts[static_cast<std::size_t>(s)]) + "\n";
  for (const VatAccount& v : r.vat)
    out += "account " + v.account + ": journal " + v.journal.ToString() + ", archive " +
           v.archive.ToString() +
           (v.Difference().IsZero() ? ", equal" : ", difference " + v.Difference().ToString()) + "\n";
  return out;
}

// Amounts are written as strings, so that a reader's floating point cannot alter them. Optional
// values are left out when absent, not written as null.
std::string ReconciliationJson(const Reconciliation& r, const Ledger& ledger) {
  nlohmann::json j;
  j["taxpayer"] = r.taxpayer;
  j["month"] = r.month.month;
  j["documents"] = r.documents;
  j["journalLines"] = r.journalLines;
  j["allMatched"] = r.AllMatched();
  for (const MatchStatus s : kMatchStatuses) j["counts"][NameOf(s)] = r.counts[static_cast<std::size_t>(s)];
  j["vat"] = nlohmann::json::array();
  for (const VatAccount& v : r.vat)
    j["vat"].push_back({{"account", v.account},
                        {"journal", v.journal.ToString()},
                        {"archive", v.archive.ToString()},
                        {"difference", v.Difference().ToString()}});
  j["matches"] = nlohmann::json::array();
  for (const Match& m : r.matches) {
    nlohmann::json e = {
        {"status", NameOf(m.status)}, {"number", m.number}, {"date", m.date}, {"party", m.party}};
    // A booking without an original has no document, so neither field appears for it.
    if (m.document) {
      e["ettn"] = m.document->uuid;
      e["direction"] = m.direction;
    }
    if (m.payable) e["payable"] = m.payable->ToString();
    if (m.vat) e["vat"] = m.vat->ToString();
    if (m.payableDifference) e["payableDifference"] = m.payableDifference->ToString();
    if (m.vatDifference) e["vatDifference"] = m.vatDifference->ToString();
    if (!m.differences.empty()) e["differences"] = m.differences;
    if (!m.why.empty()) e["why"] = m.why;
    e["bookings"] = nlohmann::json::array();
    for (const Booking& b : m.bookings) {
      nlohmann::json lines = nlohmann::json::array();
      // These indexes fit only the ledger that was given to Reconcile; with another one they would
      // show the wrong lines or run past its end.
      for (const std::size_t i : b.lines) {
        const JournalLine& l = ledger.lines[i];
        lines.push_back(
            {{"account", l.account}, {"amount", l.amount.ToString()}, {"side", l.debit ? "D" : "C"}});
      }
      e["bookings"].push_back({{"entry", b.entry},
                               {"counterparty", b.counterparty.ToString()},
                               {"vat", b.vat.ToString()},
                               {"lines", lines}});
    }
    j["matches"].push_back(std::move(e));
  }
  // Compact output on one line. The replace handler turns invalid UTF-8 into the replacement
  // character, where the default would throw and lose the whole report.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes to a temporary file beside the target. Keep comes last, after Close has finished the
// workbook, so an error on the way does not pass off a partial file as the result.
void WriteReconciliation(const Reconciliation& r, const std::string& path) {
  TempBeside temp(path);
  const auto writer = OpenSheetWriter(ExportFormat::Xlsx, temp.Path(), temp.Folder(), "Özet");
  writer->Header({{"", 34}, {"Sayı / Defter", 16}, {"Arşiv", 16}, {"Fark", 16}});
  // The count is a decimal with no places, and the two empty cells fill the columns that only the
  // VAT rows use.
  for (const MatchStatus s : kMatchStatuses)
    writer->Write(
        {std::string(InTurkish(s)),
         Number{Decimal::FromScaled(static_cast<std::int64_t>(r.counts[static_cast<std::size_t>(s)]), 0),
                NumberKind::Count},
         Cell(), Cell()});
  for (const VatAccount& v : r.vat)
    writer->WriteTotal(
        {"Hesap " + v.account + (v.account == kDeductibleVatAccount ? " İndirilecek KDV" : " Hesaplanan KDV"),
         Amount(v.journal, false), Amount(v.archive, false), Amount(v.Difference(), false)});
  const std::vector<Column> columns = {{"Tarih", 11},
                                       {"Belge No", 19},
                                       {"Taraf", 32},
                                       {"Yön", 6},
                                       {"Ödenecek (TL)", 14},
                                       {"KDV (TL)", 13},
                                       {"Defterde Karşı Hesap", 14},
                                       {"Defterde KDV", 13},
                                       {"Yevmiye Maddeleri", 14},
                                       {"Fark", 50},
                                       {"ETTN", 37}};
  // One sheet per status, even when it has no rows, so the workbook has the same layout each
  // month. Rows keep the order Reconcile sorted them in.
  for (const MatchStatus s : kMatchStatuses) {
    writer->SheetWith(InTurkish(s), columns);
    for (const Match& m : r.matches) {
      if (m.status != s) continue;
      std::string entries, detail;
      Decimal counterparty, vat;
      // Several bookings are added up, so an invoice of 120 booked twice shows 240 beside its
      // payable amount.
      for (const Booking& b : m.bookings) {
        entries += (entries.empty() ? "" : ", ") + b.entry;
        counterparty += b.counterparty;
        vat += b.vat;
      }
      for (const std::string& d : m.differences) detail += (detail.empty() ? "" : "; ") + d;
      // Replaces nothing in practice: MatchOf returns with a reason before it gets to compare
      // amounts.
      if (!m.why.empty()) detail = m.why;
      // The cells must follow the order of columns above. Without a booking the two ledger cells
      // stay blank, since a zero would read as an entry of nothing.
      writer->Write({DateCell{m.date}, m.number, m.party,
                     std::string(m.direction == kOutgoing ? "satış"
                                 : m.direction.empty()    ? ""
                                                          : "alış"),
                     Amount(m.payable, false), Amount(m.vat, false),
                     m.bookings.empty() ? Cell() : Amount(counterparty, false),
                     m.bookings.empty() ? Cell() : Amount(vat, false), entries, detail,
                     m.document ? m.document->uuid : std::string()});
    }
  }
  writer->Close();
  temp.Keep();
}

}  // namespace archive
