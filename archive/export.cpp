#include "archive/export.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "archive/errors.h"
#include "base/date.h"
#include "base/decimal.h"
#include "base/text.h"

namespace archive {
namespace {

using base::Decimal;

constexpr std::size_t kPage = 1000;  // invoices read from the archive at a time

// ----- what an invoice's figures say -----

struct Subtotal {
  std::string code, name;
  std::optional<Decimal> percent, taxable;
  Decimal tax;
};

struct LineFigures {
  std::string id, name, unit;
  std::optional<Decimal> quantity, price, percent;
  Decimal amount;
};

struct Figures {
  bool creditNote = false;
  std::string profile, type, currency, supplierTaxNumber, supplierTaxOffice, customerTaxNumber;
  std::string dueDate, iban;
  std::optional<Decimal> rate, lineExtension, allowance, taxExclusive, taxInclusive;
  Decimal payable;
  std::vector<Subtotal> taxes, withholdings;
  std::vector<LineFigures> lines;
};

std::optional<Decimal> DecimalOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return Decimal::Parse(it->get<std::string>());
}

std::string TextOf(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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

// An archive row without figures (kept by an older program and not yet checked) exports what the row
// itself has.
Figures ParseFigures(const Row& row) {
  Figures f;
  f.payable = Decimal::Parse(row.payable).value_or(Decimal());
  f.currency = row.currency;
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

// A rate as a key and a header: "20", "0,5".
std::string RateText(const std::optional<Decimal>& percent) {
  std::string t = percent ? percent->ToString() : "?";
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

struct ByValue {
  bool operator()(const std::string& a, const std::string& b) const {
    auto value = [](std::string t) {
      for (char& c : t)
        if (c == ',') c = '.';
      return Decimal::Parse(t);
    };
    const auto x = value(a), y = value(b);
    if (x && y && *x != *y) return *x < *y;
    return a < b;
  }
};

// ----- cells -----

struct Date {
  std::string iso;  // YYYY-MM-DD
};
enum class NumberKind { Amount, Rate, Quantity, Count };
struct Number {
  Decimal value;
  NumberKind kind = NumberKind::Amount;
};
using Cell = std::variant<std::monostate, std::string, Number, Date>;

Cell Amount(const std::optional<Decimal>& d, bool negate) {
  if (!d) return {};
  return Number{negate ? d->Negated() : *d, NumberKind::Amount};
}

struct Column {
  std::string header;
  double width;
};

// The columns, known once every invoice has been seen: a pair for each VAT rate present, a column
// for each other tax code.
struct Layout {
  std::set<std::string, ByValue> vatRates;
  std::map<std::string, std::string> otherTaxes;  // code -> name
  bool lines = false;
  std::vector<Column> columns;

  void See(const Figures& f) {
    for (const Subtotal& s : f.taxes) {
      if (IsVat(s))
        vatRates.insert(RateText(s.percent));
      else
        otherTaxes.emplace(s.code.empty() ? s.name : s.code, s.name);
    }
  }

  void Build() {
    auto add = [&](std::string header, double width) { columns.push_back({std::move(header), width}); };
    add("Tarih", 11);
    add("Fatura No", 18);
    add("Servis No", 14);
    add("ETTN", 37);
    if (lines) {
      add("Satıcı", 36);
      add("Satıcı VKN/TCKN", 14);
      add("Sıra", 6);
      add("Mal/Hizmet", 40);
      add("Miktar", 10);
      add("Birim", 7);
      add("Birim Fiyat", 14);
      add("KDV Oranı", 10);
      add("Tutar", 14);
      add("Para Birimi", 8);
      return;
    }
    add("Senaryo", 15);
    add("Tip", 12);
    add("Satıcı", 36);
    add("Satıcı VKN/TCKN", 14);
    add("Satıcı Vergi Dairesi", 18);
    add("Alıcı", 36);
    add("Alıcı VKN/TCKN", 14);
    add("Para Birimi", 8);
    add("Kur", 10);
    add("Mal/Hizmet Toplamı", 15);
    add("İskonto", 12);
    add("Vergiler Hariç Tutar", 16);
    for (const std::string& r : vatRates) {
      add("KDV %" + r + " Matrahı", 15);
      add("KDV %" + r, 13);
    }
    for (const auto& [code, name] : otherTaxes) add((name.empty() ? code : name) + " (" + code + ")", 14);
    add("Tevkifat Kodu", 10);
    add("Tevkifat Oranı", 10);
    add("Tevkifat Tutarı", 14);
    add("Vergiler Dahil Tutar", 16);
    add("Ödenecek Tutar", 15);
    add("Vergiler Hariç (TL)", 16);
    add("KDV (TL)", 13);
    add("Ödenecek (TL)", 15);
    add("Son Ödeme Tarihi", 11);
    add("IBAN", 30);
    add("İmza", 13);
    add("Denetim", 10);
  }
};

// A lira amount: as it is for TRY, times the rate for another currency, nothing without a rate.
std::optional<Decimal> Lira(const std::optional<Decimal>& amount, const Figures& f) {
  if (!amount) return std::nullopt;
  if (f.currency.empty() || f.currency == "TRY") return amount;
  if (!f.rate) return std::nullopt;
  return amount->Times(*f.rate, 2);
}

std::vector<Cell> InvoiceRow(const Row& row, const Figures& f, const Layout& layout) {
  const bool neg = f.creditNote;
  std::vector<Cell> cells;
  cells.push_back(Date{row.issueDate});
  cells.push_back(row.invoiceId.empty() ? row.number : row.invoiceId);
  cells.push_back(row.account.empty() ? std::string() : row.number);  // an imported one has none
  cells.push_back(row.uuid);
  cells.push_back(f.profile);
  cells.push_back(f.type);
  cells.push_back(row.supplierName);
  cells.push_back(f.supplierTaxNumber);
  cells.push_back(f.supplierTaxOffice);
  cells.push_back(row.customerName);
  cells.push_back(f.customerTaxNumber);
  cells.push_back(f.currency);
  cells.push_back(f.rate ? Cell(Number{*f.rate, NumberKind::Rate}) : Cell());
  cells.push_back(Amount(f.lineExtension, neg));
  cells.push_back(Amount(f.allowance, neg));
  cells.push_back(Amount(f.taxExclusive, neg));
  Decimal vatTotal;
  for (const std::string& rate : layout.vatRates) {
    std::optional<Decimal> base, vat;
    for (const Subtotal& s : f.taxes)
      if (IsVat(s) && RateText(s.percent) == rate) {
        base = base.value_or(Decimal()) + s.taxable.value_or(Decimal());
        vat = vat.value_or(Decimal()) + s.tax;
      }
    if (vat) vatTotal += *vat;
    cells.push_back(Amount(base, neg));
    cells.push_back(Amount(vat, neg));
  }
  for (const auto& [code, name] : layout.otherTaxes) {
    std::optional<Decimal> tax;
    for (const Subtotal& s : f.taxes)
      if (!IsVat(s) && (s.code.empty() ? s.name : s.code) == code) tax = tax.value_or(Decimal()) + s.tax;
    cells.push_back(Amount(tax, neg));
  }
  std::string codes, rates;
  std::optional<Decimal> withheld;
  for (const Subtotal& w : f.withholdings) {
    codes += (codes.empty() ? "" : ", ") + w.code;
    rates += (rates.empty() ? "%" : ", %") + RateText(w.percent);
    withheld = withheld.value_or(Decimal()) + w.tax;
  }
  cells.push_back(codes);
  cells.push_back(rates);
  cells.push_back(Amount(withheld, neg));
  cells.push_back(Amount(f.taxInclusive, neg));
  cells.push_back(Amount(f.payable, neg));
  cells.push_back(Amount(Lira(f.taxExclusive, f), neg));
  cells.push_back(Amount(layout.vatRates.empty() ? std::nullopt : Lira(vatTotal, f), neg));
  cells.push_back(Amount(Lira(f.payable, f), neg));
  cells.push_back(base::Date::Parse(f.dueDate) ? Cell(Date{f.dueDate}) : Cell(f.dueDate));
  cells.push_back(f.iban);
  cells.push_back(std::string(invoice::InTurkish(row.signature)));
  cells.push_back(std::string(invoice::InTurkish(row.validity)));
  return cells;
}

std::vector<Cell> LineRow(const Row& row, const Figures& f, const LineFigures& l) {
  std::vector<Cell> cells;
  cells.push_back(Date{row.issueDate});
  cells.push_back(row.invoiceId.empty() ? row.number : row.invoiceId);
  cells.push_back(row.account.empty() ? std::string() : row.number);
  cells.push_back(row.uuid);
  cells.push_back(row.supplierName);
  cells.push_back(f.supplierTaxNumber);
  cells.push_back(l.id);
  cells.push_back(l.name);
  cells.push_back(l.quantity ? Cell(Number{*l.quantity, NumberKind::Quantity}) : Cell());
  cells.push_back(l.unit);
  cells.push_back(Amount(l.price, false));
  cells.push_back(l.percent ? Cell(Number{*l.percent, NumberKind::Quantity}) : Cell());
  cells.push_back(Amount(l.amount, f.creditNote));
  cells.push_back(f.currency);
  return cells;
}

// ----- the VAT summary: per month and rate -----

// In lira: a foreign-currency invoice's amounts converted at its own exchange rate. Its amounts in
// its own currency are kept apart (foreign), and an invoice without a rate is counted there only.
struct VatSums {
  Decimal base, vat, withheld;
  std::int64_t count = 0;
  struct InCurrency {
    Decimal base, vat, withheld;
    bool unconverted = false;  // no exchange rate: not in the lira sums
  };
  std::map<std::string, InCurrency> foreign;
};

struct SummaryKeyLess {
  bool operator()(const std::pair<std::string, std::string>& a,
                  const std::pair<std::string, std::string>& b) const {
    if (a.first != b.first) return a.first < b.first;
    return ByValue()(a.second, b.second);
  }
};

void AddToSummary(std::map<std::pair<std::string, std::string>, VatSums, SummaryKeyLess>& summary,
                  const Row& row, const Figures& f) {
  // A workbook of many taxpayers keys its months "VKN YYYY-MM".
  const std::size_t space = row.issueDate.rfind(' ');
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
    if (counted.insert(RateText(s->percent)).second) ++sums.count;
  }
  // A withholding belongs to the VAT it was withheld from: the subtotal whose tax is its base, or
  // else the invoice's largest VAT.
  for (const Subtotal& w : f.withholdings) {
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

// ----- writers -----

class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Header(const std::vector<Column>& columns) = 0;
  virtual void Write(const std::vector<Cell>& cells) = 0;
  virtual void Summary(const std::map<std::pair<std::string, std::string>, VatSums, SummaryKeyLess>&) {}
  // The rows that follow on a sheet of their own, under the same header (a workbook's next taxpayer).
  virtual void Sheet(const std::string& /*name*/) {}
  virtual void Close() = 0;
};

double AsDouble(const Decimal& d) { return std::strtod(d.ToString().c_str(), nullptr); }

// A cell holds at most 32,767 characters: a longer text (a note, a name) is cut there, and says so.
constexpr std::size_t kCellCharacters = 32767;
const std::string kCut = " …[kısaltıldı]";

std::size_t Characters(const std::string& t) {
  return static_cast<std::size_t>(std::count_if(
      t.begin(), t.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::string CellText(const std::string& text) {
  if (Characters(text) <= kCellCharacters) return text;
  const std::size_t keep = kCellCharacters - Characters(kCut);
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < keep; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at) + kCut;
}

class XlsxWriter : public Writer {
 public:
  XlsxWriter(const std::string& path, const std::string& tmpdir, const std::string& firstSheet = "Faturalar")
      : tmpdir_(tmpdir) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    options.tmpdir = tmpdir_.data();
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (!book_) throw ArchiveError("cannot start the spreadsheet " + path);
    sheet_ = workbook_add_worksheet(book_, firstSheet.c_str());
    if (!sheet_) throw ArchiveError("cannot start the sheet " + firstSheet + " of " + path);
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    format_set_bottom(bold_, LXW_BORDER_THIN);
    format_set_text_wrap(bold_);
    format_set_align(bold_, LXW_ALIGN_VERTICAL_TOP);
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "dd.mm.yyyy");
    amount_ = workbook_add_format(book_);
    format_set_num_format(amount_, "#,##0.00");
    rate_ = workbook_add_format(book_);
    format_set_num_format(rate_, "#,##0.0000##");
    quantity_ = workbook_add_format(book_);
    format_set_num_format(quantity_, "#,##0.###");
    count_ = workbook_add_format(book_);
    format_set_num_format(count_, "0");
    boldAmount_ = workbook_add_format(book_);
    format_set_num_format(boldAmount_, "#,##0.00");
    format_set_bold(boldAmount_);
  }
  ~XlsxWriter() override {
    if (book_) workbook_close(book_);  // only after a failure: Close() hands it over
  }

  void Sheet(const std::string& name) override {
    if (columns_ > 0) Check(worksheet_autofilter(sheet_, 0, 0, row_, static_cast<lxw_col_t>(columns_ - 1)));
    sheet_ = workbook_add_worksheet(book_, name.c_str());
    if (!sheet_) throw ArchiveError("cannot start the sheet " + name);
    row_ = 0;
    Header(header_);
  }

  void Header(const std::vector<Column>& columns) override {
    header_ = columns;
    columns_ = columns.size();
    Check(worksheet_set_row(sheet_, 0, 30, nullptr));  // two lines for the longer headings
    for (std::size_t c = 0; c < columns.size(); ++c) {
      Check(worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                 columns[c].width, nullptr));
      Check(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(c), columns[c].header.c_str(), bold_));
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    // Printed: A4 landscape, every column on the page's width, the header on each page.
    worksheet_set_landscape(sheet_);
    worksheet_set_paper(sheet_, 9);
    worksheet_fit_to_pages(sheet_, 1, 0);
    Check(worksheet_repeat_rows(sheet_, 0, 0));
  }

  void Write(const std::vector<Cell>& cells) override {
    ++row_;
    for (std::size_t c = 0; c < cells.size(); ++c)
      WriteCell(sheet_, row_, static_cast<lxw_col_t>(c), cells[c]);
  }

  void Summary(
      const std::map<std::pair<std::string, std::string>, VatSums, SummaryKeyLess>& summary) override {
    lxw_worksheet* s = workbook_add_worksheet(book_, "KDV Özeti");
    // In lira; foreign-currency invoices converted at their own rates, their own amounts apart.
    const char* headers[] = {
        "Ay", "KDV Oranı", "Matrah (TL)", "KDV (TL)", "Tevkifat (TL)", "Fatura Sayısı", "Döviz Cinsinden"};
    const double widths[] = {10, 10, 16, 15, 15, 12, 48};
    for (lxw_col_t c = 0; c < 7; ++c) {
      Check(worksheet_set_column(s, c, c, widths[c], nullptr));
      Check(worksheet_write_string(s, 0, c, headers[c], bold_));
    }
    worksheet_freeze_panes(s, 1, 0);
    // The summary prints on one A4 page, across: its columns are wider than a portrait page.
    worksheet_set_landscape(s);
    worksheet_set_paper(s, 9);
    worksheet_fit_to_pages(s, 1, 1);
    lxw_row_t r = 0;
    VatSums total;
    for (const auto& [key, sums] : summary) {
      ++r;
      Check(worksheet_write_string(s, r, 0, key.first.c_str(), nullptr));
      Check(worksheet_write_string(s, r, 1, ("%" + key.second).c_str(), nullptr));
      Check(worksheet_write_number(s, r, 2, AsDouble(sums.base), amount_));
      Check(worksheet_write_number(s, r, 3, AsDouble(sums.vat), amount_));
      Check(worksheet_write_number(s, r, 4, AsDouble(sums.withheld), amount_));
      Check(worksheet_write_number(s, r, 5, static_cast<double>(sums.count), count_));
      std::string inCurrencies;
      for (const auto& [currency, in] : sums.foreign)
        inCurrencies += (inCurrencies.empty() ? "" : "; ") + currency + ": matrah " + in.base.ToTurkish() +
                        ", KDV " + in.vat.ToTurkish() +
                        (in.withheld.IsZero() ? "" : ", tevkifat " + in.withheld.ToTurkish()) +
                        (in.unconverted ? " (kur yok: TL toplamlarında değil)" : "");
      if (!inCurrencies.empty()) Check(worksheet_write_string(s, r, 6, inCurrencies.c_str(), nullptr));
      total.base += sums.base;
      total.vat += sums.vat;
      total.withheld += sums.withheld;
      total.count += sums.count;
    }
    ++r;
    Check(worksheet_write_string(s, r, 0, "Toplam", bold_));
    Check(worksheet_write_number(s, r, 2, AsDouble(total.base), boldAmount_));
    Check(worksheet_write_number(s, r, 3, AsDouble(total.vat), boldAmount_));
    Check(worksheet_write_number(s, r, 4, AsDouble(total.withheld), boldAmount_));
    Check(worksheet_write_number(s, r, 5, static_cast<double>(total.count), count_));
  }

  void Close() override {
    if (columns_ > 0) Check(worksheet_autofilter(sheet_, 0, 0, row_, static_cast<lxw_col_t>(columns_ - 1)));
    const lxw_error error = workbook_close(book_);
    book_ = nullptr;
    if (error != LXW_NO_ERROR)
      throw ArchiveError(std::string("the spreadsheet cannot be written: ") + lxw_strerror(error));
  }

 private:
  // Every call's result is read: a cell the library refuses is an error, never an empty cell.
  static void Check(lxw_error error) {
    if (error != LXW_NO_ERROR)
      throw ArchiveError(std::string("the spreadsheet cannot be written: ") + lxw_strerror(error));
  }

  void WriteCell(lxw_worksheet* s, lxw_row_t r, lxw_col_t c, const Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) {
      if (!text->empty()) Check(worksheet_write_string(s, r, c, CellText(*text).c_str(), nullptr));
    } else if (const auto* n = std::get_if<Number>(&cell)) {
      lxw_format* f = n->kind == NumberKind::Amount     ? amount_
                      : n->kind == NumberKind::Rate     ? rate_
                      : n->kind == NumberKind::Quantity ? quantity_
                                                        : count_;
      Check(worksheet_write_number(s, r, c, AsDouble(n->value), f));
    } else if (const auto* d = std::get_if<Date>(&cell)) {
      if (const auto day = base::Date::Parse(d->iso)) {
        lxw_datetime when{};
        when.year = day->Year();
        when.month = day->Month();
        when.day = day->Day();
        Check(worksheet_write_datetime(s, r, c, &when, date_));
      } else
        Check(worksheet_write_string(s, r, c, d->iso.c_str(), nullptr));
    }
  }

  std::string tmpdir_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format *bold_, *date_, *amount_, *rate_, *quantity_, *count_, *boldAmount_;
  lxw_row_t row_ = 0;
  std::vector<Column> header_;
  std::size_t columns_ = 0;
};

class CsvWriter : public Writer {
 public:
  CsvWriter(const std::string& path, bool excelTr) : excelTr_(excelTr), out_(std::fopen(path.c_str(), "wb")) {
    if (!out_) throw ArchiveError("cannot write " + path + ": " + std::strerror(errno));
    if (excelTr_) Put("\xEF\xBB\xBF");  // the byte order mark tells Excel the text is UTF-8
  }
  ~CsvWriter() override {
    if (out_) std::fclose(out_);
  }

  void Header(const std::vector<Column>& columns) override {
    std::vector<Cell> cells;
    cells.reserve(columns.size());
    for (const Column& c : columns) cells.push_back(c.header);
    Write(cells);
  }

  void Write(const std::vector<Cell>& cells) override {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += excelTr_ ? ';' : ',';
      line += Field(cells[i]);
    }
    line += "\r\n";
    Put(line);
  }

  void Close() override {
    const bool failed = std::fflush(out_) != 0 || ::fsync(fileno(out_)) != 0;
    const int error = errno;
    std::fclose(out_);
    out_ = nullptr;
    if (failed) throw ArchiveError(std::string("the file cannot be written: ") + std::strerror(error));
  }

 private:
  std::string Field(const Cell& cell) const {
    std::string text;
    if (const auto* t = std::get_if<std::string>(&cell)) {
      text = WithoutFormula(*t);
    } else if (const auto* n = std::get_if<Number>(&cell)) {
      text = n->value.ToString();
      if (excelTr_)
        for (char& c : text)
          if (c == '.') c = ',';
    } else if (const auto* d = std::get_if<Date>(&cell)) {
      // A date as the document writes it: what is no date is text, and guarded as text is.
      const auto day = base::Date::Parse(d->iso);
      text = !day ? WithoutFormula(d->iso) : excelTr_ ? day->ToTurkish() : day->ToIso();
    }
    const char separator = excelTr_ ? ';' : ',';
    if (text.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + "\"";
  }

  void Put(const std::string& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
      throw ArchiveError(std::string("the file cannot be written: ") + std::strerror(errno));
  }

  bool excelTr_;
  std::FILE* out_;
};

// A temporary file beside the target, renamed over it when kept; removed otherwise.
class TempBeside {
 public:
  explicit TempBeside(const std::string& target) : target_(target) {
    const std::filesystem::path p(target);
    folder_ = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string pattern =
        (std::filesystem::path(folder_) / ("." + p.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw ArchiveError("cannot write beside " + target + ": " + std::strerror(errno));
    ::close(fd);
    path_ = pattern;
  }
  ~TempBeside() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  void Keep() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(path_.c_str(), 0666 & ~mask);
    if (::rename(path_.c_str(), target_.c_str()) != 0)
      throw ArchiveError("cannot write " + target_ + ": " + std::strerror(errno));
    path_.clear();
  }

 private:
  std::string target_, folder_, path_;
};

bool EndsWith(const std::string& s, const char* suffix) {
  const std::string x(suffix);
  return s.size() > x.size() && base::text::EqualsIgnoringAsciiCase(s.substr(s.size() - x.size()), x);
}

}  // namespace

std::string WithoutFormula(std::string text) {
  // A spreadsheet reads a formula after leading blanks too; a tab or a line end first is one's start.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const bool formula = first != std::string::npos && std::strchr("=+-@", text[first]) != nullptr;
  if (formula || (!text.empty() && (text[0] == '\t' || text[0] == '\r'))) text.insert(0, "'");
  return text;
}

ExportFormat ExportFormatOf(const std::string& path, const std::string& csvDialect) {
  if (EndsWith(path, ".xlsx")) {
    if (!csvDialect.empty()) throw ArchiveError("a CSV dialect goes with a .csv file");
    return ExportFormat::Xlsx;
  }
  if (EndsWith(path, ".csv")) {
    if (csvDialect.empty() || csvDialect == "rfc4180") return ExportFormat::Csv;
    if (csvDialect == "excel-tr") return ExportFormat::CsvExcelTr;
    throw ArchiveError("unknown CSV dialect '" + csvDialect + "' (rfc4180 or excel-tr)");
  }
  throw ArchiveError(path + ": the name must end in .xlsx or .csv");
}

ExportResult Export(Store& store, Query query, const std::string& path, const ExportOptions& options,
                    const std::function<bool(std::size_t)>& progress) {
  // The keys first, in the query's order; then the rows a page at a time by key, so that no page
  // sorts the whole result again.
  query.limit = 0;
  // The books' rows are the documents with amounts: delivery notes and answers have none.
  std::vector<std::string> kinds;
  for (const char* kind : {"Invoice", "CreditNote"})
    if (query.kinds.empty() || std::find(query.kinds.begin(), query.kinds.end(), kind) != query.kinds.end())
      kinds.emplace_back(kind);
  const bool none = kinds.empty();
  query.kinds = std::move(kinds);
  // The rows' keys, a group for each sheet: one, or one per taxpayer with anything to list (the
  // unassigned last), named by the VKN.
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> groups;
  if (options.sheetPerTaxpayer && options.format == ExportFormat::Xlsx && !none) {
    std::vector<std::string> taxpayers;
    if (query.taxpayer) {
      taxpayers.push_back(*query.taxpayer);
    } else {
      for (const Taxpayer& t : store.Taxpayers()) taxpayers.push_back(t.taxNumber);
      taxpayers.emplace_back();
    }
    for (const std::string& t : taxpayers) {
      Query own = query;
      own.taxpayer = t;
      std::vector<std::int64_t> found = store.SearchKeys(own);
      if (!found.empty()) groups.emplace_back(t.empty() ? "Atanmamış" : t, std::move(found));
    }
  } else {
    groups.emplace_back("Faturalar", none ? std::vector<std::int64_t>() : store.SearchKeys(query));
  }
  if (groups.empty()) groups.emplace_back("Faturalar", std::vector<std::int64_t>());
  auto each = [&](const std::vector<std::int64_t>& keys,
                  const std::function<void(const Row&, const Figures&)>& fn) {
    for (std::size_t at = 0; at < keys.size(); at += kPage) {
      const std::vector<std::int64_t> page(
          keys.begin() + static_cast<std::ptrdiff_t>(at),
          keys.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPage, keys.size())));
      for (const Row& r : store.RowsOf(page, true)) fn(r, ParseFigures(r));
    }
  };
  // The columns depend on what the invoices hold: every one is seen first.
  Layout layout;
  layout.lines = options.lines;
  for (const auto& g : groups) each(g.second, [&](const Row&, const Figures& f) { layout.See(f); });
  layout.Build();

