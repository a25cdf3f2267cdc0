/*
 * Turns the figures JSON kept with an archive row into typed amounts, and adds them to VAT sums
 * keyed by month and rate. ParseFigures starts from what the row itself holds and lets the JSON
 * override it. AddToSummary takes that result, picks the VAT subtotals with IsVat, names their
 * rates with RateText and converts through Lira, so a foreign amount without an exchange rate
 * stays out of the lira sums.
 */
#include "archive/figures.h"

#include <nlohmann/json.hpp>
#include <set>

#include "invoice/codes.h"

namespace archive {
namespace {

// Amounts are read from JSON strings only: a bare JSON number counts as absent, just like a
// missing key.
std::optional<Decimal> DecimalOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return Decimal::Parse(it->get<std::string>());
}

std::string TextOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An entry without a tax is kept with a tax of zero, while a missing percent stays empty and is
// later grouped under "?".
std::vector<Subtotal> SubtotalsOf(const nlohmann::json& j, const char* key) {
  std::vector<Subtotal> out;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& s : *it)
    if (s.is_object())
      out.push_back({TextOf(s, "code"), TextOf(s, "name"), DecimalOf(s, "percent"), DecimalOf(s, "taxable"),
                     DecimalOf(s, "tax").value_or(Decimal())});
  return out;
}

}  // namespace

Figures ParseFigures(const Row& row) {
  Figures f;
  f.payable = Decimal::Parse(row.payable).value_or(Decimal());
  f.currency = row.currency;
  // With exceptions turned off, empty or broken text parses to a discarded value, which is no
  // object, so the row's own payable and currency stand.
  const auto j = nlohmann::json::parse(row.figures, nullptr, false);
  if (!j.is_object()) return f;
  f.profile = TextOf(j, "profile");
  f.creditNote = invoice::IsReturn(invoice::KindNamed(TextOf(j, "kind")), invoice::FamilyOf(f.profile));
  f.type = TextOf(j, "type");
  if (const std::string c = TextOf(j, "currency"); !c.empty()) f.currency = c;
  f.supplierTaxNumber = TextOf(j, "supplierTaxNumber");
  f.supplierTaxOffice = TextOf(j, "supplierTaxOffice");
  f.customerTaxNumber = TextOf(j, "customerTaxNumber");
  f.rate = DecimalOf(j, "rate");
  f.lineExtension = DecimalOf(j, "lineExtension");
  f.allowance = DecimalOf(j, "allowance");
  f.taxExclusive = DecimalOf(j, "taxExclusive");
  f.taxInclusive = DecimalOf(j, "taxInclusive");
  if (const auto p = DecimalOf(j, "payable")) f.payable = *p;
  f.taxes = SubtotalsOf(j, "taxes");
  f.withholdings = SubtotalsOf(j, "withholdings");
  f.dueDate = TextOf(j, "dueDate");
  f.iban = TextOf(j, "iban");
  if (const auto it = j.find("lines"); it != j.end() && it->is_array())
    for (const auto& l : *it)
      if (l.is_object())
        f.lines.push_back({TextOf(l, "id"), TextOf(l, "name"), TextOf(l, "unit"), DecimalOf(l, "quantity"),
                           DecimalOf(l, "price"), DecimalOf(l, "percent"),
                           DecimalOf(l, "amount").value_or(Decimal())});
  return f;
}

bool IsVat(const Subtotal& s) { return s.code == "0015" || (s.code.empty() && s.name == "KDV"); }

std::string RateText(const std::optional<Decimal>& percent) {
  std::string t = percent ? percent->ToString() : "?";
  // "20.00" ends as "20" and "0.50" as "0,5"; the check for a point keeps the zeros of a whole
  // "100".
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

std::optional<Decimal> Lira(const std::optional<Decimal>& amount, const Figures& f) {
  if (!amount) return std::nullopt;
  if (f.currency.empty() || f.currency == "TRY") return amount;
  if (!f.rate) return std::nullopt;
  return amount->Times(*f.rate, 2);
}

void AddToSummary(VatSummary& summary, const Row& row, const Figures& f) {
  // A workbook of many taxpayers keys its months "VKN YYYY-MM".
  const std::size_t space = row.issueDate.rfind(' ');
  // In "1234567890 2026-12-05" the space is at 10, so the first 18 characters, "1234567890
  // 2026-12", are the key; a plain date gives its first 7.
  const std::string month =
      space == std::string::npos ? row.issueDate.substr(0, 7) : row.issueDate.substr(0, space + 8);
  const bool neg = f.creditNote;
  const bool foreign = !f.currency.empty() && f.currency != "TRY";
  auto signedValue = [&](const Decimal& d) { return neg ? d.Negated() : d; };
  // Adds the amount, in lira, to the lira sum, and as it is to its currency's.
  auto add = [&](VatSums& sums, Decimal VatSums::*lira, Decimal VatSums::InCurrency::*own, const Decimal& d) {
    const Decimal value = signedValue(d);
    if (!foreign) {
      sums.*lira += value;
      return;
    }
    VatSums::InCurrency& in = sums.foreign[f.currency];
    in.*own += value;
    // Each amount is rounded to two decimals by itself before it is summed, so the lira sum can
    // differ slightly from converting the currency's total.
    if (const auto converted = Lira(value, f))
      sums.*lira += *converted;
    else
      in.unconverted = true;
  };
  std::vector<const Subtotal*> vats;
  for (const Subtotal& s : f.taxes)
    if (IsVat(s)) vats.push_back(&s);
  std::set<std::string> counted;
  for (const Subtotal* s : vats) {
    VatSums& sums = summary[{month, RateText(s->percent)}];
    add(sums, &VatSums::base, &VatSums::InCurrency::base, s->taxable.value_or(Decimal()));
    add(sums, &VatSums::vat, &VatSums::InCurrency::vat, s->tax);
    // Two subtotals of one rate count the invoice once there; an invoice with rates 10 and 20
    // counts once under each.
    if (counted.insert(RateText(s->percent)).second) ++sums.count;
  }
  // A withholding belongs to the VAT it was withheld from: the subtotal whose tax is its base, or
  // else the invoice's largest VAT.
  for (const Subtotal& w : f.withholdings) {
    // With VAT of 100 at rate 10 and 200 at rate 20, a withholding whose taxable is 100 goes to
    // rate 10; one that matches neither, or has no taxable, goes to 20.
    const Subtotal* to = nullptr;
    for (const Subtotal* s : vats)
      if (w.taxable && s->tax == *w.taxable) to = s;
    if (!to)
      for (const Subtotal* s : vats)
        if (!to || to->tax < s->tax) to = s;
    VatSums& sums = summary[{month, to ? RateText(to->percent) : std::string("?")}];
    add(sums, &VatSums::withheld, &VatSums::InCurrency::withheld, w.tax);
  }
}
}  // namespace archive
