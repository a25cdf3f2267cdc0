// fatura-cli: the connect command and the two operations from a terminal.
//
//   fatura-cli [options] connect              the last 30 days' list, then invoice 446338's text
//   fatura-cli [options] list [--from T] [--to T]
//   fatura-cli [options] get NUMBER
//
// The result text goes to stdout byte for byte; a failure's message to stderr with exit status 1;
// usage and configuration errors exit 2.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "service/connect_command.h"
#include "service/ruvezaz1.h"
#include "soap/errors.h"
#include "soap/text.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr std::size_t kMaxPasswordFileBytes = 4096;

// A mistake in the command line or the settings: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

service::LocalTimestamp ParseDateTimeOption(const QString& text, const char* option) {
  const auto fields = service::ParseLocalDateTime(text.toStdString());
  if (!fields)
    throw UsageError(std::string(option) + ": '" + text.toStdString() +
                     "' is not a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]");
  return service::EncodeLocalTimestamp(*fields);
}

// The first line of a small regular file. A file others may read works, with a warning, as ssh
// warns of an unprotected key.
std::string ReadPasswordFile(const QString& pathText) {
  const std::string path = pathText.toStdString();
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

int Run(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Calls the electronic-invoice service.\n\n"
      "Commands:\n"
      "  connect               the last 30 days' invoice list, then invoice 446338; prints its text\n"
      "  list [--from T] [--to T]  the invoice list of a range (default: the last 30 days)\n"
      "  get NUMBER            one invoice's text\n\n"
      "T is a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]. Options win over the environment\n"
      "(FATURA_SERVICE_HOST, FATURA_SERVICE_NAMESPACE, FATURA_SERVICE_URL, FATURA_WSDL_LOCATION,\n"
      "FATURA_USERNAME, FATURA_PASSWORD, FATURA_CA_FILE, FATURA_CONNECT_TIMEOUT, FATURA_IDLE_TIMEOUT,\n"
      "FATURA_CALL_TIMEOUT, FATURA_MAX_RESPONSE_BYTES), which wins over the config file.");
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  const QCommandLineOption host("host", "The service's address, such as http://fatura.example.com.", "URL");
  const QCommandLineOption ns("namespace", "The service's XML namespace (default: host + \"/\").", "URI");
  const QCommandLineOption url("url", "The endpoint URL (default: host + /ruvezaz/ServiceInvoice.asmx).",
                               "URL");
  const QCommandLineOption wsdl("wsdl", "The WSDL location for --wsdl-mode (default: host + ?wsdl).",
                                "LOCATION");
  const QCommandLineOption user("user", "The account's user name.", "NAME");
  const QCommandLineOption passwordFile("password-file", "Reads the password from the file's first line.",
                                        "PATH");
  const QCommandLineOption wsdlMode("wsdl-mode", "Addresses the service through its WSDL document.");
  const QCommandLineOption cacert("cacert", "Trusts the certificate authorities in this PEM file for https.",
                                  "FILE");
  const QCommandLineOption from("from", "list: start of the range.", "T");
  const QCommandLineOption to("to", "list: end of the range.", "T");
  parser.addOptions({help, version, host, ns, url, wsdl, user, passwordFile, wsdlMode, cacert, from, to});
  parser.addPositionalArgument("command", "connect, list or get.");

  if (!parser.parse(arguments)) throw UsageError(parser.errorText().toStdString());
  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toUtf8().constData(), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("fatura-cli %s\n", FATURA_VERSION);
    return 0;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) throw UsageError("No command given: connect, list or get (see --help)");
  const QString command = positional.front();
  const bool isList = command == "list", isGet = command == "get", isConnect = command == "connect";
  if (!isList && !isGet && !isConnect)
    throw UsageError("Unknown command '" + command.toStdString() + "': connect, list or get (see --help)");
  if (positional.size() != (isGet ? 2 : 1))
    throw UsageError(isGet ? "get takes one invoice NUMBER" : command.toStdString() + " takes no arguments");
  if (!isList && (parser.isSet(from) || parser.isSet(to))) throw UsageError("--from and --to go with list");

  service::Settings settings = service::Settings::Load();
  if (parser.isSet(host)) settings.host = parser.value(host).toStdString();
  if (parser.isSet(ns)) settings.ns = parser.value(ns).toStdString();
  if (parser.isSet(url)) settings.serviceUrl = parser.value(url).toStdString();
  if (parser.isSet(wsdl)) settings.wsdlLocation = parser.value(wsdl).toStdString();
  if (parser.isSet(user)) settings.user = parser.value(user).toStdString();
  if (parser.isSet(cacert)) settings.caFile = parser.value(cacert).toStdString();

  std::string userName;
  std::optional<service::LocalTimestamp> start, end;
  try {
    (void)settings.ServiceNamespace();
    userName = settings.UserName();
    (void)(parser.isSet(wsdlMode) ? settings.DefaultWsdlLocation() : settings.DefaultServiceUrl());
    (void)settings.Limits();
  } catch (const soap::Exception& e) {
    throw UsageError(e.Message());
  }
  if (parser.isSet(from)) start = ParseDateTimeOption(parser.value(from), "--from");
  if (parser.isSet(to)) end = ParseDateTimeOption(parser.value(to), "--to");

  std::string password;
  if (parser.isSet(passwordFile))
    password = ReadPasswordFile(parser.value(passwordFile));
  else if (const char* env = std::getenv(service::kPasswordEnv); env && *env)
    password = env;
  else
    password = PromptPassword(userName);

  service::InitializeModule(settings);

  try {
    // Configured as the window configures its proxy component, so both send the same requests.
    auto proxy = service::AcquireService1Soap(parser.isSet(wsdlMode), "", service::CreateProxyComponent());
    if (isGet)
      Print(proxy->GetServisInvoice(userName, password, positional[1].toStdString()));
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
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName("fatura-cli");
  QCoreApplication::setApplicationVersion(FATURA_VERSION);
  try {
    return Run(QCoreApplication::arguments());
  } catch (const UsageError& e) {
    PrintError(std::string("fatura-cli: ") + e.what());
    return kUsage;
  }
}
