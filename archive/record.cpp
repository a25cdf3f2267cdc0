/*
 * Turns the bytes of an invoice document into an archive record. The bytes are parsed once, and
 * the reading, the signature check, the document check and the figures all work on that one tree.
 * A new record takes its identity, amounts and times first and its derived fields last, because
 * the derivation reads the account, number and fetch time already set. A stored record can have
 * its derived part made again from the bytes it keeps. Findings end up in one place, which also
 * sets the validity from the worst of them.
 */
#include "archive/record.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>
#include "archive/fold.h"

#include "base/date.h"
#include "base/sha256.h"
#include "base/text.h"
#include "invoice/check.h"
#include "invoice/errors.h"
#include "invoice/signature.h"
#include "invoice/ubl.h"

namespace archive {
// The prefix keeps a key made of a fallback apart from one made of an ETTN. Case is folded for the
// ETTN alone: "AB-1" gives "ab-1", while a fallback is taken as it comes, so a caller that wants
// it folded does so first.
std::string DocumentKey(const std::string& ettn, const std::string& fallback) {
  return ettn.empty() ? "no-ettn:" + fallback : base::text::AsciiLower(ettn);
}

namespace {

// Declared ahead because FromDocument calls it. A null inv stands for a document that parsed but
// could not be read.
void Derive(Record& r, const base::xml::Document& doc, const invoice::InvoiceDocument* inv);

// What a search finds a document by: the service's number (for a fetched one), its own number and
// ETTN, both parties and the buyer, the documents it names (its order, delivery notes, the invoice
// it returns or answers) and its notes.
std::string SearchTextOf(const Record& r, const invoice::InvoiceDocument& inv) {
  // An imported record has no account, and its number is just its archive key, so that number is
  // left out of the text.
  std::string s = (r.account.empty() ? std::string() : r.number) + " " + inv.number + " " + inv.uuid + " " +
                  inv.supplier.name + " " + inv.supplier.taxNumber + " " + inv.customer.name + " " +
                  inv.customer.taxNumber;
  if (inv.buyer) s += " " + inv.buyer->name + " " + inv.buyer->taxNumber;
  s += " " + inv.orderReference + " " + inv.answersTo;
  // The loop runs over pointers to the two lists, which spares copying them.
  for (const auto& list : {&inv.despatches, &inv.billing})
    for (const invoice::Reference& ref : *list) s += " " + ref.id;
  for (const auto& note : inv.notes) s += " " + note;
  for (const invoice::Reference& note : inv.documentNotes) s += " " + note.description;
  return FoldForSearch(s);
}
void KeepFindings(Record& r, const std::vector<invoice::Finding>& found);

// When a document arrived, as a file's time says: a moment between its issue (the start of its issue
// day in Türkiye, UTC+3, or its issue time) and now. A time that is no moment, or after now, is now;
// one before the issue is the issue.
std::string ArrivalBetween(const std::string& said, const invoice::InvoiceDocument& inv,
                           const std::string& now) {
  const auto at = base::UtcMoment::Parse(said), until = base::UtcMoment::Parse(now);
  if (!at || !until || *at > *until) return now;
  // Keeps HH:MM:SS and drops what follows, such as fractions; a shorter or absent time becomes the
  // start of the day.
  const std::string time = inv.issueTime.size() >= 8 ? inv.issueTime.substr(0, 8) : "00:00:00";
  // An issue date of 2024-03-05 without a time is 2024-03-04T21:00:00Z, so a file time of 10:00Z
  // on 4 March is raised to that. An issue later than now is not used, which keeps the arrival
  // from passing now.
  if (const auto issued = base::UtcMoment::Parse(inv.issueDate + "T" + time + "+03:00");
      issued && *at < *issued && *issued <= *until)
    return issued->ToIso();
  return at->ToIso();
}

// One pass over the bytes: one parse, one reading, the signature checked and the document checked
// on the same tree.
Record FromDocument(const std::string& account, const std::string& number, std::string document,
                    const std::string& signerCaFile, const std::string& arrivedAt) {
  const auto doc = invoice::ParseInvoice(document);
  const invoice::InvoiceDocument inv = invoice::ReadInvoice(doc);
  Record r;
  // Hashed from the bytes as they came, before document is moved into the record below.
  r.sha256 = base::Sha256Hex(document);
  r.account = account;
  r.number = number;
  // Without an ETTN: the supplier's tax number and the printed number (small sellers' e-Arşiv
  // numbers repeat, so never the number alone), else where it came from.
  r.docKey = DocumentKey(inv.uuid, !inv.supplier.taxNumber.empty() && !inv.number.empty()
                                       ? inv.supplier.taxNumber + "/" + base::text::AsciiLower(inv.number)
                                   : account.empty() ? r.sha256
                                                     : account + "/" + number);
  // Needs docKey, so it follows it: a document without an account is numbered by its own key.
  if (account.empty()) r.number = r.docKey;
  r.invoiceId = inv.number;
  r.uuid = inv.uuid;
  r.issueDate = inv.issueDate;
  r.supplierName = inv.supplier.name;
  r.supplierTaxNumber = inv.supplier.taxNumber;
  r.customerName = inv.customer.name;
  r.customerTaxNumber = inv.customer.taxNumber;
  // A document without amounts leaves these fields unset, which is different from a payable of
  // zero.
  if (inv.HasAmounts()) {
    r.payable = inv.totals.payable.value.ToString();
    r.payableScaled = inv.totals.payable.value.Scaled(kAmountScale);
    r.currency = inv.totals.payable.currency.empty() ? inv.currency : inv.totals.payable.currency;
  }
  r.signature = invoice::VerdictOf(invoice::CheckSignature(doc, signerCaFile));
  r.document = std::move(document);
  // Set before the two calls below: it is the "now" that bounds the arrival, and its day is the
  // one the check is made for.
  r.fetchedAt = UtcNow();
  r.arrivedAt = ArrivalBetween(arrivedAt, inv, r.fetchedAt);
  Derive(r, doc, &inv);
  return r;
}

}  // namespace

// The empty arrival time makes the record arrive at the moment it is fetched.
Record MakeRecord(const std::string& account, const std::string& number, std::string document,
                  const std::string& signerCaFile) {
  Record r = FromDocument(account, number, std::move(document), signerCaFile, "");
  r.source = account;
  return r;
}

// The name goes into source and not into the key, so the same bytes imported under two names get
// the same docKey.
Record MakeImportedRecord(const std::string& name, std::string document, const std::string& arrivedAt,
                          const std::string& signerCaFile) {
  Record r = FromDocument("", "", std::move(document), signerCaFile, arrivedAt);
  r.source = name;
  return r;
}

namespace {

// An absent value becomes JSON null, so a reader can tell it from "0".
nlohmann::ordered_json Value(const std::optional<base::Decimal>& d) {
  return d ? nlohmann::ordered_json(d->ToString()) : nlohmann::ordered_json();
}
// Writes the value without its currency.
nlohmann::ordered_json Value(const std::optional<invoice::Amount>& a) {
  return a ? nlohmann::ordered_json(a->value.ToString()) : nlohmann::ordered_json();
}

nlohmann::ordered_json Subtotals(const std::vector<invoice::TaxSubtotal>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : list)
    out.push_back({{"code", t.code},
                   {"name", t.name},
                   {"percent", Value(t.percent)},
                   {"taxable", Value(t.taxable)},
                   {"tax", t.tax.value.ToString()}});
  return out;
}

}  // namespace

