// fatura-standin: a stand-in for the electronic-invoice SOAP service, for demos and tests.
//
//   fatura-standin [--listen HOST:PORT] [--data DIR] [--namespace URI] [--max-body BYTES]
//   fatura-standin --hash-password < password      prints an accounts-file hash for a password
//
// It prints "fatura-standin: listening on http://HOST:PORT ..." once it accepts connections, logs one
// line per request on stderr, and stops cleanly on SIGINT or SIGTERM.
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "standin/standin_service.h"

namespace {

constexpr std::size_t kWorkers = 64;

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string data = FATURA_STANDIN_DATA;
  std::string ns;
  std::size_t maxBody = 1 << 20;
  bool hashPassword = false;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr
      << "fatura-standin: " << problem << "\n"
      << "usage: fatura-standin [--listen HOST:PORT] [--data DIR] [--namespace URI] [--max-body BYTES]\n"
      << "       fatura-standin --hash-password < password\n";
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--listen") {
      const std::string v = value();
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) Usage("--listen takes HOST:PORT");
      o.host = v.substr(0, colon);
      try {
        o.port = std::stoi(v.substr(colon + 1));
      } catch (...) {
        Usage("--listen takes HOST:PORT");
      }
    } else if (arg == "--data") {
      o.data = value();
    } else if (arg == "--namespace") {
      o.ns = value();
    } else if (arg == "--max-body") {
      o.maxBody = std::stoul(value());
    } else if (arg == "--hash-password") {
      o.hashPassword = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage("a stand-in invoice service");
    } else {
      Usage("unknown argument " + arg);
    }
  }
  return o;
}

// What the access log line of the request being served on this thread names.
thread_local std::string logOperation;
thread_local std::string logUser;
thread_local std::chrono::steady_clock::time_point logStart;

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.hashPassword) {
    std::string password;
    std::getline(std::cin, password);
    std::cout << standin::Accounts::Hash(password) << "\n";
    return 0;
  }

  // Signals go to one waiting thread, which stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<standin::StandinService> service;
  httplib::Server server;
  server.set_tcp_nodelay(true);  // each response leaves at once, not behind a delayed ACK
  server.set_keep_alive_max_count(10000);
  // A kept-alive connection holds its worker until it goes idle, so the pool bounds how many
  // clients are served at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(options.maxBody);
  // The HTTP library listens with a backlog of 5, so a burst of clients connecting at once sees
  // dropped SYNs and one-second retries. Its socket hook names the listening socket, which is told
  // to listen again with a wide backlog once bound.
  int listenFd = -1;
  server.set_socket_options([&listenFd](int fd) {
    httplib::default_socket_options(fd);
    listenFd = fd;
  });
  const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                     : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) {
    std::cerr << "fatura-standin: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  if (listenFd >= 0) ::listen(listenFd, SOMAXCONN);
  const std::string base =
      "http://" + (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) +
      ":" + std::to_string(port);
  try {
    service =
        std::make_unique<standin::StandinService>(standin::Accounts::Load(options.data + "/accounts"),
                                                  standin::InvoiceStore::Load(options.data + "/invoices"),
                                                  options.ns.empty() ? base + "/" : options.ns);
  } catch (const std::exception& e) {
    std::cerr << "fatura-standin: " << e.what() << "\n";
    return 1;
  }

  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    logStart = std::chrono::steady_clock::now();
    logOperation.clear();
    logUser.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post(standin::kEndpointPath, [&](const httplib::Request& req, httplib::Response& res) {
    const auto reply =
        service->Handle(req.get_header_value("SOAPAction"), req.get_header_value("Content-Type"), req.body);
    logOperation = reply.operation;
    logUser = reply.user;
    res.status = reply.status;
    res.set_content(reply.body, "text/xml; charset=utf-8");
  });
  auto wsdl = [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("wsdl") && req.target.find("?wsdl") == std::string::npos) {
      res.status = 404;
      res.set_content("Not found; the WSDL is at ?wsdl\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(service->Wsdl(base + standin::kEndpointPath), "text/xml; charset=utf-8");
  };
  server.Get("/", wsdl);
  server.Get(standin::kEndpointPath, wsdl);
  server.set_error_handler([&](const httplib::Request&, httplib::Response& res) {
    if (res.status == 413)
      res.set_content("Request body too large: the limit is " + std::to_string(options.maxBody) + " bytes\n",
                      "text/plain; charset=utf-8");
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - logStart).count();
    std::string line =
        req.remote_addr + " \"" + req.method + " " + req.path + "\" " + std::to_string(res.status);
    if (!logOperation.empty()) line += " " + logOperation;
    if (!logUser.empty()) line += " user=" + logUser;
    char took[32];
    std::snprintf(took, sizeof took, " %.1fms\n", ms);
    std::fputs((line + took).c_str(), stderr);
  });

  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  });
  std::printf("fatura-standin: listening on %s (namespace %s, %zu accounts, %zu invoices)\n", base.c_str(),
              service->Namespace().c_str(), service->AccountCount(), service->InvoiceCount());
  std::fflush(stdout);
  server.listen_after_bind();
  // Stopped by a signal, or the listener failed: either way wake the stopper and leave.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  std::fputs("fatura-standin: stopped\n", stderr);
  return 0;
}
