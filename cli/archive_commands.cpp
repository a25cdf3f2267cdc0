// The archive's commands: sync from the service, and search, read and describe without the network.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/errors.h"
#include "archive/export.h"
#include "archive/import.h"
#include "archive/store.h"
#include "archive/sync.h"
#include "base/error.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/interruption.h"
#include "service/connect_command.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

int ArchiveInfo(const std::string& location) {
  const archive::Info info = archive::OpenStore(location, archive::Access::ReadOnly)->Describe();
  std::printf(
      "Location: %s\nEngine: %s\nSchema version: %d\nInvoices: %lld\nEarlier versions: %lld\nAccounts: "
      "%lld\nValid: %lld\nWith warnings: %lld\nInvalid: %lld\n",
      base::text::EscapeControls(info.location).c_str(), info.engine.c_str(), info.schemaVersion,
      static_cast<long long>(info.invoices), static_cast<long long>(info.earlierVersions),
      static_cast<long long>(info.accounts), static_cast<long long>(info.valid),
      static_cast<long long>(info.withWarnings), static_cast<long long>(info.invalid));
  if (info.imported > 0) std::printf("Imported from files: %lld\n", static_cast<long long>(info.imported));
  for (const auto& [kind, count] : info.byKind)
    if (!kind.empty()) std::printf("  %s: %lld\n", kind.c_str(), static_cast<long long>(count));
  // The documents' bytes as received against what the archive keeps of them (embedded objects once,
  // the rest compressed).
  auto size = [](std::int64_t bytes) {
    char text[32];
    if (bytes < 1024 * 1024)
      std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
    else
      std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
    return std::string(text);
  };
  std::printf("Documents: %s as received, %s stored", size(info.receivedBytes).c_str(),
              size(info.storedBytes).c_str());
  if (info.receivedBytes > 0)
    std::printf(" (%.1f %%)",
                100.0 * static_cast<double>(info.storedBytes) / static_cast<double>(info.receivedBytes));
  std::printf("\n");
  // Only while an interrupted upgrade has left some unchecked: a writer's next opening checks them.
  if (info.unchecked > 0) std::printf("Not yet checked: %lld\n", static_cast<long long>(info.unchecked));
  return 0;
}

int Archived(const std::string& location, const std::string& account, const std::string& number,
             const std::string& output, invoice::StylesheetChoice stylesheet) {
  const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
  // The service's number, else the document's ETTN, else the number printed on it (how an imported
  // one is known), when that names one document.
  auto document = account.empty() ? std::nullopt : store->Document(account, number);
  if (!document) document = store->DocumentByEttn(number);
  if (!document) {
    const std::vector<std::string> ettns = store->EttnsOfPrintedNumber(number);
    if (ettns.size() > 1) {
      std::string list;
      for (const auto& e : ettns) list += (list.empty() ? "" : ", ") + e;
      throw FileError("invoice " + number, "the number of " + std::to_string(ettns.size()) +
                                               " archived documents; name one by its ETTN: " + list);
    }
    if (ettns.size() == 1) document = store->DocumentByEttn(ettns.front());
  }
  if (!document)
    throw FileError("invoice " + number, "not in the archive " + archive::RedactLocation(location));
  if (output.empty())
    Print(*document);
  else
    SaveInvoice("invoice " + number, *document, output, stylesheet);
  return 0;
}

// The filters search and export share: words, dates, amounts, the check's state.
archive::Query QueryOf(const std::string& account, const CommandLine& line,
                       const std::vector<std::string>& words) {
  archive::Query query;
  if (!account.empty()) query.account = account;
  for (const auto& w : words) query.text += (query.text.empty() ? "" : " ") + w;
  if (line.IsSet("from")) query.fromDate = DateOption(line.Value("from"), "--from");
  if (line.IsSet("to")) query.toDate = DateOption(line.Value("to"), "--to");
  // An amount the archive's index cannot hold would match nothing or everything: refused instead.
  auto amount = [&](const char* name, const char* option) {
    base::Decimal value = ParseAmountOption(line.Value(name), option);
    if (!value.Scaled(archive::kAmountScale))
      throw UsageError(std::string(option) + ": '" + line.Value(name) +
                       "' is beyond the amounts the archive holds");
    return value;
  };
  if (line.IsSet("min")) query.minAmount = amount("min", "--min");
  if (line.IsSet("max")) query.maxAmount = amount("max", "--max");
  if (line.IsSet("valid") && line.IsSet("invalid"))
    throw UsageError("--valid and --invalid exclude each other");
  if (line.IsSet("valid")) query.validity = {invoice::Validity::Valid, invoice::Validity::Warning};
  if (line.IsSet("invalid")) query.validity = {invoice::Validity::Invalid};
  if (line.IsSet("answer-due")) query.answerDueAt = archive::UtcNow();
  if (line.IsSet("limit")) {
    const std::string n = line.Value("limit");
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (n.empty() || error != std::errc() || end != n.data() + n.size() || value == 0)
      throw UsageError("--limit: '" + n + "' is not a whole number of invoices from 1");
    query.limit = value;
  }
  return query;
}

