// fatura-standin: a stand-in for the electronic-invoice SOAP service, for demos and tests.
//
//   fatura-standin [--listen HOST:PORT] [--data DIR] [--namespace URI] [--max-body BYTES]
//                  [--request-timeout SECONDS] [--generate N] [--fail-invoice NUMBER] [--delay-ms MS]
//                  [--generate-shape demo|real] [--busy-above CALLS]
//   fatura-standin --hash-password < password      prints an accounts-file hash for a password
//
// It prints "fatura-standin: listening on http://HOST:PORT ..." once it accepts connections, logs one
// line per request on stderr, and stops on SIGINT or SIGTERM within a second, closing connections.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "service/local_timestamp.h"
#include "standin/http_server.h"
#include "standin/standin_service.h"

namespace {

constexpr std::size_t kMaxLoggedField = 200;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string data;  // empty: DefaultDataDirectory()
  std::string ns;
  std::size_t maxBody = 1 << 20;
  int requestTimeout = 10;  // seconds for a request to arrive whole
  bool hashPassword = false;
  std::size_t generate = 0;           // demo invoices made on top of the data directory's
  std::optional<double> generateEnd;  // the last day they are issued on; default: now
  bool realWorld = false;             // generated with senders' large stylesheets
  bool help = false, version = false;
  std::string failInvoice;
  int delayMs = 0;
  int busyAbove = 0;
};

// A mistake on the command line: the usage goes to stderr with exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A whole number from min to max, all of the text.
long long Number(const std::string& text, long long min, long long max, const std::string& what) {
  long long n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < min || n > max)
    throw UsageError(what);
  return n;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--listen") {
      const std::string v = value();
      const auto colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0) throw UsageError("--listen takes HOST:PORT");
      o.host = v.substr(0, colon);
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = static_cast<int>(
          Number(v.substr(colon + 1), 0, 65535, "--listen takes HOST:PORT, PORT from 0 to 65535"));
    } else if (arg == "--data") {
      o.data = value();
    } else if (arg == "--namespace") {
      o.ns = value();
    } else if (arg == "--max-body") {
      o.maxBody = static_cast<std::size_t>(
          Number(value(), 1, 1LL << 40, "--max-body takes a whole number of bytes from 1 to 1099511627776"));
    } else if (arg == "--request-timeout") {
      o.requestTimeout = static_cast<int>(
          Number(value(), 1, 3600, "--request-timeout takes a whole number of seconds from 1 to 3600"));
    } else if (arg == "--generate") {
      o.generate = static_cast<std::size_t>(
          Number(value(), 1, 1000000, "--generate takes a whole number of invoices from 1 to 1000000"));
    } else if (arg == "--generate-shape") {
      const std::string shape = value();
      if (shape != "demo" && shape != "real") throw UsageError("--generate-shape takes demo or real");
      o.realWorld = shape == "real";
    } else if (arg == "--generate-end") {
      const std::string day = value();
      const auto fields = service::ParseLocalDateTime(day + "T23:59:59");
      if (day.size() != 10 || !fields) throw UsageError("--generate-end takes a day YYYY-MM-DD");
      o.generateEnd = service::EncodeLocalTimestamp(*fields);
    } else if (arg == "--fail-invoice") {
      o.failInvoice = value();
    } else if (arg == "--busy-above") {
      o.busyAbove = static_cast<int>(
          Number(value(), 0, 1000, "--busy-above takes a whole number of calls from 0 to 1000"));
    } else if (arg == "--delay-ms") {
      o.delayMs = static_cast<int>(
          Number(value(), 0, 60000, "--delay-ms takes a whole number of milliseconds from 0 to 60000"));
    } else if (arg == "--hash-password") {
      o.hashPassword = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else {
      throw UsageError("unknown argument " + arg);
    }
  }
  return o;
}

// A field of the access log: control characters escaped (a user name cannot start a forged line)
// and cut to a bounded length (one request cannot write megabytes).
std::string LogField(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < kMaxLoggedField; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() >= kMaxLoggedField) out += "...";
  return out;
}

}  // namespace

// The demo data installed with the program: share/fatura/standin beside the program's own folder
// (wherever the installation was moved), else in the XDG data folders. Nothing of the build machine.
std::string DefaultDataDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::vector<std::filesystem::path> candidates;
  if (!error) candidates.push_back(self.parent_path().parent_path() / "share/fatura/standin");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(':', at), list.size());
    if (end > at) candidates.push_back(std::filesystem::path(list.substr(at, end - at)) / "fatura/standin");
    at = end + 1;
  }
  for (const auto& c : candidates)
    if (std::filesystem::exists(c / "accounts", error)) return c.string();
  throw UsageError("no demo data found (share/fatura/standin): give --data DIR");
}

