/*
 * Turns a month of archived incoming invoices into the deductible-VAT list and the per-seller Ba
 * totals, and writes the list out as a sheet. DeductibleVat and CheckBa send the same month query
 * through ForEachInvoice, which reads rows in pages and parses their figures. Both set aside
 * invoices that were turned down or cannot be valued in lira, with a reason, before adding
 * anything up. Totals are summed while the rows are made, so WriteDeductibleList only lays out a
 * finished list.
 */
#include "archive/books.h"

#include <algorithm>
#include <map>

#include "archive/sheets.h"
#include "base/date.h"

namespace archive {
namespace {

constexpr std::size_t kPage = 1000;        // rows read from the archive at a time
constexpr std::size_t kGoodsLength = 250;  // characters of the goods' names a row shows

// The units a line names (UN/ECE Recommendation 20) in the words of the tax office's list.
std::string UnitWord(const std::string& code) {
  // C62 and NIU share a word, and Goods groups by the word: 10 C62 and 5 NIU become "15 ADET".
  static const std::map<std::string, std::string> words = {
      {"C62", "ADET"},  {"NIU", "ADET"}, {"KGM", "KG"},  {"GRM", "GR"},    {"TNE", "TON"},
      {"MTR", "METRE"}, {"MTK", "M2"},   {"MTQ", "M3"},  {"LTR", "LİTRE"}, {"KWH", "KWH"},
      {"HUR", "SAAT"},  {"DAY", "GÜN"},  {"MON", "AY"},  {"ANN", "YIL"},   {"SET", "SET"},
      {"PA", "PAKET"},  {"BX", "KUTU"},  {"PR", "ÇİFT"}, {"D61", "DAKİKA"}};
  const auto it = words.find(code);
  // A code without a word here is shown as it came; an empty one stays empty, and Goods then
  // prints the amount alone.
  return it != words.end() ? it->second : code;
}

// Limits UTF-8 text by characters, not bytes: "ÇİFT" cut to 2 gives "Çİ…". The ellipsis comes on
// top of the limit and only when something was cut.
std::string Cut(std::string text, std::size_t characters) {
  std::size_t at = 0, seen = 0;
  while (at < text.size() && seen < characters) {
    // Steps over one lead byte, then over its continuation bytes (10xxxxxx), so the cut never
    // splits a character.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++seen;
  }
  if (at < text.size()) text = text.substr(0, at) + "…";
  return text;
}

// Fills the row's goods with the distinct line names and its quantity with a sum per unit. Lines
// of 10 KGM, 40 C62 and 5 KGM give "15 KG, 40 ADET".
void Goods(const Figures& f, DeductibleRow& row) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, Decimal>> quantities;  // per unit, in the order met
  for (const LineFigures& l : f.lines) {
    if (!l.name.empty() && std::find(names.begin(), names.end(), l.name) == names.end())
      names.push_back(l.name);
    // A line without a quantity has already given its name above; only the sum passes it over.
    if (!l.quantity) continue;
    const std::string unit = UnitWord(l.unit);
    auto it =
        std::find_if(quantities.begin(), quantities.end(), [&](const auto& q) { return q.first == unit; });
    if (it == quantities.end())
      quantities.emplace_back(unit, *l.quantity);
    else
      it->second += *l.quantity;
  }
  std::string goods, quantity;
  for (const std::string& n : names) goods += (goods.empty() ? "" : ", ") + n;
  for (const auto& [unit, q] : quantities) {
    std::string amount = q.ToTurkish();
    // "40,00" reads as forty: a whole quantity without its decimals.
    if (amount.size() > 3 && amount.compare(amount.size() - 3, 3, ",00") == 0)
      amount.resize(amount.size() - 3);
    quantity += (quantity.empty() ? "" : ", ") + amount + (unit.empty() ? "" : " " + unit);
  }
  row.goods = Cut(goods, kGoodsLength);
  row.quantity = Cut(quantity, kGoodsLength);
}

// Empty for a lira invoice and for one that names no currency, so the caller adds no note for
// either.
std::string ForeignNote(const Figures& f) {
  if (f.currency.empty() || f.currency == "TRY") return {};
  return f.currency + " " + (f.rate ? "kur " + f.rate->ToTurkish() : std::string("kur yok"));
}

// Shared by the VAT list and the Ba check so that both look at the same invoices, earliest issue
// date first.
Query MonthQuery(const std::string& taxpayer, const MonthRange& month) {
  Query q;
  q.taxpayer = taxpayer;
  q.direction = kIncoming;
  q.fromDate = month.from;
  q.toDate = month.to;
  q.kinds = {"Invoice", "CreditNote"};
  q.order = Query::Order::IssueDate;
  q.descending = false;
  return q;
}

}  // namespace

