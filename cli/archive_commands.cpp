// The archive's commands: sync from the service, and search, read and describe without the network.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "archive/errors.h"
#include "archive/export.h"
#include "archive/import.h"
#include "archive/store.h"
#include "archive/sync.h"
#include "base/date.h"
#include "base/error.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/interruption.h"
#include "cli/keyring.h"
#include "cli/password.h"
#include "service/connect_command.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Opens the archive read-only, so this command writes nothing to it, and relies on OnArchive in
// ArchiveInfoCommand to turn the errors thrown here into a message and an exit code.
int ArchiveInfo(const std::string& location, const archive::Query& scope) {
  const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
  // A taxpayer scope has three states: unset means no filter, an empty string means the documents
  // assigned to nobody (--unassigned), and anything else is a tax number. Only the last can name
  // someone the archive does not know, so the empty string must skip this check or --unassigned
  // would be refused.
  if (scope.taxpayer && !scope.taxpayer->empty() && !store->TaxpayerOf(*scope.taxpayer))
    throw archive::ArchiveError("There is no taxpayer " + *scope.taxpayer + " in the archive");
  const archive::Info info = store->Describe(scope);
  std::printf(
      "Location: %s\nEngine: %s\nSchema version: %d\nInvoices: %lld\nEarlier versions: %lld\nAccounts: "
      "%lld\nValid: %lld\nWith warnings: %lld\nInvalid: %lld\n",
      base::text::EscapeControls(info.location).c_str(), info.engine.c_str(), info.schemaVersion,
      static_cast<long long>(info.invoices), static_cast<long long>(info.earlierVersions),
      static_cast<long long>(info.accounts), static_cast<long long>(info.valid),
      static_cast<long long>(info.withWarnings), static_cast<long long>(info.invalid));
  // The taxpayers, and the two lists an office works through: what names none of them, and what came twice.
  std::printf("Taxpayers: %lld\nUnassigned: %lld\nDuplicates: %lld\n", static_cast<long long>(info.taxpayers),
              static_cast<long long>(info.unassigned), static_cast<long long>(info.duplicates));
  if (info.imported > 0) std::printf("Imported from files: %lld\n", static_cast<long long>(info.imported));
  // Kinds are listed under the totals, and documents whose kind is empty get no line, so these
  // counts may add up to less than the invoices above.
  for (const auto& [kind, count] : info.byKind)
    if (!kind.empty()) std::printf("  %s: %lld\n", kind.c_str(), static_cast<long long>(count));
  // The documents' bytes as received against what the archive keeps of them (embedded objects once,
  // the rest compressed).
  auto size = [](std::int64_t bytes) {
    // Units are powers of 1024, with no step above MB: 1536 bytes print as "1.5 KB" and 5242880 as
    // "5.0 MB". The switch comes at exactly 1048576 bytes, which prints as "1.0 MB".
    char text[32];
    if (bytes < 1024 * 1024)
      std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
    else
      std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
    return std::string(text);
  };
  std::printf("Documents: %s as received, %s stored", size(info.receivedBytes).c_str(),
              size(info.storedBytes).c_str());
  // An archive or scope with no documents has received 0 bytes, and the share would then be a
  // division by zero, so it is left out. With 200 MB received and 10 MB stored it prints "(5.0
  // %)".
  if (info.receivedBytes > 0)
    std::printf(" (%.1f %%)",
                100.0 * static_cast<double>(info.storedBytes) / static_cast<double>(info.receivedBytes));
  std::printf("\n");
  // Only while an interrupted upgrade has left some unchecked: a writer's next opening checks them.
  if (info.unchecked > 0) std::printf("Not yet checked: %lld\n", static_cast<long long>(info.unchecked));
  // Each mailbox's and folder's last run, of the taxpayer asked about.
  std::map<std::string, archive::SyncNote> runs;
  // A run is matched to its channel by name: the note's account field holds what the channel calls
  // its name. Should two notes carry the same name, the later one in the list replaces the
  // earlier.
  for (archive::SyncNote& n : store->ChannelRuns()) runs[n.account] = std::move(n);
  for (const archive::Channel& c : store->Channels()) {
    // With --unassigned the scope is the empty string, so only channels that have no taxpayer
    // pass.
    if (scope.taxpayer && c.taxpayer != *scope.taxpayer) continue;
    const auto run = runs.find(c.name);
    // A channel without a note is still listed, as "never run", so that one set up but not yet
    // collected can be seen. The whole text is escaped after it is put together, since names and
    // results may hold control characters.
    std::printf("Last run: %s\n",
                base::text::EscapeControls(run == runs.end()
                                               ? c.kind + " " + c.name + " (" + c.taxpayer + "): never run"
                                               : run->second.result + " at " + run->second.at)
                    .c_str());
  }
  return 0;
}

// A row of the audit trail, written apart from what the command did (a reading command's archive is
// opened for writing for it alone); a trail that cannot be written is said, never silently skipped.
void Record(const std::string& location, archive::AuditEntry entry) {
  // Opens the archive a second time, for writing, because the callers that read or export hold a
  // read-only store. A failure is printed and goes no further, so the command's exit code stays
  // that of its real work.
  try {
    archive::OpenStore(location)->Audit(std::move(entry));
  } catch (const std::exception& e) {
    PrintError(std::string("The audit trail could not be written: ") + e.what());
  }
}

// Fills the five fields the command knows about. The entry's time and its author are not set here,
// so code that needs them in the row must not expect them from this helper.
archive::AuditEntry Entry(const char* action, std::string taxpayer, std::int64_t documents,
                          std::string sha256, std::string detail) {
  archive::AuditEntry e;
  e.action = action;
  e.taxpayer = std::move(taxpayer);
  e.documents = documents;
  e.sha256 = std::move(sha256);
  e.detail = std::move(detail);
  return e;
}

