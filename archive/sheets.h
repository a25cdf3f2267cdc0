// Rows written for a spreadsheet (XLSX, libxlsxwriter) or a CSV file in either dialect: typed cells
// (text never read as a formula, dates, amounts with two decimals), a header, sheets, a bold total, and
// the file written beside its target and renamed over it when whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/export.h"
#include "archive/figures.h"
#include "base/decimal.h"

namespace archive {

struct DateCell {
  std::string iso;  // YYYY-MM-DD
};
enum class NumberKind { Amount, Rate, Quantity, Count };
struct Number {
  Decimal value;
  NumberKind kind = NumberKind::Amount;
};
using Cell = std::variant<std::monostate, std::string, Number, DateCell>;

// An amount's cell, negated for a return; empty when there is no amount.
Cell Amount(const std::optional<Decimal>& d, bool negate);

struct Column {
  std::string header;
  double width;
};

class SheetWriter {
 public:
  virtual ~SheetWriter() = default;
  virtual void Header(const std::vector<Column>& columns) = 0;
  virtual void Write(const std::vector<Cell>& cells) = 0;
  // A total's row: in bold on a sheet, as any row in a CSV file.
  virtual void WriteTotal(const std::vector<Cell>& cells) { Write(cells); }
  // The "KDV Özeti" sheet (XLSX only).
  virtual void Summary(const VatSummary& /*summary*/) {}
  // The rows that follow on a sheet of their own (XLSX), under the same header or under columns.
  virtual void Sheet(const std::string& /*name*/) {}
  virtual void SheetWith(const std::string& /*name*/, const std::vector<Column>& /*columns*/) {}
  // Everything written and flushed; throws ArchiveError when it cannot be.
  virtual void Close() = 0;
};

// A writer for the format at path; an XLSX book keeps its pieces in tmpdir while it is written.
// Throws ArchiveError.
std::unique_ptr<SheetWriter> OpenSheetWriter(ExportFormat format, const std::string& path,
                                             const std::string& tmpdir, const std::string& firstSheet);

// A temporary file beside the target, renamed over it when kept; removed otherwise.
class TempBeside {
 public:
  explicit TempBeside(const std::string& target);
  ~TempBeside();
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  void Keep();

 private:
  std::string target_, folder_, path_;
};

// Whether s ends in suffix, ASCII case aside (a file's extension).
bool EndsWithIgnoringCase(const std::string& s, const char* suffix);

}  // namespace archive
