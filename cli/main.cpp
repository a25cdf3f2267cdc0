// fatura-cli: the connect command and the two operations from a terminal, and an invoice file read,
// rendered and checked.
//
//   fatura-cli [options] connect              the last 30 days' list, then invoice 446338's text
//   fatura-cli [options] list [--from T] [--to T]
//   fatura-cli [options] get NUMBER [-o OUT]
//   fatura-cli show FILE [--json]  |  render FILE -o OUT  |  verify FILE
//
// The result text goes to stdout byte for byte; a failure's message to stderr with exit status 1;
// usage and configuration errors exit 2.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "archive/store.h"
#include "archive/sync.h"
#include "invoice/errors.h"
#include "invoice/render.h"
#include "invoice/signature.h"
#include "invoice/summary.h"
#include "invoice/ubl.h"
#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/errors.h"
#include "soap/text.h"

#include <nlohmann/json.hpp>

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::size_t kMaxPasswordFileBytes = 4096;
constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// A mistake in the command line or the settings: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be read or written, or an invoice that cannot be shown: exit status 1.
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& path, const std::string& message)
      : std::runtime_error(path + ": " + message) {}
};

// A local date-time, or a date: its first millisecond, or with endOfDay its last.
service::LocalTimestamp ParseDateTimeOption(const std::string& text, const char* option,
                                            bool endOfDay = false) {
  const bool dateOnly = text.size() == 10;
  const auto fields =
      service::ParseLocalDateTime(dateOnly ? text + (endOfDay ? "T23:59:59.999" : "T00:00:00") : text);
  if (!fields)
    throw UsageError(std::string(option) + ": '" + text +
                     "' is not a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]");
  return service::EncodeLocalTimestamp(*fields);
}

// The first line of a small regular file. A file others may read works, with a warning, as ssh
// warns of an unprotected key.
std::string ReadPasswordFile(const std::string& path) {
  const std::string what = "--password-file: " + path;
  // Non-blocking, so that a FIFO with no writer is refused instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw UsageError("--password-file: cannot read " + path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw UsageError(what + " is not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxPasswordFileBytes))
    throw UsageError(what + " is too large to hold a password");
  std::string bytes(kMaxPasswordFileBytes + 1, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
    if (n < 0) throw UsageError("--password-file: cannot read " + path);
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPasswordFileBytes) throw UsageError(what + " is too large to hold a password");
  bytes.resize(got);
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw UsageError(what + " holds no password on its first line");
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    std::fprintf(stderr, "fatura-cli: warning: %s can be read by other users; chmod 600 it\n", path.c_str());
  return line;
}

// Terminal echo off for as long as it lives, restored however the prompt ends: a normal return, an
// exception, or a signal such as Ctrl-C (restored, then the signal's usual action).
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    active_ = true;
    struct sigaction restore {};
    restore.sa_handler = &EchoOff::OnSignal;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &restore, &previous_[i]);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    for (int i = 0; i < kSignals; ++i) sigaction(kSignalList[i], &previous_[i], nullptr);
    active_ = false;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr int kSignals = 4;
  static constexpr int kSignalList[kSignals] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  static void OnSignal(int sig) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);  // async-signal-safe
    signal(sig, SIG_DFL);
    raise(sig);
  }

  static inline termios saved_{};
  static inline bool active_ = false;
  struct sigaction previous_[kSignals] {};
};