int Search(const std::string& location, const std::string& account, const CommandLine& line,
           const std::vector<std::string>& words) {
  const archive::Query query = QueryOf(account, line, words);
  const bool json = line.IsSet("json");
  const std::string now = archive::UtcNow();
  std::string out;
  for (const archive::Row& r : archive::OpenStore(location, archive::Access::ReadOnly)->Search(query)) {
    const std::optional<int> daysLeft = archive::AnswerDaysLeft(r, now);
    if (json) {
      out += nlohmann::ordered_json{{"number", r.number},
                                    {"issueDate", r.issueDate},
                                    {"supplier", r.supplierName},
                                    {"customer", r.customerName},
                                    {"payable", {{"value", r.payable}, {"currency", r.currency}}},
                                    {"uuid", r.uuid},
                                    {"signature", invoice::NameOf(r.signature)},
                                    {"validity", invoice::NameOf(r.validity)},
                                    {"kind", r.kind},
                                    {"source", r.source},
                                    {"arrivedAt", r.arrivedAt},
                                    {"answer", r.answer},
                                    {"answerDaysLeft", daysLeft && r.answer.empty()
                                                           ? nlohmann::ordered_json(*daysLeft)
                                                           : nlohmann::ordered_json()}}
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
             "\n";
    } else {
      // Tabs and line breaks inside a name would break the columns.
      std::string supplier = r.supplierName;
      std::replace_if(
          supplier.begin(), supplier.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
      // A synced document by the service's number (what `get` and `archived` take), an imported one
      // by the number printed on it (its service number is its key, which no one reads).
      const std::string& number = r.account.empty() && !r.invoiceId.empty() ? r.invoiceId : r.number;
      out += base::text::EscapeControls(number, false) + "\t" + r.issueDate + "\t" +
             base::text::EscapeControls(supplier) + "\t" + r.payable + "\t" + r.currency + "\t" +
             (r.validity == invoice::Validity::Unchecked ? "-" : invoice::NameOf(r.validity));
      if (query.answerDueAt && daysLeft) out += "\tdays left: " + std::to_string(*daysLeft);
      out += "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// The terminal's width, from the terminal itself, else $COLUMNS, else 80.
std::size_t TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0)
    return static_cast<std::size_t>(std::atoi(columns));
  return 80;
}

// A progress line on a terminal: count, rate and the time left; nothing when stdout is not one.
class ProgressBar {
 public:
  ProgressBar() : active_(isatty(STDOUT_FILENO)), start_(std::chrono::steady_clock::now()) {}
  ~ProgressBar() {
    if (active_ && drawn_) std::fputs("\n", stdout);
  }
  void Show(const archive::SyncProgress& p) {
    if (!active_ || p.listed == 0) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(p.done) / seconds : 0;
    char counts[64], left[32] = "";
    std::snprintf(counts, sizeof counts, "%zu/%zu", p.done, p.listed);
    if (rate > 0 && p.done < p.listed)
      std::snprintf(left, sizeof left, "  ~%.0f s left", static_cast<double>(p.listed - p.done) / rate);
    char speed[32];
    std::snprintf(speed, sizeof speed, " %.1f/s", rate);
    // The line fits the terminal, however narrow: the bar takes what the words leave, up to 30, and
    // the words go, least needed first, when even they do not fit.
    const std::size_t columns = TerminalColumns() - 1;  // the last column would wrap on some terminals
    std::string words = std::string(speed) + left;
    if (std::strlen(counts) + words.size() + 3 > columns) words = speed;
    if (std::strlen(counts) + words.size() + 3 > columns) words.clear();
    const std::size_t room = columns > std::strlen(counts) + words.size() + 3
                                 ? columns - std::strlen(counts) - words.size() - 3
                                 : 0;
    const std::size_t width = std::min<std::size_t>(30, room);
    std::string line = counts;
    if (width >= 5) {
      const std::size_t filled = width * p.done / p.listed;
      line += " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
    }
    line += words;
    if (line.size() > columns) line.resize(columns);
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    drawn_ = true;
  }

 private:
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

int SyncArchive(const std::string& location, service::Service1Soap& proxy, const std::string& user,
                const std::string& password, std::optional<service::LocalTimestamp> from,
                std::optional<service::LocalTimestamp> to, const std::string& signerCaFile, int connections,
                const archive::ConnectService& connect) {
  const auto store = archive::OpenStore(location);
  archive::SyncRequest request;
  request.account = request.user = user;
  request.password = password;
  request.to = to ? *to : service::ReadLocalClock();
  request.from = from ? *from : request.to - 30;
  request.signerCaFile = signerCaFile;
  request.connections = connections;
  archive::SyncReport report;
  const Interruption interruption;
  {
    ProgressBar bar;
    report = archive::Sync(
        *store, proxy, request, [&](const archive::SyncProgress& p) { bar.Show(p); }, &interruption.Flag(),
        connect);
  }
  std::printf("%zu listed: %zu added, %zu changed, %zu already archived, %zu failed%s\n", report.listed,
              report.added, report.changed, report.alreadyArchived, report.failures.size(),
              report.cancelled ? " (stopped by the user; the rest not fetched)" : "");
  std::fflush(stdout);
  for (const auto& f : report.failures) PrintError("invoice " + f.number + ": " + f.message);
  if (!report.stopped.empty()) PrintError("The sync stopped: " + report.stopped);
  if (report.cancelled) return kInterrupted;
  return report.Complete() ? 0 : kFailed;
}

// The account an archive command reads: --user, else the settings'; empty, every account's
// documents (an archive filled by import alone has no account, and needs no settings to be read).
std::string AccountOf(const service::Settings& settings) { return settings.user; }

// A failure that is not about the command line: its message, exit status 1.
int OnArchive(const auto& run) {
  try {
    return run();
  } catch (const FileError& e) {
    PrintError(e.what());
    return kFailed;
  } catch (const base::Error& e) {
    PrintError(e.Message());
    return kFailed;
  }
}

int SyncCommand(const CommandLine& line) {
  ServiceAccount a = OpenServiceAccount(line);
  try {
    ConnectProxy(a, line);
    const int connections = a.settings.SyncConnections();
    const bool wsdlMode = line.IsSet("wsdl-mode");
    return SyncArchive(ArchiveLocationOf(a.settings), *a.proxy, a.user, a.password, a.from, a.to,
                       a.settings.signerCaFile, connections, [wsdlMode] {
                         return service::AcquireService1Soap(wsdlMode, "", service::CreateProxyComponent());
                       });
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}

int SearchCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  return OnArchive([&] {
    return Search(ArchiveLocationOf(settings), AccountOf(settings), line,
                  std::vector<std::string>(line.positional.begin() + 1, line.positional.end()));
  });
}

int ArchivedCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  return OnArchive([&] {
    return Archived(ArchiveLocationOf(settings), AccountOf(settings), line.positional[1],
                    line.ValueOr("output"), StylesheetOf(line));
  });
}

int ExportCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  const std::string output = line.ValueOr("output");
  if (output.empty()) throw UsageError("export needs -o FILE.xlsx or -o FILE.csv");
  archive::ExportOptions options;
  try {
    options.format = archive::ExportFormatOf(output, line.ValueOr("csv-dialect"));
  } catch (const archive::ArchiveError& e) {
    throw UsageError(e.Message());
  }
  options.lines = line.IsSet("lines");
  archive::Query query =
      QueryOf(AccountOf(settings), line,
              std::vector<std::string>(line.positional.begin() + 1, line.positional.end()));
  query.order = archive::Query::Order::IssueDate;  // the month in order, as it is entered
  query.descending = false;
  return OnArchive([&] {
    const auto store = archive::OpenStore(ArchiveLocationOf(settings), archive::Access::ReadOnly);
    const Interruption interruption;
    const archive::ExportResult result =
        archive::Export(*store, query, output, options, [&](std::size_t) { return !interruption.Asked(); });
    if (result.cancelled) {
      std::printf("Stopped by the user: %s not written\n", base::text::EscapeControls(output).c_str());
      return kInterrupted;
    }
    std::printf("%zu invoices, %zu rows: %s\n", result.invoices, result.rows,
                base::text::EscapeControls(output).c_str());
    return 0;
  });
}

int ImportCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  const std::vector<std::string> paths(line.positional.begin() + 1, line.positional.end());
  return OnArchive([&] {
    const auto store = archive::OpenStore(ArchiveLocationOf(settings));
    archive::ImportOptions options;
    options.signerCaFile = settings.signerCaFile;
    const bool terminal = isatty(STDOUT_FILENO);
    options.progress = [&](std::size_t seen) {
      if (terminal && seen % 100 == 0) {
        std::printf("\r%zu documents read\x1b[K", seen);
        std::fflush(stdout);
      }
    };
    const Interruption interruption;
    options.stop = &interruption.Flag();
    const archive::ImportReport report = archive::Import(*store, paths, options);
    if (terminal) std::fputs("\r\x1b[K", stdout);
    if (report.stopped)
      std::printf("Stopped by the user: what follows was read before it; the rest was not\n");
    for (const auto& n : report.skipped)
      std::printf("%s: skipped, %s\n", base::text::EscapeControls(n.name).c_str(),
                  base::text::EscapeControls(n.reason).c_str());
    std::printf("%zu documents: %zu added, %zu already archived, %zu changed, %zu refused\n",
                report.Documents(), report.added, report.unchanged, report.changed, report.refused.size());
    if (report.kept > 0)
      std::printf(
          "%zu kept in the history only: their signature cannot be relied on, and the archived "
          "copy's can\n",
          report.kept);
    std::fflush(stdout);
    for (const auto& n : report.refused)
      PrintError(base::text::EscapeControls(n.name) + ": refused: " + base::text::EscapeControls(n.reason));
    if (report.stopped) return kInterrupted;
    return report.refused.empty() ? 0 : kFailed;
  });
}

int ArchiveInfoCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  return OnArchive([&] { return ArchiveInfo(ArchiveLocationOf(settings)); });
}

constexpr Command kArchiveCommands[] = {
    {"sync", Argument::None,
     "  sync [--from T] [--to T]  the range's invoices into the archive (default: the last 30 days)\n",
     &SyncCommand},
    {"search", Argument::Text,
     "  search [TEXT] [--from T] [--to T] [--min AMOUNT] [--max AMOUNT] [--valid|--invalid]\n"
     "         [--answer-due] [--limit N] [--json]  archived documents: number, date, supplier,\n"
     "                        total, currency, validity (valid, warning, invalid); --answer-due:\n"
     "                        TICARIFATURA invoices still to be answered, and the days left\n",
     &SearchCommand},
    {"archived", Argument::Number,
     "  archived NUMBER|ETTN [-o OUT]  an archived document's text, without the network\n", &ArchivedCommand},
    {"import", Argument::Files,
     "  import PATH...        XML documents, ZIPs of them and folders into the archive\n"
     "                        (e-Fatura, e-Arşiv, credit notes, e-İrsaliye, answers)\n",
     &ImportCommand},
    {"export", Argument::Text,
     "  export [TEXT] [search's filters] [--lines] [--csv-dialect D] -o FILE.xlsx|FILE.csv\n"
     "                        the invoices search finds, for the accountant: a row each (or\n"
     "                        a row per line), VAT per rate, withholding, lira amounts\n",
     &ExportCommand},
    {"archive-info", Argument::None,
     "  archive-info          the archive's location, engine, schema version and counts\n",
     &ArchiveInfoCommand},
};

}  // namespace

std::span<const Command> ArchiveCommands() { return kArchiveCommands; }

std::string ArchiveLocationOf(const service::Settings& settings) {
  return settings.archive.empty() ? archive::DefaultLocation() : settings.archive;
}

}  // namespace cli
