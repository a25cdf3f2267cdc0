/*
 * Writes typed cells as the rows of an XLSX book or a CSV file behind one interface, and supplies
 * the temporary file that replaces a target once it is whole. The header comes first, then rows in
 * order, then Close, which reports whether the output was really written. Keep belongs after
 * Close, so that a failed write leaves the old target in place. A cell's type decides how it is
 * shown: by number formats in a book, by text rules in a CSV file. Extra sheets and the VAT
 * summary exist in a book alone; the CSV writer inherits empty versions of them.
 */
#include "archive/sheets.h"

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

#include "archive/errors.h"
#include "base/date.h"
#include "base/text.h"

namespace archive {
namespace {

// A spreadsheet stores numbers as doubles, so the exact decimal is converted at the last step,
// after any summing. strtod follows LC_NUMERIC, whose decimal point must be a full stop here.
double AsDouble(const Decimal& d) { return std::strtod(d.ToString().c_str(), nullptr); }

// A cell holds at most 32,767 characters: a longer text (a note, a name) is cut there, and says so.
constexpr std::size_t kCellCharacters = 32767;
const std::string kCut = " …[kısaltıldı]";

// Counts characters of UTF-8 by skipping continuation bytes (10xxxxxx): "ş" is two bytes and
// counts once.
std::size_t Characters(const std::string& t) {
  return static_cast<std::size_t>(std::count_if(
      t.begin(), t.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::string CellText(const std::string& text) {
  if (Characters(text) <= kCellCharacters) return text;
  // The mark is 14 characters long, so 32,753 of the text are kept and the two together fill the
  // limit exactly.
  const std::size_t keep = kCellCharacters - Characters(kCut);
  std::size_t at = 0;
  // Each step takes a first byte and then its continuation bytes, so the cut never splits a
  // character.
  for (std::size_t seen = 0; at < text.size() && seen < keep; ++seen) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at) + kCut;
}

// Holds one open book and its current sheet, with row_ as the last row written there. In
// constant-memory mode a row that has gone to disk cannot be changed, so rows are written strictly
// downwards.
class XlsxWriter : public SheetWriter {
 public:
  XlsxWriter(const std::string& path, const std::string& tmpdir, const std::string& firstSheet = "Faturalar")
      : tmpdir_(tmpdir) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written
    options.tmpdir = tmpdir_.data();
    // Lets the parts of the book pass the 4 GB limit of the plain ZIP format.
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

  // Finishes the current sheet before starting the next: the filter's range needs the last row,
  // which is known only now. With 4 columns and 10 rows it covers rows 0 to 10 and columns 0 to 3.
  // Without a header there are no columns, and the test keeps columns_ - 1 from wrapping round.
  void Sheet(const std::string& name) override {
    if (columns_ > 0) Check(worksheet_autofilter(sheet_, 0, 0, row_, static_cast<lxw_col_t>(columns_ - 1)));
    sheet_ = workbook_add_worksheet(book_, name.c_str());
    if (!sheet_) throw ArchiveError("cannot start the sheet " + name);
    row_ = 0;
    // Header assigns its argument to header_, here the same vector, which copy assignment permits.
    Header(header_);
  }

  // Replaces header_ but leaves columns_ alone, because Sheet still needs the old count to put the
  // filter on the sheet being left. Header then updates columns_ for the new one.
  void SheetWith(const std::string& name, const std::vector<Column>& columns) override {
    header_ = columns;
    Sheet(name);
  }

  void WriteTotal(const std::vector<Cell>& cells) override {
    ++row_;
    for (std::size_t c = 0; c < cells.size(); ++c)
      WriteCell(sheet_, row_, static_cast<lxw_col_t>(c), cells[c], true);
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
    // Row 0 stays in view while the rest scrolls.
    worksheet_freeze_panes(sheet_, 1, 0);
    // Printed: A4 landscape, every column on the page's width, the header on each page.
    worksheet_set_landscape(sheet_);
    worksheet_set_paper(sheet_, 9);
    // One page wide and, by the 0, as many pages long as the rows need.
    worksheet_fit_to_pages(sheet_, 1, 0);
    Check(worksheet_repeat_rows(sheet_, 0, 0));
  }

  void Write(const std::vector<Cell>& cells) override {
    // Advanced before writing, so row 0 is left to the header.
    ++row_;
    for (std::size_t c = 0; c < cells.size(); ++c)
      WriteCell(sheet_, row_, static_cast<lxw_col_t>(c), cells[c]);
  }

  // Works on a sheet of its own through s and leaves sheet_ and row_ as they were, so Close still
  // puts its filter on the last sheet of rows.
  void Summary(const VatSummary& summary) override {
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
      // Written as text with the sign in front, the Turkish way: "20" becomes "%20".
      Check(worksheet_write_string(s, r, 1, ("%" + key.second).c_str(), nullptr));
      Check(worksheet_write_number(s, r, 2, AsDouble(sums.base), amount_));
      Check(worksheet_write_number(s, r, 3, AsDouble(sums.vat), amount_));
      Check(worksheet_write_number(s, r, 4, AsDouble(sums.withheld), amount_));
      Check(worksheet_write_number(s, r, 5, static_cast<double>(sums.count), count_));
      std::string inCurrencies;
      // One entry per currency, joined by "; ". The withheld part appears only when it is not
      // zero, and an unconverted currency is marked as left out of the lira totals.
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
    // The total goes under the last row; an empty summary still gets one, at row 1.
    ++r;
    Check(worksheet_write_string(s, r, 0, "Toplam", bold_));
    Check(worksheet_write_number(s, r, 2, AsDouble(total.base), boldAmount_));
    Check(worksheet_write_number(s, r, 3, AsDouble(total.vat), boldAmount_));
    Check(worksheet_write_number(s, r, 4, AsDouble(total.withheld), boldAmount_));
    Check(worksheet_write_number(s, r, 5, static_cast<double>(total.count), count_));
  }

  void Close() override {
    if (columns_ > 0) Check(worksheet_autofilter(sheet_, 0, 0, row_, static_cast<lxw_col_t>(columns_ - 1)));
    // workbook_close writes the file and frees the book even when it reports an error, so book_ is
    // cleared before the throw; otherwise the destructor would close it a second time.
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

  // An empty text or a monostate cell writes nothing. Bold applies to texts and amounts, while a
  // rate, quantity, count or date in a total row keeps its usual format.
  void WriteCell(lxw_worksheet* s, lxw_row_t r, lxw_col_t c, const Cell& cell, bool bold = false) {
    if (const auto* text = std::get_if<std::string>(&cell)) {
      // Stored as a string, so a text such as "=1+1" is shown and not calculated.
      if (!text->empty())
        Check(worksheet_write_string(s, r, c, CellText(*text).c_str(), bold ? bold_ : nullptr));
    } else if (const auto* n = std::get_if<Number>(&cell)) {
      lxw_format* f = bold && n->kind == NumberKind::Amount ? boldAmount_
                      : n->kind == NumberKind::Amount       ? amount_
                      : n->kind == NumberKind::Rate         ? rate_
                      : n->kind == NumberKind::Quantity     ? quantity_
                                                            : count_;
      Check(worksheet_write_number(s, r, c, AsDouble(n->value), f));
    } else if (const auto* d = std::get_if<DateCell>(&cell)) {
      // A real date becomes a date cell that can be sorted and filtered; anything else is kept as
      // the text it was.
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
  // The formats belong to the book, which frees them when it is closed; they are shared by its
  // sheets.
  lxw_format *bold_, *date_, *amount_, *rate_, *quantity_, *count_, *boldAmount_;
  lxw_row_t row_ = 0;
  std::vector<Column> header_;
  std::size_t columns_ = 0;
};

// Writes one of two dialects. The Excel one has a byte order mark, semicolons, decimal commas and
// Turkish dates; the other has commas, decimal points and ISO dates.
class CsvWriter : public SheetWriter {
 public:
  CsvWriter(const std::string& path, bool excelTr) : excelTr_(excelTr), out_(std::fopen(path.c_str(), "wb")) {
    if (!out_) throw ArchiveError("cannot write " + path + ": " + std::strerror(errno));
    if (excelTr_) Put("\xEF\xBB\xBF");  // the byte order mark tells Excel the text is UTF-8
  }
  ~CsvWriter() override {
    if (out_) std::fclose(out_);
  }

  // Goes through Write, so headings get the same guarding and quoting as texts.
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
    // The flush hands the buffered bytes to the system and fsync brings them to disk, so a full
    // disk shows up here. errno is saved at once because fclose may change it.
    const bool failed = std::fflush(out_) != 0 || ::fsync(fileno(out_)) != 0;
    const int error = errno;
    std::fclose(out_);
    // Cleared before the throw, so the destructor does not close the file again.
    out_ = nullptr;
    if (failed) throw ArchiveError(std::string("the file cannot be written: ") + std::strerror(error));
  }

 private:
  // Converts the cell first and quotes last, since the conversion can bring in the separator. In
  // the Excel dialect 1234.50 becomes 1234,50 and needs no quotes; the text a;b "c" becomes "a;b
  // ""c""".
  std::string Field(const Cell& cell) const {
    std::string text;
    if (const auto* t = std::get_if<std::string>(&cell)) {
      text = WithoutFormula(*t);
    } else if (const auto* n = std::get_if<Number>(&cell)) {
      // Numbers do not pass through WithoutFormula, so a negative amount stays a number.
      text = n->value.ToString();
      if (excelTr_)
        for (char& c : text)
          if (c == '.') c = ',';
    } else if (const auto* d = std::get_if<DateCell>(&cell)) {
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

}  // namespace

// The file is made in the target's own folder because rename works only within one file system.
// For "out/a.xlsx" the name is "out/.a.xlsx." and six random characters; a bare file name uses
// ".".
TempBeside::TempBeside(const std::string& target) : target_(target) {
  const std::filesystem::path p(target);
  folder_ = p.has_parent_path() ? p.parent_path().string() : ".";
  std::string pattern = (std::filesystem::path(folder_) / ("." + p.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file and writes the chosen name into pattern. The descriptor is not
  // needed, as writers open the file by its path.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw ArchiveError("cannot write beside " + target + ": " + std::strerror(errno));
  ::close(fd);
  path_ = pattern;
}

// An empty path_ means Keep has succeeded and there is nothing left to remove.
TempBeside::~TempBeside() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

// mkstemp makes the file readable by its owner alone, so it is given the mode a normally created
// file would have: with a mask of 022, 0644. The mask can be read only by setting it, hence the
// second call that puts it back.
void TempBeside::Keep() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(path_.c_str(), 0666 & ~mask);
  // The target is replaced in one step. If that fails, path_ is still set and the destructor
  // removes the temporary file.
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    throw ArchiveError("cannot write " + target_ + ": " + std::strerror(errno));
  path_.clear();
}

// The strict comparison means a name that is nothing but the suffix does not match: "a.XLSX" ends
// in ".xlsx", ".xlsx" does not. It also keeps the start of substr in range.
bool EndsWithIgnoringCase(const std::string& s, const char* suffix) {
  const std::string x(suffix);
  return s.size() > x.size() && base::text::EqualsIgnoringAsciiCase(s.substr(s.size() - x.size()), x);
}

// No amount gives a monostate cell, which is left blank and not shown as zero.
Cell Amount(const std::optional<Decimal>& d, bool negate) {
  if (!d) return {};
  return Number{negate ? d->Negated() : *d, NumberKind::Amount};
}

// The temporary folder and the first sheet's name matter to a book alone; a CSV file ignores them.
std::unique_ptr<SheetWriter> OpenSheetWriter(ExportFormat format, const std::string& path,
                                             const std::string& tmpdir, const std::string& firstSheet) {
  if (format == ExportFormat::Xlsx) return std::make_unique<XlsxWriter>(path, tmpdir, firstSheet);
  return std::make_unique<CsvWriter>(path, format == ExportFormat::CsvExcelTr);
}

}  // namespace archive