// What the stand-in answers: the SOAP endpoint, its WSDL, and 404 for anything else.
standin::HttpResponse Answer(standin::StandinService& service, const std::string& base,
                             const standin::HttpRequest& req) {
  standin::HttpResponse res;
  if (req.method == "POST" && req.path == standin::kEndpointPath) {
    const auto reply = service.Handle(req.Header("SOAPAction"), req.Header("Content-Type"), req.body);
    res.status = reply.status;
    res.contentType = "text/xml; charset=utf-8";
    res.body = reply.body;
    if (!reply.operation.empty()) res.logNote += " " + LogField(reply.operation);
    if (!reply.user.empty()) res.logNote += " user=" + LogField(reply.user);
  } else if (req.method == "GET" && (req.path == "/" || req.path == standin::kEndpointPath)) {
    if (!req.arguments.count("wsdl")) {
      res = {404, "text/plain; charset=utf-8", "Not found; the WSDL is at ?wsdl\n", ""};
    } else {
      res.contentType = "text/xml; charset=utf-8";
      res.body = service.Wsdl(base + standin::kEndpointPath);
    }
  } else {
    res = {404, "text/plain; charset=utf-8", "Not found\n", ""};
  }
  return res;
}

// One line per request on stderr: who, what, the status, what the service noted, how long it took.
void LogRequest(const standin::HttpRequest& req, const standin::HttpResponse& res, double ms) {
  char took[32];
  std::snprintf(took, sizeof took, " %.1fms\n", ms);
  const std::string line = req.remoteAddress + " \"" + LogField(req.method) + " " + LogField(req.path) +
                           "\" " + std::to_string(res.status) + res.logNote + took;
  std::fputs(line.c_str(), stderr);
}

constexpr const char* kUsage =
    "usage: fatura-standin [--listen HOST:PORT] [--data DIR] [--namespace URI] [--max-body BYTES]\n"
    "                      [--request-timeout SECONDS] [--generate N] [--generate-end YYYY-MM-DD]\n"
    "                      [--generate-shape demo|real]\n"
    "                      [--fail-invoice NUMBER] [--delay-ms MS] [--busy-above CALLS]\n"
    "       fatura-standin --hash-password < password\n"
    "       fatura-standin --help | --version\n";

int main(int argc, char** argv) {
  Options options;
  try {
    options = Parse(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "fatura-standin: " << e.what() << "\n" << kUsage;
    return 2;
  }
  if (options.version) {
    std::cout << "fatura-standin " FATURA_VERSION "\n";
    return 0;
  }
  if (options.help) {
    std::cout << "fatura-standin: a stand-in invoice service for demos and tests\n" << kUsage;
    return 0;
  }
  if (!options.hashPassword && options.data.empty()) {
    try {
      options.data = DefaultDataDirectory();
    } catch (const UsageError& e) {
      std::cerr << "fatura-standin: " << e.what() << "\n";
      return 2;
    }
  }
  if (options.hashPassword) {
    std::string password;
    std::getline(std::cin, password);
    std::cout << standin::Accounts::Hash(password) << "\n";
    return 0;
  }

  // Signals go to the main thread, which waits for one and stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<standin::StandinService> service;
  std::string base;
  auto handle = [&](const standin::HttpRequest& req) { return Answer(*service, base, req); };

  standin::HttpServerOptions serverOptions;
  serverOptions.host = options.host;
  serverOptions.port = options.port;
  serverOptions.maxBody = options.maxBody;
  serverOptions.requestDeadline = std::chrono::seconds(options.requestTimeout);
  // A delayed answer holds its thread while it waits: each connection gets its own, so parallel
  // calls wait side by side however the connections would have fallen on a pool.
  if (options.delayMs > 0) serverOptions.threadPerConnection = true;
  std::unique_ptr<standin::HttpServer> server;
  try {
    // Everything is loaded and the service made before a request is answered: one that arrives
    // meanwhile waits in the listening socket's backlog.
    auto invoices = standin::InvoiceStore::Load(options.data + "/invoices");
    if (options.generate > 0) {
      // Issued over the year up to the generator's end (now, unless --generate-end names a day).
      std::ifstream in(options.data + "/invoices/446401.xml", std::ios::binary);
      const std::string templateText(std::istreambuf_iterator<char>(in), {});
      if (templateText.empty())
        throw std::runtime_error("--generate needs invoices/446401.xml as its template");
      const double end = options.generateEnd ? *options.generateEnd : service::ReadLocalClock();
      invoices.Generate(options.generate, templateText, end - 365, end, options.realWorld);
    }
    auto accounts = standin::Accounts::Load(options.data + "/accounts");
    server = std::make_unique<standin::HttpServer>(serverOptions, LogRequest);
    base = "http://" +
           (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) + ":" +
           std::to_string(server->Port());
    service = std::make_unique<standin::StandinService>(std::move(accounts), std::move(invoices),
                                                        options.ns.empty() ? base + "/" : options.ns);
    if (!options.failInvoice.empty()) service->FailInvoice(options.failInvoice);
    service->DelayInvoices(std::chrono::milliseconds(options.delayMs));
    service->BusyAbove(options.busyAbove);
    server->Serve(handle);
  } catch (const std::exception& e) {
    std::cerr << "fatura-standin: " << e.what() << "\n";
    return 1;
  }
  std::printf("fatura-standin: listening on %s (namespace %s, %zu accounts, %zu invoices)\n", base.c_str(),
              service->Namespace().c_str(), service->AccountCount(), service->InvoiceCount());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  server.reset();  // stops listening and closes every connection
  std::fputs("fatura-standin: stopped\n", stderr);
  return 0;
}