std::optional<MonthRange> MonthNamed(const std::string& month) {
  // Adding "-01" lets the date parser judge year and month, and the length test holds the text to
  // the YYYY-MM form. "2024-02" gives 2024-02-01 to 2024-02-29.
  const auto first = base::Date::Parse(month + "-01");
  if (month.size() != 7 || !first) return std::nullopt;
  return MonthRange{month, first->ToIso(), first->LastOfMonth().ToIso()};
}

void ForEachInvoice(Store& store, Query query, const std::function<void(const Row&, const Figures&)>& fn) {
  // The query is a copy, so clearing the limit and the cursor leaves the caller's untouched. A
  // total over part of the invoices would be wrong.
  query.limit = 0;
  query.after.reset();
  if (query.kinds.empty()) query.kinds = {"Invoice", "CreditNote"};
  const std::vector<std::int64_t> keys = store.SearchKeys(query);
  // Only the keys are held for the whole result; 2500 of them are read as pages of 1000, 1000 and
  // 500.
  for (std::size_t at = 0; at < keys.size(); at += kPage) {
    const std::vector<std::int64_t> page(
        keys.begin() + static_cast<std::ptrdiff_t>(at),
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPage, keys.size())));
    for (const Row& r : store.RowsOf(page, true)) fn(r, ParseFigures(r));
  }
}

// Only ASCII letters are raised, whatever the locale; other bytes pass unchanged. "abc 2024 01"
// gives "ABC202401".
std::string DocumentNumberKey(const std::string& number) {
  std::string key;
  for (const char c : number)
    if (c != ' ' && c != '\t') key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return key;
}

bool WasTurnedDown(const Row& row) { return row.answer == "RED" || row.answer == "IADE"; }

std::optional<Decimal> VatExclusiveLira(const Figures& f) {
  Decimal sum;
  bool any = false;
  for (const Subtotal& s : f.taxes) {
    // Bases of other taxes are passed over, since they may cover the same goods as the VAT bases.
    if (!IsVat(s)) continue;
    const auto lira = Lira(s.taxable.value_or(Decimal()), f);
    // One amount that cannot be converted voids the whole result, so callers never get a partial
    // sum.
    if (!lira) return std::nullopt;
    sum += *lira;
    any = true;
  }
  if (any) return sum;
  // Reached only without a VAT subtotal: the invoice's own total stands in, then the sum of its
  // lines, then zero.
  return Lira(f.taxExclusive.value_or(f.lineExtension.value_or(Decimal())), f);
}

// Has no fallback, unlike VatExclusiveLira: an invoice without VAT subtotals gives zero, not
// nullopt, and DeductibleVat then drops it without a leftOut entry.
std::optional<Decimal> VatLira(const Figures& f) {
  Decimal sum;
  for (const Subtotal& s : f.taxes) {
    if (!IsVat(s)) continue;
    const auto lira = Lira(s.tax, f);
    if (!lira) return std::nullopt;
    sum += *lira;
  }
  return sum;
}

