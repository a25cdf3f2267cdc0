/*
 * Turns a parsed invoice into aligned Turkish text for people or into one line of JSON for
 * programs. For the text, SummaryText passes one Lines object through the Add functions in a fixed
 * order. Each appends rows for the parts of the document it finds, and the layout waits for
 * Text(), because the value column depends on the widest label of all. SummaryJson shares none of
 * that: it reads the document directly through the Json overloads and writes missing values as
 * null or empty instead of leaving them out.
 */
#include "invoice/summary.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

namespace invoice {
namespace {

using nlohmann::ordered_json;

// Characters, not bytes: labels and names are Turkish.
std::size_t Width(const std::string& s) {
  // Counts the bytes that don't have the form 10xxxxxx, since UTF-8 uses that form only to
  // continue a character: "Satıcı" is 8 bytes but 6 characters.
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// A text already wide enough comes back whole, never cut. The test also keeps the unsigned
// subtraction from wrapping round to a huge count.
std::string Pad(const std::string& s, std::size_t width) {
  const std::size_t w = Width(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

std::string Money(const Amount& a) {
  return a.value.ToTurkish() + (a.currency.empty() ? "" : " " + a.currency);
}

// Empty parts are skipped together with their separator, so callers can pass "" for a missing
// value: {"", "B"} gives "B", and all parts empty gives "".
std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Joins from the inside out, so a missing part takes its punctuation with it: "Gül Sok.", "5",
// "34000", "Kadıköy", "İstanbul" and "Türkiye" give "Gül Sok. 5, 34000 Kadıköy / İstanbul,
// Türkiye". A wholly empty address gives "", which Lines::Add drops.
std::string AddressLine(const Address& a) {
  const std::string place = Join({a.district, a.city}, " / ");
  return Join({Join({a.street, a.buildingNumber}, " "), Join({a.postalZone, place}, " "), a.country}, ", ");
}

// Applied as a row is stored, not when it is printed: widths are then measured on the text as it
// will appear, and the line ends that Text() adds stay real ones.
std::string Shown(const std::string& text) { return base::text::EscapeControls(text, false); }

class Lines {
 public:
  // What the document brings is shown with its control characters, line ends included, as \xHH: a
  // value can neither move the terminal's cursor nor start a line that looks like a total.
  void Add(const std::string& label, const std::string& value, int indent = 0) {
    // A row without a value disappears, so the Add functions pass optional fields unchecked. Where
    // the row must stay, the caller passes "-" instead.
    if (value.empty()) return;
    // The indent becomes part of the label and so counts towards the column width.
    rows_.push_back({std::string(static_cast<std::size_t>(indent), ' ') + Shown(label), Shown(value)});
  }
  // The empty second half is what marks a heading for Text().
  void Heading(const std::string& text) { rows_.push_back({Shown(text), ""}); }
  // The empty first half marks a row printed without a label column. Its length doesn't affect
  // where the other values start.
  void Raw(const std::string& text) { rows_.push_back({"", Shown(text)}); }
  std::string Text() const {
    // Only rows with both halves set the width. With the labels "Belge" (5) and "Fatura No" (9)
    // the width is 9, so "Belge" gets 4 spaces of padding and both values start after 11
    // characters, the two-space gap included.
    std::size_t width = 0;
    for (const auto& r : rows_)
      if (!r.second.empty() && !r.first.empty()) width = std::max(width, Width(r.first));
    std::string out;
    for (const auto& [label, value] : rows_) {
      if (value.empty())
        out += label + "\n";
      else if (label.empty())
        out += value + "\n";
      else
        out += Pad(label, width) + "  " + value + "\n";
    }
    return out;
  }

 private:
  // Label and value, already escaped, in print order. An empty value means a heading, an empty
  // label a raw row.
  std::vector<std::pair<std::string, std::string>> rows_;
};

// The payment means codes (UN/ECE 4461) senders use, in words.
std::string MeansInWords(const std::string& code) {
  static const std::map<std::string, std::string> words = {
      {"1", "belirtilmemiş"},   {"10", "nakit"},       {"20", "çek"},
      {"23", "banka çeki"},     {"30", "havale"},      {"31", "havale"},
      {"42", "banka hesabına"}, {"48", "kredi kartı"}, {"49", "otomatik ödeme"},
      {"97", "mahsup"},         {"ZZZ", "diğer"}};
  // A code outside the table is shown as it came, so nothing is lost; a known one keeps its code
  // beside the words: "42" gives "banka hesabına (42)".
  const auto it = words.find(code);
  return it == words.end() ? code : it->second + " (" + code + ")";
}

// The role row is kept even without a name, so the indented rows below it still have a head. The
// tax number's label may come from the document itself, which is one reason Add escapes labels
// too.
void AddParty(Lines& l, const std::string& role, const Party& p) {
  l.Add(role, p.name.empty() ? "-" : p.name);
  l.Add(p.taxScheme.empty() ? "Vergi No" : p.taxScheme, p.taxNumber, 2);
  l.Add("Vergi Dairesi", p.taxOffice, 2);
  l.Add("Adres", AddressLine(p.address), 2);
}

// Numbers go out as JSON strings, so a reader's floating point can't round them; an absent one is
// null, which keeps it apart from zero.
ordered_json Json(const std::optional<Decimal>& d) {
  return d ? ordered_json(d->ToString()) : ordered_json(nullptr);
}
// Uses ToString(), not the Turkish form that Money gives the text summary, and keeps the currency
// in a field of its own.
ordered_json Json(const Amount& a) { return {{"value", a.value.ToString()}, {"currency", a.currency}}; }
ordered_json Json(const std::optional<Amount>& a) { return a ? Json(*a) : ordered_json(nullptr); }
ordered_json Json(const Party& p) {
  const Address& a = p.address;
  return {{"name", p.name},
          {"taxNumber", p.taxNumber},
          {"taxScheme", p.taxScheme},
          {"taxOffice", p.taxOffice},
          {"address",
           {{"street", a.street},
            {"buildingNumber", a.buildingNumber},
            {"district", a.district},
            {"city", a.city},
            {"postalZone", a.postalZone},
            {"country", a.country}}}};
}

// The kind, number, dates and codes.
void AddHeader(Lines& l, const InvoiceDocument& inv) {
  const bool despatch = inv.IsDelivery(), response = inv.kind == "ApplicationResponse";
  const bool receipt = inv.kind == "ReceiptAdvice";
  l.Add("Belge", KindInTurkish(inv));
  // The receipt test comes first, so a ReceiptAdvice gets "Yanıt No" even when IsDelivery() holds
  // for it as well. The date label below excludes receipts for the same reason.
  l.Add(receipt                    ? "Yanıt No"
        : despatch                 ? "İrsaliye No"
        : response                 ? "Yanıt No"
        : inv.kind == "CreditNote" ? "İade Faturası No"
                                   : "Fatura No",
        inv.number);
  l.Add("ETTN", inv.uuid);
  l.Add("Senaryo", inv.profile);
  l.Add(despatch ? "İrsaliye Tipi" : "Fatura Tipi", inv.type);
  l.Add(despatch && !receipt  ? "İrsaliye Tarihi"
        : response || receipt ? "Yanıt Tarihi"
                              : "Fatura Tarihi",
        Join({inv.issueDate, inv.issueTime}, " "));
  l.Add("Para Birimi", inv.currency);
  l.Add("Sevk Tarihi", inv.despatchDate);
}

// The documents it names: its order, period, delivery notes, invoices returned, what it answers.
void AddReferences(Lines& l, const InvoiceDocument& inv) {
  const bool response = inv.kind == "ApplicationResponse";
  const bool receipt = inv.kind == "ReceiptAdvice";
  l.Add("Sipariş No",
        Join({inv.orderReference, inv.orderDate.empty() ? "" : "(" + inv.orderDate + ")"}, " "));
  // A period with only one end known shows that date alone, without the dash.
  if (!inv.periodStart.empty() || !inv.periodEnd.empty())
    l.Add("Fatura Dönemi", Join({inv.periodStart, inv.periodEnd}, " – "));
  for (const Reference& r : inv.despatches)
    l.Add("İrsaliye", Join({r.id, r.issueDate.empty() ? "" : "(" + r.issueDate + ")"}, " "));
  // Looks for IADE anywhere in the type, so a longer type that contains it also labels these
  // references as returned invoices.
  for (const Reference& r : inv.billing)
    l.Add(inv.type.find("IADE") != std::string::npos ? "İade Edilen Fatura" : "İlgili Fatura",
          Join({r.id, r.issueDate.empty() ? "" : "(" + r.issueDate + ")"}, " "));
  if (receipt) l.Add("Yanıtlanan İrsaliye", inv.answersTo);
  // Both kinds of answer show answersTo, each under its own label, but the answer and its reason
  // appear in the text only for an ApplicationResponse.
  if (response) {
    l.Add("Yanıtlanan Belge", inv.answersTo);
    l.Add("Yanıt", inv.answer);
    l.Add("Gerekçe", inv.reason);
  }
}

// Who sells and who buys (and the real buyer of an export).
void AddParties(Lines& l, const InvoiceDocument& inv) {
  const bool despatch = inv.IsDelivery(), response = inv.kind == "ApplicationResponse";
  // Only the labels change with the kind of document; supplier always comes first and customer
  // second.
  AddParty(l, despatch ? "Gönderici" : response ? "Gönderen" : "Satıcı", inv.supplier);
  AddParty(l, despatch ? "Teslim Alan" : "Alıcı", inv.customer);
  if (inv.buyer) AddParty(l, "Asıl Alıcı", *inv.buyer);
}

// How and when to pay.
void AddPayment(Lines& l, const InvoiceDocument& inv) {
  for (const Payment& p : inv.payments) {
    l.Add("Ödeme", p.means.empty() ? "-" : MeansInWords(p.means));
    l.Add("Son Ödeme Tarihi", p.dueDate, 2);
    l.Add("IBAN", p.account, 2);
  }
  // Terms are joined with "; " and the due date follows after a comma: "A" and "B" with 2024-05-01
  // give "A; B, son ödeme 2024-05-01". The date alone is enough to show the row.
  if (!inv.paymentTerms.empty() || !inv.termsDueDate.empty())
    l.Add("Ödeme Koşulları", Join({Join(inv.paymentTerms, "; "),
                                   inv.termsDueDate.empty() ? "" : "son ödeme " + inv.termsDueDate},
                                  ", "));
}

// The lines, with what a delivery note's answer refused.
void AddLines(Lines& l, const InvoiceDocument& inv) {
  if (!inv.lines.empty()) {
    l.Heading("Kalemler");
    for (const Line& line : inv.lines) {
      std::string quantity = line.quantity ? line.quantity->ToString() : "";
      if (!line.unitCode.empty()) quantity += " " + line.unitCode;
      std::string value = Join({quantity, line.unitPrice ? "x " + Money(*line.unitPrice) : ""}, " ");
      if (line.taxPercent) value += "  KDV %" + line.taxPercent->ToString();
      // A reason is shown only beside a rejected quantity; without the quantity it stays out of
      // the text.
      if (line.rejectedQuantity)
        value += "  reddedilen " + line.rejectedQuantity->ToString() +
                 (line.rejectReason.empty() ? "" : " (" + line.rejectReason + ")");
      // total is not optional, so HasAmounts() decides whether it means anything. Documents
      // without amounts show no total here.
      if (inv.HasAmounts()) value += "  = " + Money(line.total);
      // Written raw so that a long item name can't push the value column of the labelled rows to
      // the right.
      l.Raw("  " + line.id + ". " + line.name + "  " + value);
    }
  }
}

// A subtotal's label: its name (or what it is), code and percent: "KDV (0015) %20".
std::string SubtotalLabel(const TaxSubtotal& t, const char* unnamed) {
  // Each piece is added only if present: no name, code 9015 and no percent, with "Tevkifat" as the
  // fallback, give "Tevkifat (9015)".
  std::string label = t.name.empty() ? unnamed : t.name;
  if (!t.code.empty()) label += " (" + t.code + ")";
  if (t.percent) label += " %" + t.percent->ToString();
  return label;
}

// The taxes.
void AddTaxes(Lines& l, const InvoiceDocument& inv) {
  if (!inv.taxes.empty()) {
    l.Heading("Vergiler");
    for (const TaxSubtotal& t : inv.taxes)
      l.Add(SubtotalLabel(t, "Vergi"),
            Join({t.taxable ? "matrah " + Money(*t.taxable) : "", "vergi " + Money(t.tax)}, ", "), 2);
  }
}

// The foot: the totals, what is withheld, what is paid.
void AddTotals(Lines& l, const InvoiceDocument& inv) {
  const Totals& t = inv.totals;
  if (t.lineExtension) l.Add("Mal/Hizmet Toplamı", Money(*t.lineExtension));
  if (t.allowance) l.Add("Toplam İskonto", Money(*t.allowance));
  if (t.taxExclusive) l.Add("Vergiler Hariç Tutar", Money(*t.taxExclusive));
  if (t.taxInclusive) l.Add("Vergiler Dahil Tutar", Money(*t.taxInclusive));
  if (!inv.withholdings.empty()) {
    l.Heading("Tevkifat");
    for (const TaxSubtotal& w : inv.withholdings) l.Add(SubtotalLabel(w, "Tevkifat"), Money(w.tax), 2);
  }
  // payable has no absent state, unlike the totals above, so HasAmounts() stands in for one. It
  // comes after the withholdings to close the section.
  if (inv.HasAmounts()) l.Add("Ödenecek Tutar", Money(t.payable));
}

// The notes and the files it carries.
void AddNotes(Lines& l, const InvoiceDocument& inv) {
  if (!inv.notes.empty() || !inv.documentNotes.empty()) {
    l.Heading("Notlar");
    // A note of several lines still takes one row, because Raw escapes its line ends.
    for (const auto& n : inv.notes) l.Raw("  " + n);
    for (const Reference& r : inv.documentNotes)
      l.Raw("  " + Join({r.description.empty() ? r.typeCode : r.description, r.id}, " · "));
  }
  if (!inv.attachments.empty()) {
    l.Heading("Ekler");
    for (const Attachment& a : inv.attachments)
      l.Raw("  " + Join({a.fileName.empty() ? a.id : a.fileName, a.mimeCode}, "  "));
  }
}

}  // namespace

std::string SummaryText(const InvoiceDocument& inv) {
  Lines l;
  // The order of this list is the order of the printed sections. The functions must all have the
  // same signature, or the type of the braced list can't be deduced.
  for (const auto part :
       {AddHeader, AddReferences, AddParties, AddPayment, AddLines, AddTaxes, AddTotals, AddNotes})
    part(l, inv);
  return l.Text();
}

std::string SummaryJson(const InvoiceDocument& inv, const std::optional<std::string>& karekod) {
  // Made an array explicitly, so a document without lines gives [] and not null. The other lists
  // here do the same.
  ordered_json lines = ordered_json::array();
  for (const Line& line : inv.lines) {
    ordered_json l = {{"id", line.id},
                      {"name", line.name},
                      {"quantity", Json(line.quantity)},
                      {"unitCode", line.unitCode},
                      {"unitPrice", Json(line.unitPrice)},
                      {"total", Json(line.total)},
                      {"taxPercent", Json(line.taxPercent)}};
    // These two keys exist only for a ReceiptAdvice; readers must not expect them in other kinds.
    if (inv.kind == "ReceiptAdvice") {
      l["rejectedQuantity"] = Json(line.rejectedQuantity);
      l["rejectReason"] = line.rejectReason;
    }
    lines.push_back(std::move(l));
  }
  auto subtotals = [](const std::vector<TaxSubtotal>& list) {
    ordered_json out = ordered_json::array();
    for (const TaxSubtotal& t : list)
      out.push_back({{"name", t.name},
                     {"code", t.code},
                     {"percent", Json(t.percent)},
                     {"taxable", Json(t.taxable)},
                     {"tax", Json(t.tax)}});
    return out;
  };
  auto references = [](const std::vector<Reference>& list) {
    ordered_json out = ordered_json::array();
    for (const Reference& r : list)
      out.push_back({{"id", r.id},
                     {"issueDate", r.issueDate},
                     {"typeCode", r.typeCode},
                     {"description", r.description}});
    return out;
  };
  ordered_json payments = ordered_json::array(), attachments = ordered_json::array();
  for (const Payment& p : inv.payments)
    payments.push_back({{"means", p.means}, {"dueDate", p.dueDate}, {"account", p.account}});
  for (const Attachment& a : inv.attachments)
    attachments.push_back(
        {{"id", a.id}, {"fileName", a.fileName}, {"mimeCode", a.mimeCode}, {"size", a.size}});
  const Totals& t = inv.totals;
  // ordered_json keeps the keys as written here, so moving an entry changes the output. Without
  // amounts, totals is null as a whole, not an object of nulls. An absent karekod is null too,
  // while an empty one stays "".
  const ordered_json out = {
      {"kind", inv.kind},
      {"number", inv.number},
      {"uuid", inv.uuid},
      {"profile", inv.profile},
      {"type", inv.type},
      {"issueDate", inv.issueDate},
      {"issueTime", inv.issueTime},
      {"currency", inv.currency},
      {"supplier", Json(inv.supplier)},
      {"customer", Json(inv.customer)},
      {"notes", inv.notes},
      {"lines", lines},
      {"taxes", subtotals(inv.taxes)},
      {"withholdings", subtotals(inv.withholdings)},
      {"totals", inv.HasAmounts() ? ordered_json{{"lineExtension", Json(t.lineExtension)},
                                                 {"taxExclusive", Json(t.taxExclusive)},
                                                 {"taxInclusive", Json(t.taxInclusive)},
                                                 {"allowance", Json(t.allowance)},
                                                 {"payable", Json(t.payable)}}
                                  : ordered_json(nullptr)},
      {"despatchDate", inv.despatchDate},
      {"orderReference", inv.orderReference},
      {"orderDate", inv.orderDate},
      {"despatches", references(inv.despatches)},
      {"billing", references(inv.billing)},
      {"period", inv.periodStart.empty() && inv.periodEnd.empty()
                     ? ordered_json(nullptr)
                     : ordered_json{{"start", inv.periodStart}, {"end", inv.periodEnd}}},
      {"buyer", inv.buyer ? Json(*inv.buyer) : ordered_json(nullptr)},
      {"payments", payments},
      {"paymentTerms", inv.paymentTerms},
      {"dueDate", inv.DueDate()},
      {"documentNotes", references(inv.documentNotes)},
      {"attachments", attachments},
      {"answersTo", inv.answersTo},
      {"answer", inv.answer},
      {"reason", inv.reason},
      {"karekod", karekod ? ordered_json(*karekod) : ordered_json(nullptr)}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace invoice