// Asks on the terminal with echo off.
std::string PromptPassword(const std::string& user) {
  if (!isatty(STDIN_FILENO))
    throw UsageError(
        "No password: give --password-file or set FATURA_PASSWORD (standard input is not a terminal)");
  std::cerr << "Password for " << user << ": " << std::flush;
  std::string line;
  {
    EchoOff echoOff;
    std::getline(std::cin, line);
  }
  std::cerr << "\n";
  return line;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Messages may quote what a server sent: its control characters never reach the terminal as such.
void PrintError(const std::string& message) {
  std::fputs((soap::text::EscapeControls(message) + "\n").c_str(), stderr);
}

// A regular file of at most kMaxDocumentBytes, read whole.
std::string ReadDocumentFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileError(path, std::string("cannot read: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw FileError(path, "not a regular file");
  if (static_cast<std::size_t>(st.st_size) > kMaxDocumentBytes)
    throw FileError(path, "larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(path, std::string("cannot read: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxDocumentBytes)
    throw FileError(path, "larger than " + std::to_string(kMaxDocumentBytes >> 20) + " MiB");
  bytes.resize(got);
  return bytes;
}

// Written to a temporary file beside it, then renamed over it: a failure never leaves half a file.
void WriteAtomically(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw FileError(path, std::string("cannot write: ") + std::strerror(errno));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  const int error = errno;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reported = ok ? errno : error;
    ::unlink(temporary.c_str());
    throw FileError(path, std::string("cannot write: ") + std::strerror(reported));
  }
}

enum class OutputKind { Xml, Html };

OutputKind OutputKindOf(const std::string& path) {
  auto endsWith = [&](const char* suffix) {
    const std::string s(suffix);
    return path.size() > s.size() &&
           soap::text::EqualsIgnoringAsciiCase(path.substr(path.size() - s.size()), s);
  };
  if (endsWith(".xml")) return OutputKind::Xml;
  if (endsWith(".html") || endsWith(".htm")) return OutputKind::Html;
  throw UsageError("-o " + path + ": the name must end in .xml (the invoice as it is) or .html (rendered)");
}

invoice::StylesheetChoice ParseStylesheetOption(const std::string& value) {
  if (value == "own") return invoice::StylesheetChoice::Own;
  if (value == "default") return invoice::StylesheetChoice::Default;
  throw UsageError("--stylesheet: '" + value + "' is neither own nor default");
}

// The invoice the bytes hold; bytes that are not one are an error naming where they came from.
invoice::InvoiceDocument ReadInvoiceOf(const std::string& name, const std::string& bytes) {
  try {
    return invoice::ReadInvoice(invoice::ParseInvoice(bytes));
  } catch (const invoice::DocumentError& e) {
    throw FileError(name, e.Message());
  }
}

// The page for an invoice. The invoice's own stylesheet failing is a failure here, so that a script
// never takes the fallback page for the sender's; --stylesheet default asks for ours outright.
std::string RenderInvoice(const std::string& name, const std::string& bytes,
                          invoice::StylesheetChoice choice) {
  (void)ReadInvoiceOf(name, bytes);
  try {
    const invoice::Rendering page = invoice::Render(bytes, choice);
    if (!page.problem.empty())
      throw FileError(name,
                      page.problem + " (--stylesheet default shows the invoice with the program's own)");
    return page.html;
  } catch (const invoice::DocumentError& e) {
    throw FileError(name, e.Message());
  }
}

void SaveInvoice(const std::string& name, const std::string& bytes, const std::string& out,
                 invoice::StylesheetChoice choice) {
  if (OutputKindOf(out) == OutputKind::Xml) {
    (void)ReadInvoiceOf(name, bytes);
    WriteAtomically(out, bytes);
  } else {
    WriteAtomically(out, RenderInvoice(name, bytes, choice));
  }
}

int Show(const std::string& path, bool json) {
  const auto inv = ReadInvoiceOf(path, ReadDocumentFile(path));
  const std::string text = json ? invoice::SummaryJson(inv) : invoice::SummaryText(inv);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int Verify(const std::string& path, const std::string& signerCaFile) {
  const std::string bytes = ReadDocumentFile(path);
  invoice::SignatureCheck check;
  try {
    check = invoice::CheckSignature(invoice::ParseInvoice(bytes), signerCaFile);
  } catch (const invoice::DocumentError& e) {
    throw FileError(path, e.Message());
  }
  // The subject and the messages come from the document: no control character reaches the terminal.
  std::string out;
  auto line = [&](const char* label, const std::string& value) {
    if (!value.empty()) out += std::string(label) + ": " + soap::text::EscapeControls(value) + "\n";
  };
  line("Signature", invoice::StateName(check.state));
  line("Detail", check.detail);
  line("Signer", check.signerSubject);
  line("Serial number", check.signerSerial);
  line("Signing time", check.signingTime.empty() && check.state == invoice::SignatureState::Intact
                           ? "none among the signed properties"
                           : check.signingTime);
  if (check.state != invoice::SignatureState::Unsigned && !check.signerSubject.empty()) {
    line("Certificate valid at signing time", !check.validAtSigningTime   ? "unknown"
                                              : *check.validAtSigningTime ? "yes"
                                                                          : "no");
    line("Trust", std::string(invoice::TrustName(check.trust)) +
                      (check.trustDetail.empty() ? "" : " (" + check.trustDetail + ")"));
  }
  const invoice::Verdict verdict = invoice::VerdictOf(check);
  if (verdict == invoice::Verdict::Untrusted)
    line("Verdict", "not to be relied on: " + invoice::UntrustedReason(check));
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return verdict == invoice::Verdict::Intact ? 0 : kFailed;
}

// The help after its usage line, which names the program as it was started.
constexpr const char* kHelp =
    "Calls the electronic-invoice service.\n"
    "\n"
    "Commands:\n"
    "  connect               the last 30 days' invoice list, then invoice 446338; prints its text\n"
    "  list [--from T] [--to T]  the invoice list of a range (default: the last 30 days)\n"
    "  get NUMBER [-o OUT]   one invoice's text; with -o written to OUT: .xml as received,\n"
    "                        .html rendered\n"
    "  show FILE [--json]    an invoice file's fields, as text or as one JSON object\n"
    "  render FILE -o OUT    an invoice file as OUT.html (rendered) or OUT.xml (as it is)\n"
    "  verify FILE           an invoice file's signature: exit 0 intact, 1 otherwise\n"
    "  sync [--from T] [--to T]  the range's invoices into the archive (default: the last 30 days)\n"
    "  search [TEXT] [--from T] [--to T] [--min AMOUNT] [--max AMOUNT] [--json]\n"
    "                        archived invoices: number, date, supplier, total, currency\n"
    "  archived NUMBER [-o OUT]  an archived invoice's text, without the network\n"
    "  archive-info          the archive's location, engine, schema version and counts\n"
    "\n"
    "T is a local date-time YYYY-MM-DDTHH:MM:SS[.mmm] or a date YYYY-MM-DD. Options win over the\n"
    "environment\n"
    "(FATURA_SERVICE_HOST, FATURA_SERVICE_NAMESPACE, FATURA_SERVICE_URL, FATURA_WSDL_LOCATION,\n"
    "FATURA_USERNAME, FATURA_PASSWORD, FATURA_CA_FILE, FATURA_CONNECT_TIMEOUT, FATURA_IDLE_TIMEOUT,\n"
    "FATURA_CALL_TIMEOUT, FATURA_MAX_RESPONSE_BYTES, FATURA_SIGNER_CA_FILE, FATURA_ARCHIVE,\n"
    "FATURA_TRACE_FILE), which wins over the config file. http_proxy, https_proxy and no_proxy\n"
    "work as for curl.\n"
    "\n"
    "Options:\n"
    "  -h, --help              Shows this help.\n"
    "  --version               Shows the version.\n"
    "  --host <URL>            The service's address, such as\n"
    "                          http://fatura.example.com.\n"
    "  --namespace <URI>       The service's XML namespace (default: host + \"/\").\n"
    "  --url <URL>             The endpoint URL (default: host +\n"
    "                          /ruvezaz/ServiceInvoice.asmx).\n"
    "  --wsdl <LOCATION>       The WSDL location for --wsdl-mode (default: host +\n"
    "                          ?wsdl).\n"
    "  --user <NAME>           The account's user name.\n"
    "  --password-file <PATH>  Reads the password from the file's first line.\n"
    "  --wsdl-mode             Addresses the service through its WSDL document.\n"
    "  --cacert <FILE>         Trusts the certificate authorities in this PEM file\n"
    "                          for https.\n"
    "  --trace <FILE>          Records every HTTP exchange (headers and bodies,\n"
    "                          secrets as ***) in FILE, made readable by you alone.\n"
    "  --from <T>              list, sync, search: start of the range.\n"
    "  --to <T>                list, sync, search: end of the range.\n"
    "  -o, --output <OUT>      get, render, archived: the file to write.\n"
    "  --stylesheet <WHICH>    get, render, archived: own (the invoice's, the\n"
    "                          default) or default (the program's).\n"
    "  --json                  show: one JSON object; search: one a line.\n"
    "  --min <AMOUNT>          search: the smallest payable total, such as 1500.00.\n"
    "  --max <AMOUNT>          search: the largest payable total.\n"
    "  --archive <PATH|URL>    The archive: an SQLite file, or a postgresql:// URL\n"
    "                          (default: ~/.local/share/fatura/archive.sqlite).\n"
    "  --signer-ca <FILE>      verify: trusts signers whose chain ends at these\n"
    "                          PEM certificates.\n"
    "\n"
    "Arguments:\n"
    "  command                 connect, list, get, show, render, verify, sync, search,\n"
    "                          archived or archive-info.\n";

// What the command line sets: options by their long name, the rest in order. Options and
// arguments may come in any order; "--" ends the options.
struct CommandLine {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
  bool IsSet(const std::string& name) const { return options.count(name) > 0; }
  const std::string& Value(const std::string& name) const { return options.at(name); }
};

CommandLine ParseCommandLine(int argc, char* argv[]) {
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 0},
                                    {"host", required_argument, nullptr, 0},
                                    {"namespace", required_argument, nullptr, 0},
                                    {"url", required_argument, nullptr, 0},
                                    {"wsdl", required_argument, nullptr, 0},
                                    {"user", required_argument, nullptr, 0},
                                    {"password-file", required_argument, nullptr, 0},
                                    {"wsdl-mode", no_argument, nullptr, 0},
                                    {"cacert", required_argument, nullptr, 0},
                                    {"from", required_argument, nullptr, 0},
                                    {"to", required_argument, nullptr, 0},
                                    {"output", required_argument, nullptr, 'o'},
                                    {"stylesheet", required_argument, nullptr, 0},
                                    {"json", no_argument, nullptr, 0},
                                    {"signer-ca", required_argument, nullptr, 0},
                                    {"min", required_argument, nullptr, 0},
                                    {"max", required_argument, nullptr, 0},
                                    {"archive", required_argument, nullptr, 0},
                                    {"trace", required_argument, nullptr, 0},
                                    {nullptr, 0, nullptr, 0}};
  CommandLine line;
  opterr = 0;  // the messages below are ours
  optind = 1;
  int index = -1;
  // A leading "-" keeps arguments in place, in order, among the options.
  for (int c; (index = -1, c = getopt_long(argc, argv, "-ho:", kOptions, &index)) != -1;) {
    if (c == 1) {
      line.positional.emplace_back(optarg);
    } else if (c == 'h') {
      line.options["help"];
    } else if (c == 'o') {
      line.options["output"] = optarg;
    } else if (c == 0) {
      line.options[kOptions[index].name] = optarg ? optarg : "";
    } else {
      const std::string given = argv[optind - 1];
      const std::string name = given.rfind("--", 0) == 0 ? given.substr(2, given.find('=') - 2)
                                                         : std::string(1, static_cast<char>(optopt));
      const bool known = std::any_of(std::begin(kOptions), std::end(kOptions) - 1,
                                     [&](const option& o) { return name == o.name; });
      if (c == ':' || (known && given.find('=') == std::string::npos))
        throw UsageError("Missing value after '--" + name + "'.");
      if (known) throw UsageError("Unexpected value after '--" + name + "'.");
      throw UsageError("Unknown option '" + name + "'.");
    }
  }
  for (; optind < argc; ++optind) line.positional.emplace_back(argv[optind]);
  return line;
}

