/*
 * Writes the archive's invoices and credit notes to a workbook or CSV file, one row for each
 * document or for each of its lines. Export first collects the matching keys, then reads the
 * documents twice: once so that Layout learns which tax columns are needed, and once to write rows
 * and add up the VAT summary. InvoiceRow and LineRow must give their cells in the order in which
 * Layout::Build adds the columns. ExportEachTaxpayer repeats Export with a file for each taxpayer,
 * and the remaining functions name files, hash them and guard text against being read as a
 * formula.
 */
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
#include "archive/figures.h"
#include "archive/sheets.h"
#include "base/date.h"
#include "base/decimal.h"
#include "base/text.h"

namespace archive {
namespace {

using base::Decimal;

constexpr std::size_t kPage = 1000;  // invoices read from the archive at a time

// for each other tax code.
struct Layout {
  std::set<std::string, ByValue> vatRates;
  std::map<std::string, std::string> otherTaxes;  // code -> name
  bool lines = false;
  std::vector<Column> columns;

  // Must see every invoice before Build, or a rate or tax would have no column. A tax without a
  // code goes by its name, and the first name seen for a code stays, as emplace does not
  // overwrite.
  void See(const Figures& f) {
    for (const Subtotal& s : f.taxes) {
      if (IsVat(s))
        vatRates.insert(RateText(s.percent));
      else
        otherTaxes.emplace(s.code.empty() ? s.name : s.code, s.name);
    }
  }

