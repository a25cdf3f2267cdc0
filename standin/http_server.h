// The stand-in's HTTP side: libmicrohttpd wrapped once. Connections are served by a small pool of
// event-driven threads, so a slow or idle client holds a socket, never a worker. A request must
// arrive whole within a deadline, its body (whatever the framing) within the size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/text.h"

namespace standin {

struct HttpRequest {
  std::string method;
  std::string path;                 // without the query
  std::set<std::string> arguments;  // names in the query
  std::map<std::string, std::string, base::text::CaseInsensitiveLess> headers;
  std::string body;
  std::string remoteAddress;

  std::string Header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::string logNote;  // what the access log adds after the status
};

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::size_t maxBody = 1 << 20;
  unsigned threads = 4;
  // Each connection on a thread of its own, for handlers that wait (a delayed answer holds only its
  // own connection, never one a pool thread shares with others); threads is then unused.
  bool threadPerConnection = false;
  std::chrono::milliseconds requestDeadline{10000};  // from the connection or the last answer
  unsigned connectionLimit = 4000;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Called once per answered request, with how long it took from its headers to its answer.
  using Logger = std::function<void(const HttpRequest&, const HttpResponse&, double milliseconds)>;

  // Binds and listens at once, so that the port is known; connections wait in the backlog until
  // Serve. Throws std::runtime_error when it cannot.
  HttpServer(const HttpServerOptions& options, Logger logger);
  // Answers requests from now on, with the handler; throws std::runtime_error when it cannot.
  void Serve(Handler handler);
  // Stops listening and closes every connection.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