std::string FiguresJson(const invoice::InvoiceDocument& inv) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const auto& l : inv.lines)
    lines.push_back({{"id", l.id},
                     {"name", l.name},
                     {"quantity", Value(l.quantity)},
                     {"unit", l.unitCode},
                     {"price", Value(l.unitPrice)},
                     {"percent", Value(l.taxPercent)},
                     {"amount", l.total.value.ToString()}});
  // An ordered_json keeps the keys in the order written here, where the plain json type would sort
  // them.
  const nlohmann::ordered_json figures = {
      {"kind", inv.kind},
      {"profile", inv.profile},
      {"type", inv.type},
      {"currency", inv.currency},
      {"rate", Value(inv.exchangeRate)},
      {"supplierTaxNumber", inv.supplier.taxNumber},
      {"supplierTaxOffice", inv.supplier.taxOffice},
      {"customerTaxNumber", inv.customer.taxNumber},
      {"lineExtension", Value(inv.totals.lineExtension)},
      {"allowance", Value(inv.totals.allowance)},
      {"taxExclusive", Value(inv.totals.taxExclusive)},
      {"taxInclusive", Value(inv.totals.taxInclusive)},
      {"payable", inv.HasAmounts() ? nlohmann::ordered_json(inv.totals.payable.value.ToString())
                                   : nlohmann::ordered_json()},
      {"taxes", Subtotals(inv.taxes)},
      {"withholdings", Subtotals(inv.withholdings)},
      {"dueDate", inv.DueDate()},
      {"iban",
       [&] {
         // Payments without an account are skipped and leave no stray comma: "A", "" and "B" give
         // "A, B".
         std::string accounts;
         for (const auto& p : inv.payments)
           if (!p.account.empty()) accounts += (accounts.empty() ? "" : ", ") + p.account;
         return accounts;
       }()},
      {"lines", std::move(lines)}};
  // Invalid UTF-8 taken from a document is written as the replacement character; the default
  // handler would throw instead.
  return figures.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The check, the figures, the kind and an answer's reference, from the tree already parsed (and