enum class Argument { None, Number, File, Text };

struct CommandEntry {
  const char* name;
  Argument argument;
};

constexpr CommandEntry kCommands[] = {
    {"connect", Argument::None},      {"list", Argument::None},   {"get", Argument::Number},
    {"show", Argument::File},         {"render", Argument::File}, {"verify", Argument::File},
    {"sync", Argument::None},         {"search", Argument::Text}, {"archived", Argument::Number},
    {"archive-info", Argument::None},
};
constexpr const char* kCommandNames =
    "connect, list, get, show, render, verify, sync, search, archived or archive-info";

// The options that belong to some commands only, and those commands (between spaces).
constexpr std::pair<const char*, const char*> kCommandOptions[] = {
    {"from", " list sync search "},
    {"to", " list sync search "},
    {"output", " get render archived "},
    {"stylesheet", " get render archived "},
    {"json", " show search "},
    {"signer-ca", " verify "},
    {"min", " search "},
    {"max", " search "},
    {"archive", " sync search archived archive-info "},
};

std::string OptionsGoWith(const std::string& name) {
  if (name == "from" || name == "to") return "--from and --to go with list, sync and search";
  if (name == "output" || name == "stylesheet") return "-o and --stylesheet go with get, render and archived";
  if (name == "json") return "--json goes with show and search";
  if (name == "min" || name == "max") return "--min and --max go with search";
  if (name == "archive") return "--archive goes with sync, search, archived and archive-info";
  return "--" + name + " goes with verify";
}

