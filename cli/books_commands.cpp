// The accountant's month: the deductible-VAT list, the Ba check, the reconciliation with the books
// (e-Defter journals) and a supplier's dossier.
#include <cstdio>

#include "archive/books.h"
#include "archive/dossier.h"
#include "archive/errors.h"
#include "archive/export.h"
#include "archive/ledger.h"
#include "archive/reconcile.h"
#include "archive/sheets.h"
#include "base/date.h"
#include "base/text.h"
#include "cli/commands.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Four command handlers turn parsed options into calls on the archive, and one table at the end
// exposes them to the rest of the program. Each handler checks its options first, raising
// UsageError for a bad one, and only then enters OnArchive, where the store is opened read-only
// and the results are printed. The value returned from that lambda is the command's result. All of
// them except the Ba check finish by recording an audit entry, after the output has been produced.
std::string Escaped(const std::string& text) { return base::text::EscapeControls(text); }

// The command name is used only to word the error; the value itself is checked by TaxNumberOption.
std::string TaxpayerOf(const CommandLine& line, const char* command) {
  if (!line.IsSet("taxpayer")) throw UsageError(std::string(command) + " needs --taxpayer VKN");
  return TaxNumberOption(line.Value("taxpayer"), "--taxpayer");
}

// A missing month and a malformed one are refused with separate messages, so callers can rely on a
// parsed range.
archive::MonthRange MonthOf(const CommandLine& line, const char* command) {
  if (!line.IsSet("month")) throw UsageError(std::string(command) + " needs --month YYYY-MM");
  const auto month = archive::MonthNamed(line.Value("month"));
  if (!month) throw UsageError("--month: '" + line.Value("month") + "' is not a month YYYY-MM");
  return *month;
}

// The caller owns the store. Handlers dereference the returned pointer within a single expression,
// so the store is destroyed when that statement ends.
std::unique_ptr<archive::Store> OpenReading(const CommandLine& line) {
  return archive::OpenStore(ArchiveLocationOf(SettingsOf(line)), archive::Access::ReadOnly);
}

int KdvListCommand(const CommandLine& line) {
  const std::string taxpayer = TaxpayerOf(line, "kdv-list");
  const archive::MonthRange month = MonthOf(line, "kdv-list");
  const std::string output = line.ValueOr("output");
  if (output.empty()) throw UsageError("kdv-list needs -o FILE.xlsx or -o FILE.csv");
  archive::ExportFormat format;
  // With out.csv and no --csv-dialect the dialect is "excel-tr"; with the option given, its value
  // is used. For any other file name the option's value, if there is one, is passed on to
  // ExportFormatOf to judge.
  try {
    // A CSV file for Turkish Excel unless another dialect is asked for.
    format = archive::ExportFormatOf(
        output, archive::EndsWithIgnoringCase(output, ".csv") && !line.IsSet("csv-dialect")
                    ? "excel-tr"
                    : line.ValueOr("csv-dialect"));
  } catch (const archive::ArchiveError& e) {
    // Rethrown as a usage error so that a bad file name or dialect is reported like any other bad
    // option, before the archive is opened.
    throw UsageError(e.Message());
  }
  return OnArchive([&] {
    // The store is gone after this line, so the list has to hold its own data for the writing and
    // printing below.
    const archive::DeductibleList list = archive::DeductibleVat(*OpenReading(line), taxpayer, month);
    archive::WriteDeductibleList(list, output, format);
    std::printf("%zu invoices, VAT-exclusive %s, VAT %s, withheld %s: %s\n", list.rows.size(),
                list.taxExclusive.ToString().c_str(), list.vat.ToString().c_str(),
                list.withheld.ToString().c_str(), Escaped(output).c_str());
    // Invoices left out are named with their reason, because the totals printed above do not show
    // that something is missing.
    for (const archive::LeftOut& l : list.leftOut)
      std::printf("Not listed: %s (%s): %s\n", Escaped(l.number).c_str(), Escaped(l.sellerName).c_str(),
                  Escaped(l.why).c_str());
    // Recorded last: if writing the file throws, no entry claims an export that did not happen.
    RecordAudit(ArchiveLocationOf(SettingsOf(line)), "kdv-list", taxpayer,
                static_cast<std::int64_t>(list.rows.size()), output);
    return 0;
  });
}