// Whose documents, which way and which month: what every reading command narrows to.
void ScopeOf(const CommandLine& line, archive::Query& query) {
  // Changes the query in place and leaves fields alone whose options are absent, so callers can
  // set their own filters before or after. Contradictory options throw UsageError instead of one
  // silently winning.
  if (line.IsSet("taxpayer") && line.IsSet("unassigned"))
    throw UsageError("--taxpayer and --unassigned exclude each other");
  if (line.IsSet("taxpayer")) query.taxpayer = TaxNumberOption(line.Value("taxpayer"), "--taxpayer");
  if (line.IsSet("unassigned")) query.taxpayer = "";
  if (line.IsSet("direction")) {
    const std::string& d = line.Value("direction");
    if (d != archive::kIncoming && d != archive::kOutgoing)
      throw UsageError("--direction: '" + d + "' is neither in nor out");
    query.direction = d;
  }
  if (line.IsSet("duplicates")) query.duplicates = true;
  if (line.IsSet("month")) {
    if (line.IsSet("from") || line.IsSet("to"))
      throw UsageError("--month and --from or --to exclude each other");
    const std::string& m = line.Value("month");
    // The first day is built by adding "-01", and the last is computed from it: 2024-02 gives
    // 2024-02-01 to 2024-02-29. The length test beside it refuses anything but seven characters,
    // whatever the date parser itself would accept, such as a month without its leading zero.
    const auto first = base::Date::Parse(m + "-01");
    if (m.size() != 7 || !first) throw UsageError("--month: '" + m + "' is not a month YYYY-MM");
    query.fromDate = first->ToIso();
    query.toDate = first->LastOfMonth().ToIso();
  }
}