invoice::Decimal ParseAmountOption(const std::string& text, const char* option) {
  const auto value = invoice::Decimal::Parse(text);
  if (!value) throw UsageError(std::string(option) + ": '" + text + "' is not an amount such as 1500.00");
  return *value;
}

// The date part of a --from or --to value, for comparing with issue dates.
std::string DateOption(const std::string& text, const char* option) {
  const auto fields = service::ParseLocalDateTime(text.size() == 10 ? text + "T00:00:00" : text);
  if (!fields)
    throw UsageError(std::string(option) + ": '" + text + "' is not a date YYYY-MM-DD or a local date-time");
  return text.substr(0, 10);
}

int ArchiveInfo(const std::string& location) {
  const archive::Info info = archive::OpenStore(location)->Describe();
  std::printf(
      "Location: %s\nEngine: %s\nSchema version: %d\nInvoices: %lld\nEarlier versions: %lld\nAccounts: "
      "%lld\n",
      soap::text::EscapeControls(info.location).c_str(), info.engine.c_str(), info.schemaVersion,
      static_cast<long long>(info.invoices), static_cast<long long>(info.earlierVersions),
      static_cast<long long>(info.accounts));
  return 0;
}

int Archived(const std::string& location, const std::string& account, const std::string& number,
             const std::string& output, invoice::StylesheetChoice stylesheet) {
  const auto document = archive::OpenStore(location)->Document(account, number);
  if (!document)
    throw FileError("invoice " + number, "not in the archive " + archive::RedactLocation(location));
  if (output.empty())
    Print(*document);
  else
    SaveInvoice("invoice " + number, *document, output, stylesheet);
  return 0;
}