DeductibleList DeductibleVat(Store& store, const std::string& taxpayer, const MonthRange& month) {
  DeductibleList list;
  list.taxpayer = taxpayer;
  list.month = month;
  // Cut by position, so month must be in the YYYY-MM form MonthNamed returns: "2024-03" gives
  // "202403".
  const std::string period = month.month.substr(0, 4) + month.month.substr(5, 2);
  ForEachInvoice(store, MonthQuery(taxpayer, month), [&](const Row& row, const Figures& f) {
    const std::string number = row.invoiceId.empty() ? row.number : row.invoiceId;
    if (WasTurnedDown(row)) {
      list.leftOut.push_back(
          {number, row.supplierName, row.answer == "RED" ? "reddedildi (RED)" : "iade edildi"});
      return;
    }
    const auto vat = VatLira(f);
    const auto base = VatExclusiveLira(f);
    if (!vat || !base) {
      list.leftOut.push_back({number, row.supplierName, f.currency + " cinsinden, kuru yok"});
      return;
    }
    if (vat->IsZero()) return;  // nothing to deduct: no row of the list
    const bool negative = f.creditNote;
    // Credit notes are negated here, once, so that the totals below can simply be added: a base of
    // 1000 with VAT of 200 enters as -1000 and -200.
    auto sign = [&](const Decimal& d) { return negative ? d.Negated() : d; };
    DeductibleRow r;
    r.issueDate = row.issueDate;
    r.number = number;
    r.sellerName = row.supplierName;
    r.sellerTaxNumber = f.supplierTaxNumber;
    Goods(f, r);
    r.taxExclusive = sign(*base);
    r.vat = sign(*vat);
    r.deducted = r.vat;
    Decimal withheld;
    // A withholding that cannot be converted counts as zero; it does not move the invoice to
    // leftOut.
    for (const Subtotal& w : f.withholdings) withheld += Lira(w.tax, f).value_or(Decimal());
    r.withheld = sign(withheld);
    r.period = period;
    r.uuid = row.uuid;
    std::vector<std::string> notes;
    if (const std::string foreign = ForeignNote(f); !foreign.empty()) notes.push_back(foreign);
    if (f.creditNote) notes.emplace_back("iade (eksi)");
    if (row.validity == invoice::Validity::Invalid) notes.emplace_back("denetim: hatalı");
    for (const std::string& n : notes) r.note += (r.note.empty() ? "" : "; ") + n;
    // Summed from the signed row values, so the total line agrees with the rows above it.
    list.taxExclusive += r.taxExclusive;
    list.vat += r.vat;
    list.deducted += r.deducted;
    list.withheld += r.withheld;
    // Only invoices that become rows get this far, which keeps the summary and the list on the
    // same set.
    AddToSummary(list.summary, row, f);
    list.rows.push_back(std::move(r));
  });
  // ISO dates sort correctly as text. Numbers are compared as text too, so "A10" comes before
  // "A9".
  std::stable_sort(list.rows.begin(), list.rows.end(), [](const DeductibleRow& a, const DeductibleRow& b) {
    return a.issueDate != b.issueDate ? a.issueDate < b.issueDate : a.number < b.number;
  });
  return list;
}