  // A column added, moved or removed here needs the same change in InvoiceRow or LineRow. The
  // invoice layout has 28 fixed columns, two for each VAT rate and one for each other tax: rates
  // 10 and 20 with one other tax make 28 + 4 + 1 = 33.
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

std::vector<Cell> InvoiceRow(const Row& row, const Figures& f, const Layout& layout) {
  // Handed to Amount with every money cell of the row, the lira ones included; the exchange rate
  // is written without it.
  const bool neg = f.creditNote;
  std::vector<Cell> cells;
  cells.push_back(DateCell{row.issueDate});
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
    // Both stay empty when the invoice has nothing at this rate, which keeps "no such tax" apart
    // from a tax of zero. Subtotals at one rate are added up: 100 taxed 20 and 50 taxed 10 give a
    // base of 150 and a tax of 30.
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
    // The key below must be formed as in Layout::See, by code or else by name, or the tax would
    // miss its column.
    std::optional<Decimal> tax;
    for (const Subtotal& s : f.taxes)
      if (!IsVat(s) && (s.code.empty() ? s.name : s.code) == code) tax = tax.value_or(Decimal()) + s.tax;
    cells.push_back(Amount(tax, neg));
  }
  std::string codes, rates;
  std::optional<Decimal> withheld;
  // Several withholdings share the three cells: their codes and rates are listed in the same
  // order, as in "601, 603" and "%50, %70", while their amounts are summed into one.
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
  // Left empty only when no invoice of the export has VAT. Otherwise an invoice without VAT passes
  // a total of zero, not a missing one.
  cells.push_back(Amount(layout.vatRates.empty() ? std::nullopt : Lira(vatTotal, f), neg));
  cells.push_back(Amount(Lira(f.payable, f), neg));
  // A due date that does not parse is kept as the text it came as.
  cells.push_back(base::Date::Parse(f.dueDate) ? Cell(DateCell{f.dueDate}) : Cell(f.dueDate));
  cells.push_back(f.iban);
  cells.push_back(std::string(invoice::InTurkish(row.signature)));
  cells.push_back(std::string(invoice::InTurkish(row.validity)));
  return cells;
}

std::vector<Cell> LineRow(const Row& row, const Figures& f, const LineFigures& l) {
  std::vector<Cell> cells;
  cells.push_back(DateCell{row.issueDate});
  cells.push_back(row.invoiceId.empty() ? row.number : row.invoiceId);
  cells.push_back(row.account.empty() ? std::string() : row.number);
  cells.push_back(row.uuid);
  cells.push_back(row.supplierName);
  cells.push_back(f.supplierTaxNumber);
  cells.push_back(l.id);
  cells.push_back(l.name);
  cells.push_back(l.quantity ? Cell(Number{*l.quantity, NumberKind::Quantity}) : Cell());
  cells.push_back(l.unit);
  // The unit price does not take the credit note's flag; the line's amount below does.
  cells.push_back(Amount(l.price, false));
  cells.push_back(l.percent ? Cell(Number{*l.percent, NumberKind::Quantity}) : Cell());
  cells.push_back(Amount(l.amount, f.creditNote));
  cells.push_back(f.currency);
  return cells;
}

}  // namespace

// The apostrophe goes before the whole text, leading blanks included: "  =1+1" becomes "'  =1+1",
// and "-5" becomes "'-5". Text of spaces alone, or empty, is returned unchanged.
std::string WithoutFormula(std::string text) {
  // A spreadsheet reads a formula after leading blanks too; a tab or a line end first is one's start.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const bool formula = first != std::string::npos && std::strchr("=+-@", text[first]) != nullptr;
  if (formula || (!text.empty() && (text[0] == '\t' || text[0] == '\r'))) text.insert(0, "'");
  return text;
}

ExportFormat ExportFormatOf(const std::string& path, const std::string& csvDialect) {
  if (EndsWithIgnoringCase(path, ".xlsx")) {
    if (!csvDialect.empty()) throw ArchiveError("a CSV dialect goes with a .csv file");
    return ExportFormat::Xlsx;
  }
  if (EndsWithIgnoringCase(path, ".csv")) {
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
  // Kept apart because an empty list of kinds means no restriction. A query for delivery notes
  // alone leaves kinds empty here; searching with that would bring in everything, so the search is
  // skipped and the file gets its header and no invoices.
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
  // At least one group must exist, since the writer is opened with the first one's name.
  if (groups.empty()) groups.emplace_back("Faturalar", std::vector<std::int64_t>());
  auto each = [&](const std::vector<std::int64_t>& keys,
                  const std::function<void(const Row&, const Figures&)>& fn) {
    for (std::size_t at = 0; at < keys.size(); at += kPage) {
      // The last page is cut at the end of the keys: 2500 keys are read as 1000, 1000 and 500.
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
  const std::unique_ptr<SheetWriter> writer =
      OpenSheetWriter(options.format, temp.Path(), temp.Folder(), groups.front().first);
  writer->Header(layout.columns);
  VatSummary summary;
  ExportResult result;
  bool stopped = false;
  for (std::size_t g = 0; g < groups.size() && !stopped; ++g) {
    // The first sheet got its name when the writer was opened, so only the later ones are started
    // here.
    if (g > 0) writer->Sheet(groups[g].first);
    each(groups[g].second, [&](const Row& row, const Figures& f) {
      // The loop in each has no way to break off, so after a cancel the remaining calls return at
      // once.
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
        // The prefix goes on a copy, and after the row was written, so the sheet keeps the real
        // date.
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
  // Progress is asked once more with the final count, even for an empty export. A cancel returns
  // before Keep, so a file already at path is not replaced.
  if (stopped || (progress && !progress(result.invoices))) return {0, 0, true};
  writer->Summary(summary);
  writer->Close();
  temp.Keep();
  return result;
}

// Reads the file in blocks of 64 KiB, so its size does not matter for memory. The result is 64
// lowercase hex digits, or an empty string when the file cannot be opened; an empty file still has
// a digest.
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
    // Two digits and the terminating zero; %02x keeps the leading zero, so byte 10 gives "0a".
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// For example "atanmamis-2024-05-liste.xlsx" for the unassigned documents of May 2024.
std::string TaxpayerFileName(const std::string& taxpayer, const std::string& month, const std::string& what,
                             const std::string& extension) {
  return (taxpayer.empty() ? std::string("atanmamis") : taxpayer) + "-" + month + "-" + what + extension;
}

// Takes the month from the query's start date, "2024-05-01" giving "2024-05"; without one, from
// the earliest matching document; with no match either, the current month in UTC. The caller's
// order, limit and position are replaced on a copy, so that the first row is the earliest.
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
    // Without a taxpayer in the query, those with no invoice or credit note get no file; a
    // taxpayer asked for by name gets one even when it is empty.
    if (!query.taxpayer && store.Search(any).empty()) continue;
    TaxpayerExport e;
    e.taxpayer = taxpayer;
    e.path = (std::filesystem::path(folder) /
              TaxpayerFileName(taxpayer, MonthOfPeriod(store, own), "liste", extension))
                 .string();
    // Each call counts from zero, so progress starts again with every file.
    e.result = Export(store, own, e.path, options, progress);
    written.push_back(std::move(e));
    // The cancelled export stays in the list as its last item, and the files finished before it
    // remain in the folder.
    if (written.back().result.cancelled) break;
  }
  return written;
}

}  // namespace archive