// Reads ba/limit from the settings file and falls back to archive::kBaLimit when the key is absent
// or empty. That constant must itself parse, as its result is dereferenced without a test.
base::Decimal BaLimit() {
  const auto config = service::ReadConfigValues(service::Settings::ConfigFilePath());
  const auto it = config.find("ba/limit");
  if (it == config.end() || it->second.empty()) return *base::Decimal::Parse(archive::kBaLimit);
  std::string text = it->second;
  // Accepts a decimal comma: "5000,50" becomes "5000.50" before parsing.
  for (char& c : text)
    if (c == ',') c = '.';
  const auto limit = base::Decimal::Parse(text);
  // Zero is accepted, a negative amount is not. The message quotes the setting as the user wrote
  // it, not the converted text.
  if (!limit || limit->IsNegative())
    throw UsageError("ba/limit in the settings: '" + it->second + "' is not an amount");
  return *limit;
}

int BaCommand(const CommandLine& line) {
  const std::string taxpayer = TaxpayerOf(line, "ba");
  const archive::MonthRange month = MonthOf(line, "ba");
  const base::Decimal limit = BaLimit();
  return OnArchive([&] {
    const archive::BaCheck check = archive::CheckBa(*OpenReading(line), taxpayer, month, limit);
    if (line.IsSet("json")) {
      // Amounts go out as strings, so a JSON reader cannot round them through floating point.
      nlohmann::json j = {{"taxpayer", taxpayer}, {"month", month.month}, {"limit", limit.ToString()}};
      // Set to an array explicitly; otherwise a month without sellers would have no "sellers" key
      // instead of an empty list.
      j["sellers"] = nlohmann::json::array();
      for (const archive::BaSeller& s : check.sellers)
        j["sellers"].push_back({{"taxNumber", s.taxNumber},
                                {"name", s.name},
                                {"documents", s.documents},
                                {"taxExclusive", s.taxExclusive.ToString()},
                                {"reachesLimit", s.reaches}});
      j["leftOut"] = nlohmann::json::array();
      for (const archive::LeftOut& l : check.leftOut)
        j["leftOut"].push_back({{"number", l.number}, {"seller", l.sellerName}, {"why", l.why}});
      // Compact output with non-ASCII letters kept as they are. The replace handler substitutes
      // invalid UTF-8 in a name, where the default handler would throw.
      Print(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return 0;
    }
    std::printf("Ba %s %s, limit %s (VAT-exclusive, TL); e-documents only: add the paper ones\n",
                taxpayer.c_str(), month.month.c_str(), limit.ToString().c_str());
    // An asterisk marks sellers whose total reaches the limit; the others are still listed.
    for (const archive::BaSeller& s : check.sellers)
      std::printf("%s  %-11s  %4lld documents  %14s  %s\n", s.reaches ? "*" : " ", s.taxNumber.c_str(),
                  static_cast<long long>(s.documents), s.taxExclusive.ToString().c_str(),
                  Escaped(s.name).c_str());
    for (const archive::LeftOut& l : check.leftOut)
      std::printf("Not counted: %s (%s): %s\n", Escaped(l.number).c_str(), Escaped(l.sellerName).c_str(),
                  Escaped(l.why).c_str());
    return 0;
  });
}

int ReconcileCommand(const CommandLine& line) {
  const std::string taxpayer = TaxpayerOf(line, "reconcile");
  const archive::MonthRange month = MonthOf(line, "reconcile");
  // The first positional is skipped and the rest are the ledger files, so the list must hold at
  // least one element here.
  const std::vector<std::string> files(line.positional.begin() + 1, line.positional.end());
  const std::string output = line.ValueOr("output");
  // The workbook is optional, so only a non-empty name is checked.
  if (!output.empty() && !archive::EndsWithIgnoringCase(output, ".xlsx"))
    throw UsageError("reconcile -o: the workbook's name ends in .xlsx");
  archive::Ledger ledger;
  try {
    // Journals are read before the archive is opened, and a refused one ends the command with
    // kUsage.
    ledger = archive::ReadLedger(files);
  } catch (const archive::LedgerError& e) {
    PrintError("refused: " + e.Message());
    return kUsage;
  }
  // A journal that names no taxpayer passes; one that names a different taxpayer is refused, since
  // its lines would be matched against the wrong invoices.
  if (!ledger.taxpayer.empty() && ledger.taxpayer != taxpayer) {
    PrintError("refused: the journal is " + ledger.taxpayer + "'s, not " + taxpayer + "'s");
    return kUsage;
  }
  return OnArchive([&] {
    const archive::Reconciliation r = archive::Reconcile(*OpenReading(line), taxpayer, month, ledger);
    if (!output.empty()) archive::WriteReconciliation(r, output);
    if (line.IsSet("json"))
      Print(archive::ReconciliationJson(r, ledger));
    else
      Print(Escaped(archive::ReconciliationText(r)));
    std::string names;
    // Joins the names with single spaces for the audit entry: a.xml and b.zip give "a.xml b.zip".
    for (const std::string& f : files) names += (names.empty() ? "" : " ") + f;
    RecordAudit(ArchiveLocationOf(SettingsOf(line)), "reconcile", taxpayer,
                static_cast<std::int64_t>(r.documents), output, names);
    // Unmatched items yield kFailed although the report and audit entry are complete, so scripts
    // can tell the outcome from the exit code.
    return r.AllMatched() ? 0 : kFailed;
  });
}

int DossierCommand(const CommandLine& line) {
  archive::DossierRequest request;
  request.taxpayer = TaxpayerOf(line, "dossier");
  if (!line.IsSet("seller")) throw UsageError("dossier needs --seller VKN");
  request.seller = TaxNumberOption(line.Value("seller"), "--seller");
  if (!line.IsSet("from") || !line.IsSet("to")) throw UsageError("dossier needs --from DATE and --to DATE");
  request.from = DateOption(line.Value("from"), "--from");
  request.to = DateOption(line.Value("to"), "--to");
  const std::string output = line.ValueOr("output");
  // This also catches a missing -o, because an empty name does not end in .zip.
  if (!archive::EndsWithIgnoringCase(output, ".zip")) throw UsageError("dossier needs -o FILE.zip");
  // Declared outside the if because request.ledger points to it and WriteDossier uses the request
  // later.
  archive::Ledger ledger;
  if (line.IsSet("ledger")) {
    try {
      ledger = archive::ReadLedger({line.Value("ledger")});
    } catch (const archive::LedgerError& e) {
      PrintError("refused: " + e.Message());
      return kUsage;
    }
    request.ledger = &ledger;
  }
  return OnArchive([&] {
    const archive::DossierResult result = archive::WriteDossier(*OpenReading(line), request, output);
    std::printf("%zu invoices, %zu linked documents, %zu journal lines: %s (manifest SHA-256 %s)\n",
                result.invoices, result.linked, result.journalLines, Escaped(output).c_str(),
                result.manifestSha256.c_str());
    // The audit entry counts invoices only; the seller goes into the detail text.
    RecordAudit(ArchiveLocationOf(SettingsOf(line)), "dossier", request.taxpayer,
                static_cast<std::int64_t>(result.invoices), output, "seller " + request.seller);
    return 0;
  });
}

// Each entry holds the command's name, the kind of arguments it takes, its help text and its
// handler. The help repeats facts set elsewhere, such as the default limit of 5000 and the exit
// codes of reconcile, so change them together.
constexpr Command kBooksCommands[] = {
    {"kdv-list", Argument::None,
     "  kdv-list --taxpayer VKN --month YYYY-MM -o FILE.xlsx|FILE.csv  the month's deductible-VAT\n"
     "                        list (İndirilecek KDV Listesi) from the archive, with its total and\n"
     "                        the KDV Özeti of the same invoices\n",
     &KdvListCommand},
    {"ba", Argument::None,
     "  ba --taxpayer VKN --month YYYY-MM [--json]  the month's e-documents per seller, VAT-\n"
     "                        exclusive, those at or over the Form Ba limit (ba/limit, 5000) marked\n",
     &BaCommand},
    {"reconcile", Argument::Files,
     "  reconcile --taxpayer VKN --month YYYY-MM LEDGER... [--json] [-o FILE.xlsx]  the month's\n"
     "                        invoices against its e-Defter journal (XML or ZIP): exit 0 when all\n"
     "                        match, 1 otherwise, 2 for a journal refused\n",
     &ReconcileCommand},
    {"dossier", Argument::None,
     "  dossier --taxpayer VKN --seller VKN --from DATE --to DATE [--ledger FILE] -o FILE.zip\n"
     "                        a supplier's originals, their checks, linked documents and journal\n"
     "                        lines, with a manifest of SHA-256s\n",
     &DossierCommand},
};

}  // namespace

// The span refers to a table with static storage, so it stays valid for the whole run.
std::span<const Command> BooksCommands() { return kBooksCommands; }

}  // namespace cli