// read, when it could be).
void Derive(Record& r, const base::xml::Document& doc, const invoice::InvoiceDocument* inv) {
  std::vector<invoice::Finding> found;
  try {
    // The check's day is cut from fetchedAt: "2024-03-05T08:00:00Z" gives "2024-03-05". Deriving
    // again on a later day therefore judges the issue date by the same day.
    found = invoice::CheckDocument(doc, {r.fetchedAt.substr(0, 10), {}});
  } catch (const invoice::DocumentError& e) {
    // A document the check refuses becomes an error finding, so the record is still made and ends
    // up Invalid.
    found.push_back(invoice::Finding{.rule = "FTR-KIND",
                                     .severity = invoice::Severity::Error,
                                     .location = "/",
                                     .line = 0,
                                     .message = e.Message()});
  }
  // The record may already hold values from an earlier derivation, so the old figures go before
  // new ones are known.
  r.figures.clear();
  r.kind = "unknown";  // a document the reader cannot read: no figures (the check says why)
  if (inv) {
    r.figures = FiguresJson(*inv);
    r.kind = inv->kind;
    r.profile = inv->profile;
    r.searchText = SearchTextOf(r, *inv);
    r.refers.clear();
    for (const auto& list : {&inv->despatches, &inv->billing})
      for (const invoice::Reference& ref : *list)
        if (!ref.id.empty()) r.refers.push_back(base::text::AsciiLower(ref.id));
    // Passing the reference through DocumentKey gives it the form of the answered document's
    // docKey. The test for empty comes first because DocumentKey would otherwise return a bare
    // "no-ettn:".
    r.answers = inv->answersTo.empty() ? std::string() : DocumentKey(inv->answersTo, "");
    r.answer = inv->answer;
    // Kept just when the buyer's number differs from the customer's; otherwise the field is
    // emptied.
    r.buyerTaxNumber =
        inv->buyer && inv->buyer->taxNumber != inv->customer.taxNumber ? inv->buyer->taxNumber : "";
    // Summed as integers at kAmountScale, so no rounding creeps in. The name decides only when the
    // code is empty: a subtotal named KDV under another code is not counted.
    std::int64_t vat = 0;
    for (const auto& t : inv->taxes)
      if (t.code == "0015" || (t.code.empty() && t.name == "KDV"))
        vat += t.tax.value.Scaled(kAmountScale).value_or(0);
    // Zero means an invoice with amounts and no VAT; no value means a document without amounts.
    r.vatScaled = inv->HasAmounts() ? std::optional<std::int64_t>(vat) : std::nullopt;
  }
  KeepFindings(r, found);
}

}  // namespace

// Works from r.document and r.fetchedAt, and ends in one of three ways: read and checked; parsed
// but not readable, where the check still runs without figures; or not parsed, where a single
// error finding is kept. No DocumentError from parsing or reading reaches the caller.
void DeriveFromDocument(Record& r) {
  try {
    const auto doc = invoice::ParseInvoice(r.document);
    std::optional<invoice::InvoiceDocument> inv;
    // The failure is dropped here because Derive, given a null pointer, still runs the check on
    // the tree.
    try {
      inv = invoice::ReadInvoice(doc);
    } catch (const invoice::DocumentError&) {
    }
    Derive(r, doc, inv ? &*inv : nullptr);
  } catch (const invoice::DocumentError& e) {
    r.figures.clear();
    r.kind = "unknown";
    KeepFindings(r, {invoice::Finding{.rule = "FTR-KIND",
                                      .severity = invoice::Severity::Error,
                                      .location = "/",
                                      .line = 0,
                                      .message = e.Message()}});
  }
}

namespace {

// The validity is that of the worst finding. An error sets Invalid, and a lesser finding changes
// it only while it is still Valid, so an error followed by a warning stays Invalid. An empty list
// gives Valid and "[]".
void KeepFindings(Record& r, const std::vector<invoice::Finding>& found) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  r.validity = invoice::Validity::Valid;
  for (const invoice::Finding& f : found) {
    if (f.severity == invoice::Severity::Error)
      r.validity = invoice::Validity::Invalid;
    else if (r.validity == invoice::Validity::Valid)
      r.validity = invoice::Validity::Warning;
    list.push_back({{"rule", f.rule},
                    {"severity", invoice::SeverityName(f.severity)},
                    {"line", f.line},
                    {"location", f.location},
                    {"message", f.message}});
  }
  r.findings = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

}  // namespace archive
