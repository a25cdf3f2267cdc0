// The archive's invoices for the accountant: a spreadsheet (XLSX) or a CSV file, a row per invoice
// (or per invoice line) with what bookkeeping enters: both parties and their tax numbers, the VAT
// per rate, the other taxes, the withholding, the lira amounts of a foreign-currency invoice, when
// and where to pay (due date, IBAN), the signature's and the check's state. A return's amounts are
// negative, so that a column sums to the month's net (a producer's receipt, e-MM, is no return).
// Delivery notes and answers carry no amounts and are no rows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/store.h"

namespace archive {

enum class ExportFormat {
  Xlsx,       // typed cells, a frozen header with a filter, and a "KDV Özeti" sheet
  Csv,        // RFC 4180, UTF-8, ISO dates, a decimal point
  CsvExcelTr  // what Turkish Excel opens by a double click: ';', a decimal comma, a UTF-8 BOM
};

struct ExportOptions {
  ExportFormat format = ExportFormat::Xlsx;
  bool lines = false;  // a row per invoice line instead of per invoice
  // XLSX: a sheet per taxpayer (named by its VKN; the unassigned last), the KDV summary by taxpayer
  // and month.
  bool sheetPerTaxpayer = false;
};

struct ExportResult {
  std::size_t invoices = 0;
  std::size_t rows = 0;
  bool cancelled = false;  // progress said stop: nothing was written
};

// Text as every CSV field we write carries it: a field a spreadsheet would read as a formula (=, +,
// -, @ first, after any blanks; or a tab or line end first) starts with an apostrophe instead.
std::string WithoutFormula(std::string text);

// The format a file name asks for: .xlsx, or .csv (with the dialect given); throws ArchiveError for
// another ending or dialect.
ExportFormat ExportFormatOf(const std::string& path, const std::string& csvDialect = "");

// Writes what the query finds (its limit and offset aside) to path: into a temporary file beside it,
// renamed over it when complete, so that a failure never leaves half a file. progress, when given, is
// told the invoices written so far and stops the export (nothing written) by returning false.
// Throws ArchiveError.
ExportResult Export(Store& store, Query query, const std::string& path, const ExportOptions& options,
                    const std::function<bool(std::size_t)>& progress = {});

// The SHA-256 (hex) of a file written, for the audit trail; empty when it cannot be read.
std::string Sha256OfFile(const std::string& path);

// A taxpayer's file of a month: 1234567890-2026-12-liste.xlsx, …-paket.zip; the documents no taxpayer
// is named in go to atanmamis-2026-12-….
std::string TaxpayerFileName(const std::string& taxpayer, const std::string& month, const std::string& what,
                             const std::string& extension);
// The month a period starts in (YYYY-MM): the query's first date, else the earliest issue date it
// finds, else today's month.
std::string MonthOfPeriod(Store& store, const Query& query);

struct TaxpayerExport {
  std::string taxpayer, path;
  ExportResult result;
};
// One file per taxpayer in folder (an existing one), each named by TaxpayerFileName: the query's
// taxpayer alone when it names one, else every taxpayer's with something found, and the unassigned.
// Stops at the first file progress stops (the files before it written). Throws ArchiveError.
std::vector<TaxpayerExport> ExportEachTaxpayer(Store& store, const Query& query, const std::string& folder,
                                               const ExportOptions& options,
                                               const std::function<bool(std::size_t)>& progress = {});

}  // namespace archive