int Archived(const std::string& location, const std::string& account, const std::string& number,
             const std::string& output, invoice::StylesheetChoice stylesheet, const archive::Query& scope) {
  // Lookup goes from the narrowest meaning of the number to the widest, and stops at the first
  // hit. A scoped request is settled entirely in the first block, which throws when it finds
  // nothing, so it cannot fall through to the unscoped lookups below and return another taxpayer's
  // document.
  const auto store = archive::OpenStore(location, archive::Access::ReadOnly);
  std::optional<std::string> document;
  if (scope.taxpayer || scope.direction) {
    // Among the taxpayer's records: its ETTN, its printed number or the service's number.
    archive::Query q = scope;
    // The number goes in as search text, which may also match rows that merely mention it. The
    // loop below therefore keeps just the rows whose ETTN, printed number or service number equals
    // it; the ETTN is compared without regard to ASCII case, the other two exactly.
    q.text = number;
    q.limit = 50;
    std::vector<archive::Row> named;
    for (archive::Row& r : store->Search(q))
      if (base::text::EqualsIgnoringAsciiCase(r.uuid, number) || r.invoiceId == number || r.number == number)
        named.push_back(std::move(r));
    if (named.size() > 1 && named.front().uuid != named.back().uuid)
      throw FileError("invoice " + number, "the number of " + std::to_string(named.size()) +
                                               " of the taxpayer's documents; name one by its ETTN");
    // Search rows carry the document's particulars, not its text. The text is fetched with the
    // row's own account and number, not with what the user typed, which may have been an ETTN.
    if (!named.empty()) document = store->Document(named.front().account, named.front().number);
    if (!document)
      throw FileError("invoice " + number,
                      "not among the taxpayer's documents in " + archive::RedactLocation(location));
  }
  // The service's number, else the document's ETTN, else the number printed on it (how an imported
  // one is known), when that names one document.
  if (!document && !account.empty()) document = store->Document(account, number);
  if (!document) document = store->DocumentByEttn(number);
  if (!document) {
    // A printed number need not be unique across senders. No ETTN leaves the document unset for
    // the error below, one settles it, and two or more are refused with the list, so that the user
    // chooses instead of getting an arbitrary one.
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
  // Without -o the document goes to standard output as archived; the stylesheet choice has an
  // effect only when it is saved to a file.
  if (output.empty())
    Print(*document);
  else
    SaveInvoice("invoice " + number, *document, output, stylesheet);
  return 0;
}

// The filters search and export share: words, dates, amounts, the check's state.
archive::Query QueryOf(const std::string& account, const CommandLine& line,
                       const std::vector<std::string>& words) {
  // An empty account leaves the query open to the documents of all accounts, which is how search
  // and export call this. The separate words of the command line are joined with single spaces
  // into one search text: acme and ltd become "acme ltd".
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
  // --valid also takes documents that passed with warnings. Documents not yet checked are in
  // neither list, so neither option finds them; leaving both out applies no validity filter.
  if (line.IsSet("valid")) query.validity = {invoice::Validity::Valid, invoice::Validity::Warning};
  if (line.IsSet("invalid")) query.validity = {invoice::Validity::Invalid};
  // The option stores the present moment, not a flag: the query compares deadlines with it, and
  // Search also tests it to decide whether to print the days left.
  if (line.IsSet("answer-due")) query.answerDueAt = archive::UtcNow();
  // Runs after --from and --to were stored. That is harmless because ScopeOf refuses --month
  // together with either of them, so a month's range cannot overwrite dates the user gave.
  ScopeOf(line, query);
  if (line.IsSet("limit")) {
    const std::string n = line.Value("limit");
    std::size_t value = 0;
    // The whole text must be consumed: "10x" stops at the x and is refused. A minus sign is no
    // part of an unsigned number for from_chars, so "-5" fails too, as does a value too large for
    // size_t. Zero parses but is refused on its own.
    const auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (n.empty() || error != std::errc() || end != n.data() + n.size() || value == 0)
      throw UsageError("--limit: '" + n + "' is not a whole number of invoices from 1");
    query.limit = value;
  }
  return query;
}

// Collects the complete output before writing any of it, so an archive error raised while
// searching leaves standard output empty rather than cut off halfway.
int Search(const std::string& location, const std::string& account, const CommandLine& line,
           const std::vector<std::string>& words) {
  const archive::Query query = QueryOf(account, line, words);
  const bool json = line.IsSet("json");
  // Read once, so that all rows count their remaining days from the same moment, even if midnight
  // passes during the loop.
  const std::string now = archive::UtcNow();
  std::string out;
  // The store here is a temporary of the loop's range expression, which before C++23 is destroyed
  // before the first pass. The result of Search must therefore own its rows and not depend on an
  // open store.
  for (const archive::Row& r : archive::OpenStore(location, archive::Access::ReadOnly)->Search(query)) {
    const std::optional<int> daysLeft = archive::AnswerDaysLeft(r, now);
    if (json) {
      // Writes one JSON object per line, with the keys in this order because ordered_json keeps
      // insertion order. The replace handler puts a substitute character where a name holds
      // invalid UTF-8; the default handler would throw and lose the whole listing. answerDaysLeft
      // is null when the invoice has been answered or has no deadline, and it appears with or
      // without --answer-due.
      out += nlohmann::ordered_json{{"taxpayer", r.taxpayer},
                                    {"direction", r.direction},
                                    {"number", r.number},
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
      // Six fixed columns come first: number, date, supplier, amount, currency, validity. With
      // --answer-due a row that has a deadline gets its days left next, so the taxpayer column is
      // the seventh or the eighth. Scripts that split on tabs depend on this order.
      out += base::text::EscapeControls(number, false) + "\t" + r.issueDate + "\t" +
             base::text::EscapeControls(supplier) + "\t" + r.payable + "\t" + r.currency + "\t" +
             (r.validity == invoice::Validity::Unchecked ? "-" : invoice::NameOf(r.validity));
      if (query.answerDueAt && daysLeft) out += "\tdays left: " + std::to_string(*daysLeft);
      // Whose record it is: an invoice between two clients is one of each.
      out += "\t" + (r.taxpayer.empty() ? std::string("unassigned") : r.taxpayer + " " + r.direction) + "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

// The terminal's width, from the terminal itself, else $COLUMNS, else 80.
std::size_t TerminalColumns() {
  // Every way out of this function gives at least 1, which ProgressBar::Show relies on when it
  // subtracts one from the unsigned result.
  winsize size{};
  // A terminal may answer the request and still report a width of 0, so success alone is not
  // enough to use the value.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  // atoi gives 0 for text that is not a number, so COLUMNS=abc falls through to 80 just like an
  // unset variable.
  if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0)
    return static_cast<std::size_t>(std::atoi(columns));
  return 80;
}

// A progress line on a terminal: count, rate and the time left; nothing when stdout is not one.
class ProgressBar {
 public:
  // Whether to draw is decided once, here, and the clock starts here too: the rate shown is the
  // average since construction, not the speed of the last few invoices.
  ProgressBar() : active_(isatty(STDOUT_FILENO)), start_(std::chrono::steady_clock::now()) {}
  ~ProgressBar() {
    // Show leaves the cursor on the bar's line. The newline ends that line so that whatever is
    // printed next starts on its own; if nothing was drawn, no stray blank line appears.
    if (active_ && drawn_) std::fputs("\n", stdout);
  }
  void Show(const archive::SyncProgress& p) {
    // Returning while nothing is listed also protects the division by p.listed further down.
    if (!active_ || p.listed == 0) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(p.done) / seconds : 0;
    char counts[64], left[32] = "";
    std::snprintf(counts, sizeof counts, "%zu/%zu", p.done, p.listed);
    // The estimate assumes the average rate holds: 50 of 200 done in 20 s is 2.5/s, so the
    // remaining 150 give "~60 s left". It stays empty before the first invoice is done and once
    // all are.
    if (rate > 0 && p.done < p.listed)
      std::snprintf(left, sizeof left, "  ~%.0f s left", static_cast<double>(p.listed - p.done) / rate);
    char speed[32];
    std::snprintf(speed, sizeof speed, " %.1f/s", rate);
    // The line fits the terminal, however narrow: the bar takes what the words leave, up to 30, and
    // the words go, least needed first, when even they do not fit.
    const std::size_t columns = TerminalColumns() - 1;  // the last column would wrap on some terminals
    // The 3 stands for the space and two brackets around the bar. With "50/200", " 2.5/s" and "
    // ~60 s left" on 80 columns, 79 are usable, 27 are taken, 52 remain and the bar gets its full
    // 30. On 21 columns 27 exceeds 20, so the time left goes; 15 are then taken and a bar of 5
    // fits exactly.
    std::string words = std::string(speed) + left;
    if (std::strlen(counts) + words.size() + 3 > columns) words = speed;
    if (std::strlen(counts) + words.size() + 3 > columns) words.clear();
    // The sizes are unsigned, so the comparison must come before the subtraction: a shortage would
    // otherwise wrap to a huge width instead of giving 0.
    const std::size_t room = columns > std::strlen(counts) + words.size() + 3
                                 ? columns - std::strlen(counts) - words.size() - 3
                                 : 0;
    const std::size_t width = std::min<std::size_t>(30, room);
    std::string line = counts;
    if (width >= 5) {
      // Integer division rounds down, so the bar fills completely only when all is done: 30 wide
      // at 50 of 200 gives 7 marks. done must not exceed listed, or width - filled would wrap.
      const std::size_t filled = width * p.done / p.listed;
      line += " [" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
    }
    line += words;
    if (line.size() > columns) line.resize(columns);
    // The carriage return goes back to the start of the line and the escape sequence clears what a
    // longer previous line left behind. There is no newline to push the text out, hence the flush.
    std::printf("\r%s\x1b[K", line.c_str());
    std::fflush(stdout);
    drawn_ = true;
  }

 private:
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
};

// account: the archive's name for the account (its user name, for the settings' own account).
int SyncArchive(const std::string& location, service::Service1Soap& proxy, const std::string& account,
                const std::string& user, const std::string& password,
                std::optional<service::LocalTimestamp> from, std::optional<service::LocalTimestamp> to,
                const std::string& signerCaFile, int connections, const archive::ConnectService& connect) {
  // Runs one account's sync from start to exit code: takes the account's hold, fetches, prints the
  // report, then leaves a note of the run and an audit row. Errors that end the sync early are
  // noted and thrown on; the callers print them.
  const auto store = archive::OpenStore(location);
  // One sync of an account at a time, whichever desk or timer started it: the other fetches nothing.
  if (!store->HoldAccount(account)) {
    std::printf("skipped: another sync of %s is under way (another desk or timer)\n",
                base::text::EscapeControls(account).c_str());
    // Skipping counts as success, so a timer does not report a failure, and SyncAll counts this
    // account among the synced ones and shows the line above as its result.
    return 0;
  }
  archive::SyncRequest request;
  request.account = account;
  request.user = user;
  request.password = password;
  // The end has to be settled before the start, because a missing start is counted back from it:
  // --to on 31 March without --from begins on 1 March, not 30 days before today.
  request.to = to ? *to : service::ReadLocalClock();
  request.from = from ? *from : request.to - 30;
  request.signerCaFile = signerCaFile;
  request.connections = connections;
  archive::SyncReport report;
  const Interruption interruption;
  // How it ended, for the board: kept whatever happens, never stopping the sync's own report.
  auto note = [&](bool ok, const std::string& result) {
    try {
      store->NoteSync({account, archive::UtcNow(), ok, result});
    } catch (const std::exception&) {
    }
  };
  try {
    // The bar lives inside the try block so that its destructor ends the drawn line before either
    // handler, the summary or an error message writes anything.
    ProgressBar bar;
    report = archive::Sync(
        *store, proxy, request, [&](const archive::SyncProgress& p) { bar.Show(p); }, &interruption.Flag(),
        connect);
  } catch (const base::Error& e) {
    // The failure is noted before it is thrown on, since the callers only print it. base::Error
    // has its own handler so that the note carries its Message() and not what().
    note(false, e.Message());
    throw;
  } catch (const std::exception& e) {
    note(false, e.what());
    throw;
  }
  // The same text serves as the printed report, the note of the run and the audit detail, so the
  // three agree.
  char summary[200];
  std::snprintf(summary, sizeof summary,
                "%zu listed: %zu added, %zu changed, %zu already archived, %zu failed", report.listed,
                report.added, report.changed, report.alreadyArchived, report.failures.size());
  // When SyncAll runs this in a child process it takes the first line of standard output as the
  // account's result, so nothing may be printed before this. The progress bar keeps to that, as it
  // draws nothing into a pipe.
  std::printf("%s%s\n", summary, report.cancelled ? " (stopped by the user; the rest not fetched)" : "");
  std::fflush(stdout);
  for (const auto& f : report.failures) PrintError("invoice " + f.number + ": " + f.message);
  if (!report.stopped.empty()) PrintError("The sync stopped: " + report.stopped);
  note(report.Complete(), report.stopped.empty() ? summary : report.stopped);
  try {
    // Found by the account's name. It stays empty when the archive has no account of that name, as
    // can happen with the account from the settings, and the audit row is then written without a
    // taxpayer.
    std::string taxpayer;
    for (const archive::Account& a : store->Accounts())
      if (a.name == account) taxpayer = a.taxpayer;
    // Counts the documents that altered the archive, not all that were listed. A failure to write
    // the row is reported but does not change the exit code, because the invoices are already
    // stored.
    store->Audit(Entry("sync", taxpayer, static_cast<std::int64_t>(report.added + report.changed), "",
                       account + ": " + summary));
  } catch (const std::exception& e) {
    PrintError(std::string("The audit trail could not be written: ") + e.what());
  }
  // Tested before completeness, so that a run the user stopped is reported as interrupted and not
  // as failed.
  if (report.cancelled) return kInterrupted;
  return report.Complete() ? 0 : kFailed;
}

// The account an archive command reads by the service's number (archived): --user, else the
// settings'. Lists and exports show every account's documents.
std::string AccountOf(const service::Settings& settings) { return settings.user; }

archive::ConnectService Connector(bool wsdlMode, const std::string& address) {
  // Both values are captured by copy because the returned function is called after this one's
  // parameters are gone. Each call acquires a proxy with a component of its own, so callers do not
  // share one.
  return [wsdlMode, address] {
    return service::AcquireService1Soap(wsdlMode, address, service::CreateProxyComponent());
  };
}

// One account of the archive's: its settings over the rest, its password from its file, else
// FATURA_PASSWORD, else the keyring.
int SyncAccount(const CommandLine& line) {
  service::Settings settings = SettingsOf(line);
  const std::string location = ArchiveLocationOf(settings);
  const std::string& name = line.Value("account");
  std::optional<archive::Account> account;
  OnArchive([&] {
    for (archive::Account& a : archive::OpenStore(location)->Accounts())
      if (a.name == name) account = std::move(a);
    return 0;
  });
  if (!account) throw UsageError("--account: there is no account named '" + name + "' in the archive");
  // The account's connection details replace those of the settings, even with empty values, while
  // the rest, such as the limits, the signer CA file and the number of connections, stays as
  // configured. This must happen before the checks below and before InitializeModule, which both
  // read these fields.
  settings.host = account->host;
  settings.ns = account->ns;
  settings.serviceUrl = account->serviceUrl;
  settings.wsdlLocation = account->wsdl;
  settings.user = account->user;
  std::optional<service::LocalTimestamp> from, to;
  if (line.IsSet("from")) from = ParseDateTimeOption(line.Value("from"), "--from");
  if (line.IsSet("to")) to = ParseDateTimeOption(line.Value("to"), "--to", true);
  std::string password, why = "it is not in the keyring";
  // The first three calls are made for the exceptions they may throw; their results are dropped.
  // An exception anywhere in this block leaves the password empty and its text in why, so a bad
  // setting is recorded and reported by the same branch as a missing password, before any
  // connection is tried.
  try {
    (void)settings.ServiceNamespace();
    (void)(line.IsSet("wsdl-mode") ? settings.DefaultWsdlLocation() : settings.DefaultServiceUrl());
    (void)settings.Limits();
    // An account with a password file uses that file alone: if it cannot be read, the environment
    // and the keyring are not tried in its place. An environment variable that is set but empty
    // counts as unset.
    if (!account->passwordFile.empty())
      password = ReadPasswordFile(account->passwordFile);
    else if (const char* env = std::getenv(service::kPasswordEnv); env && *env)
      password = env;
    else if (const auto kept = KeyringPassword(name, &why))
      password = *kept;
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (password.empty()) {
    const std::string message = "account " + name + ": no password (" + why + ")";
    // Leaves the same kind of note a failed sync does, so this failure shows among the runs and
    // SyncAll knows next time that it is not new. The result of OnArchive does not matter here,
    // since the command fails either way.
    OnArchive([&] {
      archive::OpenStore(location)->NoteSync({name, archive::UtcNow(), false, message});
      return 0;
    });
    PrintError(message);
    return kFailed;
  }
  try {
    service::InitializeModule(settings);
    const bool wsdlMode = line.IsSet("wsdl-mode");
    const auto proxy = service::AcquireService1Soap(wsdlMode, "", service::CreateProxyComponent());
    return SyncArchive(location, *proxy, name, account->user, password, from, to, settings.signerCaFile,
                       settings.SyncConnections(), Connector(wsdlMode, ""));
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}

// A sync of each account, a few at once, each in a process of its own (each account its own service,
// namespace and limits; one that fails or hangs up takes no other with it).
inline constexpr std::size_t kAccountsAtOnce = 4;

// One account's sync process. out and err are this side's read ends of its pipes, and -1 once
// closed. pid is -1 while no process exists. status is the raw value from waitpid, or -1 for a
// process that could not be started, so 0 means success and nothing else does.
struct Child {
  std::string name, taxpayer;
  pid_t pid = -1;
  int out = -1, err = -1;
  std::string stdoutText, stderrText;
  int status = 0;
};

// Starts the child and returns at once. A process that cannot be started is reported through the
// child, with pid -1 and a text, so the other accounts go on; only a failure to make the pipes
// throws.
void Spawn(Child& child, const std::vector<std::string>& args, const std::string& location) {
  int out[2], err[2];
  // Close-on-exec keeps one child from inheriting the pipes of another. A sibling holding a copy
  // of a write end would delay end of file here until it had exited as well.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw FileError("sync --all", std::string("cannot start a sync: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty for the child, so several syncs at once cannot compete for the
  // terminal or wait for an answer typed there.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates made as descriptors 1 and 2 do not carry the close-on-exec flag, so they
  // survive into the new program while the original pipe ends are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // posix_spawn wants pointers to non-const characters though it does not change them. They point
  // into args, which must stay alive and unchanged until the call returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The children find their own passwords: none is handed down. The archive goes by the
  // environment, never on a command line others can read (a server's URL may hold a password).
  std::vector<std::string> env;
  // Compares the whole variable name, including the equals sign after it: for the name FOO,
  // "FOO=1" matches and "FOOBAR=1" does not.
  auto named = [](const char* entry, const char* name) {
    return std::strncmp(entry, name, std::strlen(name)) == 0 && entry[std::strlen(name)] == '=';
  };
  for (char** e = environ; *e; ++e)
    if (!named(*e, service::kPasswordEnv) && !named(*e, service::kArchiveSetting.env)) env.emplace_back(*e);
  // Added after the inherited setting was filtered out, so the child finds one value for the
  // archive and it is the location this process resolved.
  env.push_back(std::string(service::kArchiveSetting.env) + "=" + location);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  // Pointers are taken only once env is complete; adding another string afterwards could move the
  // strings and leave these pointers dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Runs this same program again through its Linux /proc entry, whatever name or path it was
  // started by. posix_spawn returns the error number itself and does not report it through errno.
  const int failed = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // Only the read ends are kept. The parent's copies of the write ends had to be closed, since end
  // of file arrives only when no process holds one open.
  child.out = out[0];
  child.err = err[0];
  if (failed != 0) {
    child.pid = -1;
    child.stderrText = std::string("cannot start its sync: ") + std::strerror(failed);
  }
}

// Reads every running child's output until it ends, starting the next as one does; done is told of
// each that ended. Once the person asks to stop, each running sync is told to, and no other starts.
void RunChildren(std::vector<Child>& children, const std::string& location,
                 const std::function<std::vector<std::string>(const Child&)>& args,
                 const std::function<void(Child&)>& done, const Interruption& interruption) {
  // Raised once the stop has been passed on, so that each running child is signalled a single time
  // and not on every round of the loop.
  bool forwarded = false;
  std::size_t next = 0, running = 0;
  // Holds pointers into children, so that vector must not grow or shrink while this function runs.
  std::vector<Child*> live;
  while (next < children.size() || running > 0) {
    while (running < kAccountsAtOnce && next < children.size()) {
      Child& c = children[next++];
      Spawn(c, args(c), location);
      if (c.pid < 0) {
        // Any value but 0 reads as failure in the callback. The child never enters live and does
        // not count as running, so its two pipe ends are closed here, and the inner loop goes
        // straight on to the next account.
        c.status = -1;
        ::close(c.out);
        ::close(c.err);
        done(c);
        continue;
      }
      live.push_back(&c);
      ++running;
    }
    // Reached when the last accounts could not be started: none is left to start or to wait for,
    // and the outer condition then ends the loop.
    if (running == 0) continue;
    std::vector<pollfd> fds;
    // Runs parallel to fds: entry i tells which child and which stream the descriptor at i belongs
    // to, so both lists must be extended together.
    std::vector<std::pair<Child*, bool>> whose;  // the child, and whether it is its stderr
    for (Child* c : live) {
      if (c->out >= 0) fds.push_back({c->out, POLLIN, 0}), whose.emplace_back(c, false);
      if (c->err >= 0) fds.push_back({c->err, POLLIN, 0}), whose.emplace_back(c, true);
    }
    // The timeout brings the loop round five times a second even when no child writes, so a
    // request to stop is noticed without output. A signal interrupting the wait is no error, as
    // the next step looks at the flag.
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
      throw FileError("sync --all", std::strerror(errno));
    // Stopped (Ctrl-C, or a window's İptal): each running sync is asked to stop after the invoice in
    // flight, and no other starts.
    if (interruption.Asked() && !forwarded) {
      forwarded = true;
      // Moving next to the end means the accounts not yet started never run, and done is not
      // called for them, so the caller's synced and failed counts may add up to less than the
      // number of children.
      next = children.size();
      // The children in live have not been waited for yet, so even one that has already exited
      // still holds its process number and the signal cannot reach an unrelated process.
      for (Child* c : live) ::kill(c->pid, SIGINT);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up is handled by reading as well, because output written just before the child
      // ended may still be in the pipe. Only a read that returns nothing closes the descriptor.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto [c, isErr] = whose[i];
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      std::string& text = isErr ? c->stderrText : c->stdoutText;
      // Text beyond about 1 MB is read and dropped rather than left in the pipe: a full pipe would
      // block the child in its write and its sync would not finish. The size is tested before
      // appending, so the text may pass the limit by less than one buffer.
      if (n > 0 && text.size() < (1 << 20)) text.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) {
        ::close(fds[i].fd);
        (isErr ? c->err : c->out) = -1;
      }
    }
    for (auto it = live.begin(); it != live.end();) {
      Child* c = *it;
      // A child is waited for only after both its streams have ended, so its text is complete when
      // done sees it.
      if (c->out >= 0 || c->err >= 0) {
        ++it;
        continue;
      }
      while (::waitpid(c->pid, &c->status, 0) < 0 && errno == EINTR) {
      }
      done(*c);
      // erase returns the entry after the removed one, so the iterator is not advanced here. The
      // place this frees is filled at the top of the outer loop.
      it = live.erase(it);
      --running;
    }
  }
}

// Runs the accounts in child processes first, then the channels in this process, and gathers the
// failures of both by taxpayer so that the notices go out once, at the end.
int SyncAll(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  const std::string location = ArchiveLocationOf(settings);
  std::vector<Child> children;
  OnArchive([&] {
    for (const archive::Account& a : archive::OpenStore(location)->Accounts()) {
      Child& c = children.emplace_back();
      c.name = a.name;
      c.taxpayer = a.taxpayer;
    }
    return 0;
  });
  // The accounts whose last sync failed: a failure again is not told again.
  std::set<std::string> failedBefore;
  // Has to be read before the children start, because each of them writes a new note over its
  // account's last result.
  OnArchive([&] {
    for (const archive::SyncNote& n : archive::OpenStore(location, archive::Access::ReadOnly)->SyncNotes())
      if (!n.ok) failedBefore.insert(n.account);
    return 0;
  });
  const Interruption interruption;
  RunNotices notices(line, location);
  std::map<std::string, std::vector<std::string>> failures;
  std::size_t failed = 0, synced = 0;
  RunChildren(
      children, location,
      [&](const Child& c) {
        // The child takes the --account path of SyncCommand. The first argument is only the name
        // it sees itself under, since Spawn chooses the program. Dates are passed as the user
        // typed them and parsed again there.
        std::vector<std::string> args{"fatura-cli", "sync", "--account", c.name};
        for (const char* option : {"from", "to"})
          if (line.IsSet(option)) args.insert(args.end(), {std::string("--") + option, line.Value(option)});
        if (line.IsSet("wsdl-mode")) args.emplace_back("--wsdl-mode");
        return args;
      },
      [&](Child& c) {
        // The status is the raw one from waitpid: it is 0 only for a normal exit with code 0, so
        // other exit codes, a signal and a failed start all count as failed.
        const bool ok = c.status == 0;
        (ok ? synced : failed) += 1;
        // Its report's line; a sync that could not start or list says why instead.
        std::string why = c.stderrText;
        while (!why.empty() && why.back() == '\n') why.pop_back();
        if (why.empty() && WIFSIGNALED(c.status))
          why = "its sync ended by signal " + std::to_string(WTERMSIG(c.status));
        // The result is the first line of standard output, or without one the last line of the
        // error text: "a\nb" gives "b". For a single line rfind finds nothing, and npos + 1 is 0,
        // so the whole line is taken.
        std::string result = c.stdoutText.substr(0, c.stdoutText.find('\n'));
        if (result.empty()) result = why.substr(why.rfind('\n') + 1);
        if (result.empty()) result = "no report";
        std::printf("%s (%s): %s%s\n", base::text::EscapeControls(c.name).c_str(), c.taxpayer.c_str(),
                    ok ? "" : "failed: ", base::text::EscapeControls(result).c_str());
        std::fflush(stdout);
        if (!ok && !why.empty()) PrintError(c.name + ": " + why);
        // Every failure is printed above, but only one that follows a success or a first run is
        // put up for the notices; otherwise a timer would repeat the same message on each run.
        if (!ok && !failedBefore.count(c.name))
          failures[c.taxpayer].push_back("account " + c.name + ": " + result);
      },
      interruption);
  if (!children.empty())
    std::printf("%zu accounts: %zu synced, %zu failed\n", children.size(), synced, failed);
  // A stopped run ends here: the mailboxes and folders are not collected, and the failures
  // gathered so far are not sent as notices.
  if (interruption.Asked()) return kInterrupted;
  // Then every mailbox and folder, after the accounts, in this process.
  CollectRun run;
  // OnArchive passes on only an exit code, so the outcome itself is carried out through run, which
  // is declared outside the callback.
  const int collected = OnArchive([&] {
    run = CollectChannels(location, settings, std::nullopt);
    return 0;
  });
  if (children.empty() && run.channels == 0)
    throw UsageError("sync --all: the archive has no accounts, mailboxes or folders (see account add)");
  if (collected != 0) return collected;
  for (auto& [taxpayer, lines] : run.failures)
    failures[taxpayer].insert(failures[taxpayer].end(), lines.begin(), lines.end());
  notices.Send(failures);
  // Failed accounts and failed channels weigh the same: one of either makes the whole command
  // fail, though the others have been stored.
  return failed + run.failed == 0 ? 0 : kFailed;
}

int SyncCommand(const CommandLine& line) {
  if (line.IsSet("all") && line.IsSet("account")) throw UsageError("--all and --account exclude each other");
  if (line.IsSet("all")) return SyncAll(line);
  if (line.IsSet("account")) return SyncAccount(line);
  ServiceAccount a = OpenServiceAccount(line);
  try {
    ConnectProxy(a, line);
    const int connections = a.settings.SyncConnections();
    // For the account from the settings, the user name serves both as the archive's name for the
    // account and as the login. An account chosen with --account passes two separate values here.
    return SyncArchive(ArchiveLocationOf(a.settings), *a.proxy, a.user, a.user, a.password, a.from, a.to,
                       a.settings.signerCaFile, connections, Connector(line.IsSet("wsdl-mode"), ""));
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}

int SearchCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  return OnArchive([&] {
    // The first positional argument is the command's own name, so the search words start at the
    // second. The empty account makes the search cover all accounts.
    return Search(ArchiveLocationOf(settings), "", line,
                  std::vector<std::string>(line.positional.begin() + 1, line.positional.end()));
  });
}

int ArchivedCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  return OnArchive([&] {
    archive::Query scope;
    ScopeOf(line, scope);
    return Archived(ArchiveLocationOf(settings), AccountOf(settings), line.positional[1],
                    line.ValueOr("output"), StylesheetOf(line), scope);
  });
}

int ExportCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  const std::string output = line.ValueOr("output");
  if (output.empty()) throw UsageError("export needs -o FILE.xlsx, -o FILE.csv or -o FOLDER/");
  // An existing folder: a file per taxpayer in it.
  std::error_code error;
  // The overload with an error code gives false for a path that does not exist instead of
  // throwing, which is the normal case for a file about to be written.
  const bool perTaxpayer = std::filesystem::is_directory(output, error);
  // A trailing slash says that a folder was meant. Refusing it when there is none keeps the path
  // from being treated as the name of a file.
  if (!perTaxpayer && !output.empty() && output.back() == '/')
    throw UsageError("-o " + output + ": no such folder");
  archive::ExportOptions options;
  try {
    // In a folder there is no output name to take the format from. A dialect then implies CSV, so
    // a made-up .csv name is passed along with it, and without a dialect the files are xlsx. An
    // unsuitable choice becomes a usage error before the archive is opened.
    options.format =
        perTaxpayer ? (line.IsSet("csv-dialect") ? archive::ExportFormatOf("x.csv", line.Value("csv-dialect"))
                                                 : archive::ExportFormat::Xlsx)
                    : archive::ExportFormatOf(output, line.ValueOr("csv-dialect"));
  } catch (const archive::ArchiveError& e) {
    throw UsageError(e.Message());
  }
  options.lines = line.IsSet("lines");
  archive::Query query =
      QueryOf("", line, std::vector<std::string>(line.positional.begin() + 1, line.positional.end()));
  query.order = archive::Query::Order::IssueDate;  // the month in order, as it is entered
  query.descending = false;
  return OnArchive([&] {
    const auto store = archive::OpenStore(ArchiveLocationOf(settings), archive::Access::ReadOnly);
    const Interruption interruption;
    // Called back during the export; returning false asks it to stop. The count it is given is not
    // needed here.
    auto going = [&](std::size_t) { return !interruption.Asked(); };
    if (perTaxpayer) {
      const auto written = archive::ExportEachTaxpayer(*store, query, output, options, going);
      for (const auto& e : written) {
        // Files listed before the stopped one were completed, and have been printed and recorded
        // by the time this returns.
        if (e.result.cancelled) {
          std::printf("Stopped by the user: %s not written\n", base::text::EscapeControls(e.path).c_str());
          return kInterrupted;
        }
        std::printf("%zu invoices, %zu rows: %s\n", e.result.invoices, e.result.rows,
                    base::text::EscapeControls(e.path).c_str());
        // One audit row per file, each with the hash of the file as it now lies on disk, so that a
        // copy handed on can be matched to its row later.
        Record(ArchiveLocationOf(settings),
               Entry("export", e.taxpayer, static_cast<std::int64_t>(e.result.invoices),
                     archive::Sha256OfFile(e.path), e.path));
      }
      if (written.empty()) std::printf("No invoices found: nothing written\n");
      return 0;
    }
    const archive::ExportResult result = archive::Export(*store, query, output, options, going);
    if (result.cancelled) {
      std::printf("Stopped by the user: %s not written\n", base::text::EscapeControls(output).c_str());
      return kInterrupted;
    }
    std::printf("%zu invoices, %zu rows: %s\n", result.invoices, result.rows,
                base::text::EscapeControls(output).c_str());
    // An export without a taxpayer filter and one of the unassigned documents both leave the
    // taxpayer empty in the audit row.
    Record(ArchiveLocationOf(settings),
           Entry("export", query.taxpayer.value_or(""), static_cast<std::int64_t>(result.invoices),
                 archive::Sha256OfFile(output), output));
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
    // Redraws on every hundredth document and only on a terminal, so that output sent to a file or
    // pipe holds no control sequences.
    options.progress = [&](std::size_t seen) {
      if (terminal && seen % 100 == 0) {
        std::printf("\r%zu documents read\x1b[K", seen);
        std::fflush(stdout);
      }
    };
    const Interruption interruption;
    options.stop = &interruption.Flag();
    const archive::ImportReport report = archive::Import(*store, paths, options);
    // Wipes the counter before the report is printed, as the counter's line has no newline of its
    // own.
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
    // Standard output is flushed before the refusals go to standard error, so the summary comes
    // first when both end up in the same place.
    std::fflush(stdout);
    // Written through the store that is already open for writing, and also for a run that was
    // stopped. Unlike in Record, a failure here is not caught on the spot but goes to OnArchive.
    // Only documents added or changed are counted; the total read is in the detail.
    store->Audit(Entry(
        "import", "", static_cast<std::int64_t>(report.added + report.changed), "",
        std::to_string(report.Documents()) + " documents from " + std::to_string(paths.size()) + " paths"));
    for (const auto& n : report.refused)
      PrintError(base::text::EscapeControls(n.name) + ": refused: " + base::text::EscapeControls(n.reason));
    // As with sync, a stop by the user decides the exit code even when some documents were
    // refused.
    if (report.stopped) return kInterrupted;
    return report.refused.empty() ? 0 : kFailed;
  });
}

int ArchiveInfoCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  archive::Query scope;
  ScopeOf(line, scope);
  return OnArchive([&] { return ArchiveInfo(ArchiveLocationOf(settings), scope); });
}

int AuditCommand(const CommandLine& line) {
  const service::Settings settings = SettingsOf(line);
  archive::Query scope;
  ScopeOf(line, scope);
  // Set after ScopeOf, which has already refused these options together with --month, so a month's
  // dates cannot be overwritten here.
  if (line.IsSet("from")) scope.fromDate = DateOption(line.Value("from"), "--from");
  if (line.IsSet("to")) scope.toDate = DateOption(line.Value("to"), "--to");
  return OnArchive([&] {
    std::string out;
    for (const archive::AuditEntry& e :
         archive::OpenStore(ArchiveLocationOf(settings), archive::Access::ReadOnly)->AuditTrail(scope)) {
      // As JSON, an empty field stays an empty string. As text, the taxpayer and the hash become
      // "-", so that the seven columns stay visible and aligned.
      if (line.IsSet("json"))
        out += nlohmann::ordered_json{{"at", e.at},
                                      {"who", e.who},
                                      {"action", e.action},
                                      {"taxpayer", e.taxpayer},
                                      {"documents", e.documents},
                                      {"sha256", e.sha256},
                                      {"detail", e.detail}}
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
               "\n";
      else
        out += e.at + "\t" + base::text::EscapeControls(e.who) + "\t" + e.action + "\t" +
               (e.taxpayer.empty() ? "-" : e.taxpayer) + "\t" + std::to_string(e.documents) + "\t" +
               (e.sha256.empty() ? "-" : e.sha256) + "\t" + base::text::EscapeControls(e.detail) + "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  });
}

// One row per command: its name, the kind of argument it takes, its help text with the layout
// already in it, and the function that runs it. A new archive command needs a row here to be
// found.
constexpr Command kArchiveCommands[] = {
    {"sync", Argument::None,
     "  sync [--from T] [--to T] [--account NAME | --all]  the range's invoices into the archive\n"
     "                        (default: the last 30 days); --all: every account of the archive,\n"
     "                        a few at once, a line each and a summary\n",
     &SyncCommand},
    {"search", Argument::Text,
     "  search [TEXT] [--from T] [--to T] [--month YYYY-MM] [--min AMOUNT] [--max AMOUNT]\n"
     "         [--valid|--invalid] [--answer-due] [--taxpayer VKN|--unassigned] [--direction in|out]\n"
     "         [--duplicates] [--limit N] [--json]  archived documents: number, date, supplier,\n"
     "                        total, currency, validity (valid, warning, invalid), taxpayer and\n"
     "                        direction; --answer-due: TICARIFATURA invoices still to be answered,\n"
     "                        and the days left\n",
     &SearchCommand},
    {"archived", Argument::Number,
     "  archived NUMBER|ETTN [-o OUT]  an archived document's text, without the network\n", &ArchivedCommand},
    {"import", Argument::Files,
     "  import PATH...        XML documents, ZIPs of them and folders into the archive\n"
     "                        (e-Fatura, e-Arşiv, credit notes, e-İrsaliye, answers)\n",
     &ImportCommand},
    {"export", Argument::Text,
     "  export [TEXT] [search's filters] [--lines] [--csv-dialect D] -o FILE.xlsx|FILE.csv|FOLDER/\n"
     "                        the invoices search finds, for the accountant: a row each (or\n"
     "                        a row per line), VAT per rate, withholding, lira amounts; into a\n"
     "                        FOLDER, a file per taxpayer (VKN-YYYY-MM-liste.xlsx)\n",
     &ExportCommand},
    {"audit", Argument::None,
     "  audit [--taxpayer VKN] [--from T] [--to T] [--json]  the audit trail: who synced, imported,\n"
     "                        exported or changed what, when, and the SHA-256 of what was written\n",
     &AuditCommand},
    {"archive-info", Argument::None,
     "  archive-info [--taxpayer VKN] [--direction in|out] [--month YYYY-MM]  the archive's\n"
     "                        location, engine, schema version and counts\n",
     &ArchiveInfoCommand},
};

}  // namespace

// The span refers to a constant array that exists for the whole run of the program, so callers may
// keep it.
std::span<const Command> ArchiveCommands() { return kArchiveCommands; }

void RecordAudit(const std::string& location, const char* action, const std::string& taxpayer,
                 std::int64_t documents, const std::string& writtenPath, const std::string& detail) {
  // The hash is taken only when a file was written. The detail joins what is there: a path a.xlsx
  // with the detail x gives "a.xlsx x", and if one of the two is empty the other stands alone.
  Record(location,
         Entry(action, taxpayer, documents, writtenPath.empty() ? "" : archive::Sha256OfFile(writtenPath),
               detail.empty()        ? writtenPath
               : writtenPath.empty() ? detail
                                     : writtenPath + " " + detail));
}

std::string TaxNumberOption(const std::string& text, const char* option) {
  // Checks length and ASCII digits only, not the check digits, so a mistyped number of the right
  // length passes. The number remains text, which keeps any leading zeros.
  if ((text.size() != 10 && text.size() != 11) ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw UsageError(std::string(option) + ": '" + text + "' is not a VKN (10 digits) or a TCKN (11 digits)");
  return text;
}

// The common frame of the archive commands: the two error types below become a printed message and
// kFailed, and other exceptions pass on to the caller. Callers that need more than an exit code
// write it to a captured variable and return 0.
int OnArchive(const std::function<int()>& run) {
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

std::string ArchiveLocationOf(const service::Settings& settings) {
  // The result may contain a password, given in the URL or added from the keyring, so messages
  // must show it through RedactLocation, as Archived does.
  std::string location = settings.archive.empty() ? archive::DefaultLocation() : settings.archive;
  // A server archive's password kept in the keyring by the window, when neither the URL nor libpq's
  // own ways (PGPASSWORD, the password file, a client certificate) give one.
  if (!archive::IsPostgresLocation(location) || !archive::SplitLocationPassword(location).password.empty() ||
      std::getenv("PGPASSWORD") || std::getenv("PGPASSFILE") || location.find("sslcert") != std::string::npos)
    return location;
  // libpq looks in these places under the home directory by itself. When one exists the URL is
  // returned unchanged, because a password written into it would take precedence over the password
  // file.
  if (const char* home = std::getenv("HOME");
      home && (std::filesystem::exists(std::string(home) + "/.pgpass") ||
               std::filesystem::exists(std::string(home) + "/.postgresql/postgresql.crt")))
    return location;
  const std::optional<std::string> kept = KeyringPassword(archive::LocationKeyringKey(location));
  return kept ? archive::WithLocationPassword(location, *kept) : location;
}

}  // namespace cli
