// fatura-cli: the connect command and the two operations from a terminal.
//
//   fatura-cli [options] connect              the last 30 days' list, then invoice 446338's text
//   fatura-cli [options] list [--from T] [--to T]
//   fatura-cli [options] get NUMBER
//
// The result text goes to stdout byte for byte; a failure's message to stderr with exit status 1;
// usage and configuration errors exit 2.
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

#include "service/ruvezaz1.h"
#include "soap/errors.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr const char* kInvoiceNumber = "446338";

struct UsageError {
  std::string message;
};

// A local date-time YYYY-MM-DDTHH:MM:SS[.mmm] as a local timestamp.
service::LocalTimestamp ParseLocalDateTime(const QString& text, const char* option) {
  static const QRegularExpression shape(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{3}))?$"));
  const auto m = shape.match(text);
  const auto bad = [&] {
    return UsageError{std::string(option) + ": '" + text.toStdString() +
                      "' is not a local date-time YYYY-MM-DDTHH:MM:SS[.mmm]"};
  };
  if (!m.hasMatch()) throw bad();
  service::CalendarFields f{m.captured(1).toInt(),
                            m.captured(2).toInt(),
                            m.captured(3).toInt(),
                            m.captured(4).toInt(),
                            m.captured(5).toInt(),
                            m.captured(6).toInt(),
                            m.captured(7).isEmpty() ? 0 : m.captured(7).toInt()};
  const service::LocalTimestamp ts = service::EncodeLocalTimestamp(f);
  if (f.year < 1 || !(service::DecodeLocalTimestamp(ts) == f) || f.hour > 23 || f.minute > 59 ||
      f.second > 59)
    throw bad();
  return ts;
}

std::string ReadPasswordFile(const QString& path) {
  std::ifstream in(path.toStdString());
  if (!in) throw UsageError{"--password-file: cannot read " + path.toStdString()};
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks on the terminal with echo off.
std::string PromptPassword(const std::string& user) {
  if (!isatty(STDIN_FILENO))
    throw UsageError{
        "No password: give --password-file or set FATURA_PASSWORD (standard input is not a terminal)"};
  std::cerr << "Password for " << user << ": " << std::flush;
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string line;
  std::getline(std::cin, line);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::cerr << "\n";
  return line;
}

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (isatty(STDOUT_FILENO)) std::fputc('\n', stdout);
  std::fflush(stdout);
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
      "FATURA_USERNAME, FATURA_PASSWORD), which wins over the config file.");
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
  const QCommandLineOption from("from", "list: start of the range.", "T");
  const QCommandLineOption to("to", "list: end of the range.", "T");
  parser.addOptions({help, version, host, ns, url, wsdl, user, passwordFile, wsdlMode, from, to});
  parser.addPositionalArgument("command", "connect, list or get.");

  if (!parser.parse(arguments)) throw UsageError{parser.errorText().toStdString()};
  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toUtf8().constData(), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("fatura-cli %s\n", FATURA_VERSION);
    return 0;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) throw UsageError{"No command given: connect, list or get (see --help)"};
  const QString command = positional.front();
  const bool isList = command == "list", isGet = command == "get", isConnect = command == "connect";
  if (!isList && !isGet && !isConnect)
    throw UsageError{"Unknown command '" + command.toStdString() + "': connect, list or get (see --help)"};
  if (positional.size() != (isGet ? 2 : 1))
    throw UsageError{isGet ? "get takes one invoice NUMBER" : command.toStdString() + " takes no arguments"};
  if (!isList && (parser.isSet(from) || parser.isSet(to))) throw UsageError{"--from and --to go with list"};

  service::Settings settings = service::Settings::Load();
  if (parser.isSet(host)) settings.host = parser.value(host).toStdString();
  if (parser.isSet(ns)) settings.ns = parser.value(ns).toStdString();
  if (parser.isSet(url)) settings.serviceUrl = parser.value(url).toStdString();
  if (parser.isSet(wsdl)) settings.wsdlLocation = parser.value(wsdl).toStdString();
  if (parser.isSet(user)) settings.user = parser.value(user).toStdString();

  std::string serviceNamespace, userName;
  std::optional<service::LocalTimestamp> start, end;
  try {
    serviceNamespace = settings.ServiceNamespace();
    userName = settings.UserName();
    if (parser.isSet(wsdlMode))
      settings.DefaultWsdlLocation();  // both throw on a missing host
    else
      settings.DefaultServiceUrl();
  } catch (const soap::Exception& e) {
    throw UsageError{e.Message()};
  }
  if (parser.isSet(from)) start = ParseLocalDateTime(parser.value(from), "--from");
  if (parser.isSet(to)) end = ParseLocalDateTime(parser.value(to), "--to");

  std::string password;
  if (parser.isSet(passwordFile))
    password = ReadPasswordFile(parser.value(passwordFile));
  else if (const char* env = std::getenv(service::kPasswordEnv); env && *env)
    password = env;
  else
    password = PromptPassword(userName);

  service::RegisterXSDateTime();
  service::RegisterService1Soap(serviceNamespace);
  service::SetModuleSettings(settings);

  try {
    auto proxy = service::AcquireService1Soap(parser.isSet(wsdlMode), "", nullptr);
    if (isGet) {
      Print(proxy->GetServisInvoice(userName, password, positional[1].toStdString()));
      return 0;
    }
    // The end of the range is read first, then the start: two readings of the clock.
    const auto endDate =
        service::TXSDateTime::FromLocalTimestamp(end ? *end : service::ReadLocalClock(), false);
    const auto startDate =
        service::TXSDateTime::FromLocalTimestamp(start ? *start : service::ReadLocalClock() - 30.0, false);
    const std::string list = proxy->GetServisInvoiceList(userName, password, startDate.get(), endDate.get());
    if (isList) {
      Print(list);
      return 0;
    }
    Print(proxy->GetServisInvoice(userName, password, kInvoiceNumber));
    return 0;
  } catch (const std::exception& e) {
    std::fputs(e.what(), stderr);
    std::fputc('\n', stderr);
    return kFailed;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName("fatura-cli");
  QCoreApplication::setApplicationVersion(FATURA_VERSION);
  try {
    return Run(QCoreApplication::arguments());
  } catch (const UsageError& e) {
    std::fputs(("fatura-cli: " + e.message + "\n").c_str(), stderr);
    return kUsage;
  }
}
