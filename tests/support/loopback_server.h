// A scripted HTTP/1.1 server on 127.0.0.1 for tests: records each request's bytes and each accepted
// connection, answers from a queue of replies (or a handler), and misbehaves on cue. With a
// certificate and key it speaks TLS.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct ssl_ctx_st;

namespace testsupport {

struct RecordedRequest {
  int connection = 0;  // 1 for the first accepted connection, and so on
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::string raw;  // request line, headers and body as received

  std::string Header(const std::string& name) const;  // first match, any case; empty when absent
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "text/xml; charset=utf-8"}};
  std::string body;
  bool keepAlive = true;

  enum class Misbehave {
    None,
    CloseWithoutAnswer,  // read the request, then close the connection
    CloseMidBody,        // announce the full length, send half, close
    Stall,               // send nothing for stallMs, then close
    Drip,                // send the reply one byte every stallMs
    Endless,             // headers without a length, then body bytes until the client hangs up
  } misbehave = Misbehave::None;
  int stallMs = 0;

  static Reply Xml(std::string body, int status = 200, std::string reason = "OK");
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  struct Tls {
    std::string certFile;
    std::string keyFile;
  };

  explicit LoopbackServer(Handler handler = nullptr, const Tls* tls = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path (or https:// with TLS).
  std::string Url(const std::string& path = "") const;

  // Replies used before the handler, first in first out.
  void Enqueue(Reply reply);

  std::vector<RecordedRequest> Requests() const;
  int Connections() const { return connections_.load(); }
  // Connections the client (or the server, on cue) has closed.
  int ClosedConnections() const { return closed_.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd, int connection);
  Reply NextReply(const RecordedRequest& request);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  bool tls_ = false;
  struct FreeSslContext {
    void operator()(ssl_ctx_st* c) const;
  };
  std::unique_ptr<ssl_ctx_st, FreeSslContext> sslCtx_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  mutable std::mutex mutex_;
  std::deque<Reply> queue_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testsupport