void WriteDeductibleList(const DeductibleList& list, const std::string& path, ExportFormat format) {
  // The columns of the tax office's list, in its order, then ours.
  const std::vector<Column> columns = {{"Sıra No", 7},
                                       {"Alış Faturasının Tarihi", 12},
                                       {"Alış Faturasının Serisi", 10},
                                       {"Alış Faturasının Sıra No'su", 19},
                                       {"Satıcının Adı-Soyadı / Unvanı", 36},
                                       {"Satıcının Vergi Kimlik Numarası / TC Kimlik Numarası", 16},
                                       {"Alınan Mal ve/veya Hizmetin Cinsi", 36},
                                       {"Alınan Mal ve/veya Hizmetin Miktarı", 16},
                                       {"Alınan Mal ve/veya Hizmetin KDV Hariç Tutarı", 17},
                                       {"KDV'si", 14},
                                       {"İndirime Konu Edilen KDV Tutarı", 15},
                                       {"GGB Tescil No'su (Alış İthalat İse)", 14},
                                       {"Belgenin İndirim Hakkının Kullanıldığı KDV Dönemi", 12},
                                       {"Tevkif Edilen KDV", 14},
                                       {"ETTN", 37},
                                       {"Not", 30}};
  TempBeside temp(path);
  // Declared after temp, so it is destroyed first if something throws and the writer is gone
  // before its temporary file is dealt with.
  const auto writer = OpenSheetWriter(format, temp.Path(), temp.Folder(), "İndirilecek KDV Listesi");
  writer->Header(columns);
  std::int64_t n = 0;
  for (const DeductibleRow& r : list.rows) {
    // Cells meet their columns by position: a new column needs a cell here, in the total and in
    // the left-out lines as well. The customs registration cell stays empty.
    writer->Write({Number{Decimal::FromScaled(++n, 0), NumberKind::Count}, DateCell{r.issueDate}, r.series,
                   r.number, r.sellerName, r.sellerTaxNumber, r.goods, r.quantity,
                   Amount(r.taxExclusive, false), Amount(r.vat, false), Amount(r.deducted, false),
                   std::string(), r.period, Amount(r.withheld, false), r.uuid, r.note});
  }
  writer->WriteTotal({std::string("Toplam"), Cell(), Cell(), Cell(), Cell(), Cell(), Cell(), Cell(),
                      Amount(list.taxExclusive, false), Amount(list.vat, false), Amount(list.deducted, false),
                      Cell(), Cell(), Amount(list.withheld, false), Cell(),
                      std::to_string(list.rows.size()) + " fatura"});
  // Left-out invoices follow the total and carry no amounts, so they cannot be taken for part of
  // it.
  for (const LeftOut& l : list.leftOut)
    writer->Write({std::string("Listede yok"), Cell(), Cell(), l.number, l.sellerName, Cell(), Cell(), Cell(),
                   Cell(), Cell(), Cell(), Cell(), Cell(), Cell(), Cell(), l.why});
  writer->Summary(list.summary);
  writer->Close();
  // Last, after Close: an exception before this point leaves any earlier file at path in place.
  temp.Keep();
}

BaCheck CheckBa(Store& store, const std::string& taxpayer, const MonthRange& month, const Decimal& limit) {
  BaCheck check;
  check.taxpayer = taxpayer;
  check.month = month;
  check.limit = limit;
  // Keyed by tax number, so a seller whose name is spelled two ways is counted once. The key order
  // also settles ties in the stable sort below.
  std::map<std::string, BaSeller> sellers;
  ForEachInvoice(store, MonthQuery(taxpayer, month), [&](const Row& row, const Figures& f) {
    const std::string number = row.invoiceId.empty() ? row.number : row.invoiceId;
    if (WasTurnedDown(row)) {
      check.leftOut.push_back(
          {number, row.supplierName, row.answer == "RED" ? "reddedildi (RED)" : "iade edildi"});
      return;
    }
    const auto base = VatExclusiveLira(f);
    if (!base) {
      check.leftOut.push_back({number, row.supplierName, f.currency + " cinsinden, kuru yok"});
      return;
    }
    BaSeller& s = sellers[f.supplierTaxNumber];
    s.taxNumber = f.supplierTaxNumber;
    if (s.name.empty()) s.name = row.supplierName;
    // A credit note counts as a document but lowers the total: 6000 and a return of 1500 make 2
    // documents and 4500, under a limit of 5000.
    ++s.documents;
    s.taxExclusive += f.creditNote ? base->Negated() : *base;
  });
  for (auto& [number, s] : sellers) {
    // Judged only after every invoice is in, because a later return can pull a seller back under
    // the limit. A total equal to the limit reaches it.
    s.reaches = s.taxExclusive >= limit;
    check.sellers.push_back(std::move(s));
  }
  std::stable_sort(check.sellers.begin(), check.sellers.end(),
                   [](const BaSeller& a, const BaSeller& b) { return a.taxExclusive > b.taxExclusive; });
  return check;
}

}  // namespace archive