  TempBeside temp(path);
  std::unique_ptr<Writer> writer;
  if (options.format == ExportFormat::Xlsx)
    writer = std::make_unique<XlsxWriter>(temp.Path(), temp.Folder(), groups.front().first);
  else
    writer = std::make_unique<CsvWriter>(temp.Path(), options.format == ExportFormat::CsvExcelTr);
  writer->Header(layout.columns);
  std::map<std::pair<std::string, std::string>, VatSums, SummaryKeyLess> summary;
  ExportResult result;
  bool stopped = false;
  for (std::size_t g = 0; g < groups.size() && !stopped; ++g) {
    if (g > 0) writer->Sheet(groups[g].first);
    each(groups[g].second, [&](const Row& row, const Figures& f) {
      if (stopped) return;
      if (options.lines) {
        for (const LineFigures& l : f.lines) {
          writer->Write(LineRow(row, f, l));
          ++result.rows;
        }
      } else {
        writer->Write(InvoiceRow(row, f, layout));
        ++result.rows;
      }
      // A workbook of many taxpayers sums each one's months apart.
      if (groups.size() > 1) {
        Row own = row;
        own.issueDate = groups[g].first + " " + row.issueDate;
        AddToSummary(summary, own, f);
      } else {
        AddToSummary(summary, row, f);
      }
      ++result.invoices;
      if (progress && result.invoices % 100 == 0 && !progress(result.invoices)) stopped = true;
    });
  }
  if (stopped || (progress && !progress(result.invoices))) return {0, 0, true};
  writer->Summary(summary);
  writer->Close();
  temp.Keep();
  return result;
}