int Search(const std::string& location, const std::string& account, const CommandLine& line,
           const std::vector<std::string>& words) {
  archive::Query query;
  query.account = account;
  for (const auto& w : words) query.text += (query.text.empty() ? "" : " ") + w;
  if (line.IsSet("from")) query.fromDate = DateOption(line.Value("from"), "--from");
  if (line.IsSet("to")) query.toDate = DateOption(line.Value("to"), "--to");
  if (line.IsSet("min")) query.minAmount = ParseAmountOption(line.Value("min"), "--min");
  if (line.IsSet("max")) query.maxAmount = ParseAmountOption(line.Value("max"), "--max");
  const bool json = line.IsSet("json");
  std::string out;
  for (const archive::Row& r : archive::OpenStore(location)->Search(query)) {
    if (json) {
      out += nlohmann::ordered_json{{"number", r.number},
                                    {"issueDate", r.issueDate},
                                    {"supplier", r.supplierName},
                                    {"customer", r.customerName},
                                    {"payable", {{"value", r.payable}, {"currency", r.currency}}},
                                    {"uuid", r.uuid},
                                    {"signature", r.signature}}
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
             "\n";
    } else {
      // Tabs and line breaks inside a name would break the columns.
      std::string supplier = r.supplierName;
      std::replace_if(
          supplier.begin(), supplier.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
      out += r.number + "\t" + r.issueDate + "\t" + soap::text::EscapeControls(supplier) + "\t" + r.payable +
             "\t" + r.currency + "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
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
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = kWidth * p.done / p.listed;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '-');
    char left[32] = "";
    if (rate > 0 && p.done < p.listed)
      std::snprintf(left, sizeof left, "  ~%.0f s left", static_cast<double>(p.listed - p.done) / rate);
    std::printf("\r%zu/%zu [%s] %.1f/s%s\x1b[K", p.done, p.listed, bar.c_str(), rate, left);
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
                std::optional<service::LocalTimestamp> to, const std::string& signerCaFile) {
  const auto store = archive::OpenStore(location);
  archive::SyncRequest request;
  request.account = request.user = user;
  request.password = password;
  request.to = to ? *to : service::ReadLocalClock();
  request.from = from ? *from : request.to - 30;
  request.signerCaFile = signerCaFile;
  archive::SyncReport report;
  {
    ProgressBar bar;
    report = archive::Sync(*store, proxy, request, [&](const archive::SyncProgress& p) { bar.Show(p); });
  }
  std::printf("%zu listed: %zu added, %zu changed, %zu already archived, %zu failed\n", report.listed,
              report.added, report.changed, report.alreadyArchived, report.failures.size());
  std::fflush(stdout);
  for (const auto& f : report.failures) PrintError("invoice " + f.number + ": " + f.message);
  return report.Complete() ? 0 : kFailed;
}

int Run(int argc, char* argv[]) {
  const CommandLine parser = ParseCommandLine(argc, argv);
  if (parser.IsSet("help")) {
    std::printf("Usage: %s [options] command\n%s", argv[0], kHelp);
    return 0;
  }
  if (parser.IsSet("version")) {
    std::printf("fatura-cli %s\n", FATURA_VERSION);
    return 0;
  }
  const std::vector<std::string>& positional = parser.positional;
  if (positional.empty())
    throw UsageError("No command given: " + std::string(kCommandNames) + " (see --help)");
  const std::string& command = positional.front();
  const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandEntry& c) { return command == c.name; });
  if (entry == std::end(kCommands))
    throw UsageError("Unknown command '" + command + "': " + kCommandNames + " (see --help)");
  const bool isList = command == "list", isGet = command == "get";
  const bool isShow = command == "show", isRender = command == "render", isVerify = command == "verify";
  const bool isSync = command == "sync", isSearch = command == "search", isArchived = command == "archived";
  const bool isArchiveInfo = command == "archive-info";
  const std::size_t arguments = positional.size() - 1;
  // Search takes any number of words; the others none or exactly one.
  const std::size_t wanted = entry->argument == Argument::None ? 0 : 1;
  if (entry->argument != Argument::Text && arguments != wanted)
    throw UsageError(entry->argument == Argument::Number ? command + " takes one invoice NUMBER"
                     : entry->argument == Argument::File ? command + " takes one invoice FILE"
                                                         : command + " takes no arguments");
  for (const auto& [name, goesWith] : kCommandOptions)
    if (parser.IsSet(name) && std::string(goesWith).find(" " + command + " ") == std::string::npos)
      throw UsageError(OptionsGoWith(name));
  if (isRender && !parser.IsSet("output")) throw UsageError("render needs -o OUT");
  const auto stylesheet = parser.IsSet("stylesheet") ? ParseStylesheetOption(parser.Value("stylesheet"))
                                                     : invoice::StylesheetChoice::Own;
  if (parser.IsSet("output")) (void)OutputKindOf(parser.Value("output"));

  // The document commands read a local file: no service, no account.
  if (isShow || isRender || isVerify) {
    const std::string& file = positional[1];
    try {
      if (isShow) return Show(file, parser.IsSet("json"));
      if (isVerify)
        return Verify(file, parser.IsSet("signer-ca") ? parser.Value("signer-ca")
                                                      : service::Settings::Load().signerCaFile);
      SaveInvoice(file, ReadDocumentFile(file), parser.Value("output"), stylesheet);
      return 0;
    } catch (const FileError& e) {
      PrintError(e.what());
      return kFailed;
    }
  }

  service::Settings settings = service::Settings::Load();
  if (parser.IsSet("archive")) settings.archive = parser.Value("archive");
  const std::string archiveLocation =
      settings.archive.empty() ? archive::DefaultLocation() : settings.archive;
  if (isSearch || isArchived || isArchiveInfo) {
    try {
      if (isArchiveInfo) return ArchiveInfo(archiveLocation);
      std::string account;
      try {
        if (parser.IsSet("user")) settings.user = parser.Value("user");
        account = settings.UserName();
      } catch (const soap::Exception& e) {
        throw UsageError(e.Message());
      }
      if (isArchived)
        return Archived(archiveLocation, account, positional[1],
                        parser.IsSet("output") ? parser.Value("output") : std::string(), stylesheet);
      return Search(archiveLocation, account, parser,
                    std::vector<std::string>(positional.begin() + 1, positional.end()));
    } catch (const FileError& e) {
      PrintError(e.what());
      return kFailed;
    } catch (const soap::Exception& e) {
      PrintError(e.Message());
      return kFailed;
    }
  }

  if (parser.IsSet("host")) settings.host = parser.Value("host");
  if (parser.IsSet("namespace")) settings.ns = parser.Value("namespace");
  if (parser.IsSet("url")) settings.serviceUrl = parser.Value("url");
  if (parser.IsSet("wsdl")) settings.wsdlLocation = parser.Value("wsdl");
  if (parser.IsSet("user")) settings.user = parser.Value("user");
  if (parser.IsSet("cacert")) settings.caFile = parser.Value("cacert");
  if (parser.IsSet("trace")) settings.traceFile = parser.Value("trace");

  std::string userName;
  std::optional<service::LocalTimestamp> start, end;
  try {
    (void)settings.ServiceNamespace();
    userName = settings.UserName();
    (void)(parser.IsSet("wsdl-mode") ? settings.DefaultWsdlLocation() : settings.DefaultServiceUrl());
    (void)settings.Limits();
  } catch (const soap::Exception& e) {
    throw UsageError(e.Message());
  }
  if (parser.IsSet("from")) start = ParseDateTimeOption(parser.Value("from"), "--from");
  if (parser.IsSet("to")) end = ParseDateTimeOption(parser.Value("to"), "--to", true);

  std::string password;
  if (parser.IsSet("password-file"))
    password = ReadPasswordFile(parser.Value("password-file"));
  else if (const char* env = std::getenv(service::kPasswordEnv); env && *env)
    password = env;
  else
    password = PromptPassword(userName);

  service::InitializeModule(settings);

  try {
    // Configured as the window configures its proxy component, so both send the same requests.
    auto proxy = service::AcquireService1Soap(parser.IsSet("wsdl-mode"), "", service::CreateProxyComponent());
    if (isSync)
      return SyncArchive(archiveLocation, *proxy, userName, password, start, end, settings.signerCaFile);
    if (isGet && parser.IsSet("output"))
      SaveInvoice("invoice " + positional[1], proxy->GetServisInvoice(userName, password, positional[1]),
                  parser.Value("output"), stylesheet);
    else if (isGet)
      Print(proxy->GetServisInvoice(userName, password, positional[1]));
    else if (isList)
      Print(service::ListInvoices(*proxy, userName, password, start, end));
    else
      Print(service::RunConnectCommand(*proxy, userName, password));
    return 0;
  } catch (const std::exception& e) {
    PrintError(e.what());
    return kFailed;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // it holds a password
  try {
    return Run(argc, argv);
  } catch (const UsageError& e) {
    PrintError(std::string("fatura-cli: ") + e.what());
    return kUsage;
  }
}