std::string Sha256OfFile(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) EVP_DigestUpdate(ctx, buffer, n);
  std::fclose(in);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string TaxpayerFileName(const std::string& taxpayer, const std::string& month, const std::string& what,
                             const std::string& extension) {
  return (taxpayer.empty() ? std::string("atanmamis") : taxpayer) + "-" + month + "-" + what + extension;
}

std::string MonthOfPeriod(Store& store, const Query& query) {
  if (query.fromDate && query.fromDate->size() >= 7) return query.fromDate->substr(0, 7);
  Query first = query;
  first.order = Query::Order::IssueDate;
  first.descending = false;
  first.limit = 1;
  first.after.reset();
  const std::vector<Row> rows = store.Search(first);
  if (!rows.empty() && rows[0].issueDate.size() >= 7) return rows[0].issueDate.substr(0, 7);
  return UtcNow().substr(0, 7);
}

std::vector<TaxpayerExport> ExportEachTaxpayer(Store& store, const Query& query, const std::string& folder,
                                               const ExportOptions& options,
                                               const std::function<bool(std::size_t)>& progress) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    throw ArchiveError(folder + ": not a folder to write the taxpayers' files into");
  std::vector<std::string> taxpayers;
  if (query.taxpayer) {
    taxpayers.push_back(*query.taxpayer);
  } else {
    for (const Taxpayer& t : store.Taxpayers()) taxpayers.push_back(t.taxNumber);
    taxpayers.emplace_back();  // the unassigned, when there are any
  }
  const std::string extension = options.format == ExportFormat::Xlsx ? ".xlsx" : ".csv";
  std::vector<TaxpayerExport> written;
  for (const std::string& taxpayer : taxpayers) {
    Query own = query;
    own.taxpayer = taxpayer;
    Query any = own;
    any.limit = 1;
    any.kinds = {"Invoice", "CreditNote"};
    if (!query.taxpayer && store.Search(any).empty()) continue;
    TaxpayerExport e;
    e.taxpayer = taxpayer;
    e.path = (std::filesystem::path(folder) /
              TaxpayerFileName(taxpayer, MonthOfPeriod(store, own), "liste", extension))
                 .string();
    e.result = Export(store, own, e.path, options, progress);
    written.push_back(std::move(e));
    if (written.back().result.cancelled) break;
  }
  return written;
}

}  // namespace archive
