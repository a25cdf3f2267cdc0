/*
 * Serves HTTP through libmicrohttpd: the constructor binds and listens, Serve starts the daemon
 * and a watch thread, and the destructor stops both. The library calls OnRequest several times per
 * request: first with the headers, then for each piece of the body, and last with no data, when
 * the handler runs and Queue hands over its answer. OnCompleted then logs the Exchange and frees
 * it. The Connection records are shared by the daemon's threads and the watch thread under one
 * mutex, and SetArrived starts and stops the deadline that Watch enforces on them.
 */
#include "standin/http_server.h"

#include "base/file.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// One accepted connection, as the deadline watch sees it.
struct Connection {
  int fd = -1;
  Clock::time_point since;  // accepted, or answered last
  // While false, the deadline runs. True from the moment the request is whole, or refused, until
  // OnCompleted.
  bool requestArrived = false;
};

// One request, from its headers to its answer.
struct Exchange {
  HttpRequest request;
  HttpResponse response;
  // Taken when OnRequest creates the Exchange, with the headers in, so the logged time leaves out
  // the wait for them.
  Clock::time_point start = Clock::now();
  bool tooLarge = false;
  bool answered = false;
};

std::string TooLargeText(std::size_t limit) {
  return "Request body too large: the limit is " + std::to_string(limit) + " bytes\n";
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The daemon's callbacks and the watch thread hold its address, so it must stay in place and
// outlive both.
struct HttpServer::Impl {
  HttpServerOptions options;
  Handler handler;
  Logger logger;
  MHD_Daemon* daemon = nullptr;
  base::file::UniqueFd listener;  // bound and listening; served once the daemon starts
  bool v6 = false;

  std::mutex mutex;  // guards connections; a connection leaves it before its socket is closed
  std::set<Connection*> connections;
  std::condition_variable wake;
  bool stopping = false;
  std::thread watch;

  // Cuts off connections whose request has not arrived whole within the deadline: a client that
  // trickles its headers or body, or keeps an idle connection, gives its socket back.
  void Watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Wakes every 100 ms, or at once for the destructor. A deadline of 10000 ms therefore cuts
      // in after 10000 to about 10100 ms.
      wake.wait_for(lock, std::chrono::milliseconds(100));
      const auto now = Clock::now();
      for (Connection* c : connections) {
        if (c->requestArrived || now - c->since < options.requestDeadline) continue;
        ::shutdown(c->fd, SHUT_RDWR);  // libmicrohttpd sees the socket end and cleans up
        // With since far in the future, now - since is negative, so later rounds pass over this
        // connection instead of shutting it down again until it is removed.
        c->since = Clock::time_point::max() - options.requestDeadline;
      }
    }
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      // Kept in the library's socket context, and deleted at the closed notification below.
      auto* c = new Connection();
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->fd = info ? info->connect_fd : -1;
      c->since = Clock::now();
      std::lock_guard lock(self->mutex);
      self->connections.insert(c);
      *socketContext = c;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* c = static_cast<Connection*>(*socketContext);
      {
        // Taking the mutex waits out a round of Watch that may be using c. Once erased, no later
        // round can reach it, so it can be deleted.
        std::lock_guard lock(self->mutex);
        self->connections.erase(c);
      }
      delete c;
      *socketContext = nullptr;
    }
  }

  void SetArrived(MHD_Connection* connection, bool arrived) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (!info || !info->socket_context) return;
    auto* c = static_cast<Connection*>(info->socket_context);
    std::lock_guard lock(mutex);
    c->requestArrived = arrived;
    // A kept-alive connection gets the whole deadline again, counted from now.
    if (!arrived) c->since = Clock::now();
  }

  // Hands the answer to libmicrohttpd, which copies the body because the Exchange may be freed
  // independently of the response. Returning MHD_NO makes the library drop the connection.
  static MHD_Result Queue(MHD_Connection* connection, Exchange& exchange, bool close) {
    const HttpResponse& r = exchange.response;
    MHD_Response* response = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                             MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    if (!r.contentType.empty())
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(r.status), response);
    // Gives up only this function's reference; a queued response is kept by the library until it
    // has been sent.
    MHD_destroy_response(response);
    exchange.answered = queued == MHD_YES;
    return queued;
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                              const char*, const char* uploadData, std::size_t* uploadSize,
                              void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    auto* exchange = static_cast<Exchange*>(*requestContext);
    if (!exchange) {  // the headers are in
      exchange = new Exchange();
      *requestContext = exchange;
      HttpRequest& req = exchange->request;
      req.method = method;
      req.path = url;
      MHD_get_connection_values(
          connection, MHD_HEADER_KIND,
          [](void* into, MHD_ValueKind, const char* key, const char* value) {
            // Keeps the first value when a header is repeated, as emplace does not overwrite.
            static_cast<HttpRequest*>(into)->headers.emplace(key, value ? value : "");
            return MHD_YES;
          },
          &req);
      MHD_get_connection_values(
          connection, MHD_GET_ARGUMENT_KIND,
          [](void* into, MHD_ValueKind, const char* key, const char*) {
            static_cast<HttpRequest*>(into)->arguments.insert(key);
            return MHD_YES;
          },
          &req);
      if (const MHD_ConnectionInfo* info =
              MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        // Zero-filled, so remoteAddress is empty when the address is neither IPv4 nor IPv6.
        char text[INET6_ADDRSTRLEN] = {};
        const sockaddr* addr = info->client_addr;
        if (addr->sa_family == AF_INET)
          inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
        else if (addr->sa_family == AF_INET6)
          inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
        req.remoteAddress = text;
      }
      // An announced length over the limit is refused before a byte of the body is read.
      const std::string length = req.Header(MHD_HTTP_HEADER_CONTENT_LENGTH);
      unsigned long long announced = 0;
      const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), announced);
      // A length that is no number or overflows is refused like one that is too large. A missing
      // one, as with a chunked body, passes and is counted piece by piece below. With maxBody at
      // 1048576, a length of 1048576 passes and 1048577 is refused.
      if (!length.empty() && (error != std::errc() || announced > self->options.maxBody)) {
        exchange->response = {413, "text/plain; charset=utf-8", TooLargeText(self->options.maxBody), ""};
        self->SetArrived(connection, true);
        return Queue(connection, *exchange, true);
      }
      // Nothing is queued yet, so the library goes on to the body and calls again, even when there
      // is none.
      return MHD_YES;
    }
    if (exchange->answered) {  // refused early: the rest of the body is not read
      *uploadSize = 0;
      return MHD_YES;
    }
    if (*uploadSize > 0) {  // a piece of the body, decoded from whatever framing
      // The subtraction cannot wrap: a piece is appended only when it fits, so the body never
      // exceeds maxBody. With 1048000 of 1048576 bytes held, a piece of 576 fits and one of 577
      // does not.
      if (!exchange->tooLarge && *uploadSize > self->options.maxBody - exchange->request.body.size()) {
        exchange->tooLarge = true;
        // Swapping frees the memory, where clear() could keep it. Later pieces are dropped, and
        // the last call answers 413.
        std::string().swap(exchange->request.body);
      }
      if (!exchange->tooLarge) exchange->request.body.append(uploadData, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    // No data is left, so the request is whole. Stopping the deadline first keeps Watch from
    // cutting off a client whose handler takes long.
    self->SetArrived(connection, true);
    if (exchange->tooLarge) {
      exchange->response = {413, "text/plain; charset=utf-8", TooLargeText(self->options.maxBody), ""};
      return Queue(connection, *exchange, true);
    }
    // Turns a std::exception into an answer of its own, so that it does not unwind into
    // libmicrohttpd's C code.
    try {
      exchange->response = self->handler(exchange->request);
    } catch (const std::exception& e) {
      exchange->response = {500, "text/plain; charset=utf-8", std::string("Server error: ") + e.what() + "\n",
                            ""};
    }
    return Queue(connection, *exchange, false);
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    // Frees the Exchange on every path, also for a request cut off before its answer, which is not
    // logged.
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(*requestContext));
    *requestContext = nullptr;
    self->SetArrived(connection, false);  // a kept-alive connection waits for its next request
    if (!exchange || !exchange->answered) return;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - exchange->start).count();
    if (self->logger) self->logger(exchange->request, exchange->response, ms);
  }
};

HttpServer::HttpServer(const HttpServerOptions& options, Logger logger) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = options;
  s.logger = std::move(logger);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options.port);
  if (getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("cannot resolve " + options.host);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  // Only the first address found is used. Its family is kept because Serve must tell the daemon
  // when the socket is IPv6.
  s.v6 = found->ai_family == AF_INET6;
  s.listener.Reset(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  // SO_REUSEADDR lets a restarted server bind while old connections on its port are still in
  // TIME_WAIT.
  if (!s.listener || ::setsockopt(s.listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(s.listener.Get(), found->ai_addr, found->ai_addrlen) != 0 ||
      ::listen(s.listener.Get(), SOMAXCONN) != 0)
    throw std::runtime_error("cannot listen on " + options.host + ":" + port);
}

void HttpServer::Serve(Handler handler) {
  Impl& s = *impl_;
  // Must be set before the daemon starts, as its threads may call OnRequest at once.
  s.handler = std::move(handler);
  unsigned flags = s.options.threadPerConnection
                       ? MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD
                       : MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TURBO;
  if (s.v6) flags |= MHD_USE_IPv6;
  // A pool of one is no pool: the per-connection mode takes no pool size.
  const unsigned pool = s.options.threadPerConnection ? 1u : std::max(1u, s.options.threads);
  s.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::OnRequest, &s, MHD_OPTION_LISTEN_SOCKET, s.listener.Get(),
      MHD_OPTION_THREAD_POOL_SIZE, pool, MHD_OPTION_CONNECTION_LIMIT, s.options.connectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, &s,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, &s, MHD_OPTION_END);
  if (!s.daemon) throw std::runtime_error("cannot serve on " + s.options.host + ":" + std::to_string(Port()));
  // Released only after success: until then the listener still owns the socket, and Port() in the
  // error message above can read it.
  s.listener.Release();  // the daemon's now, closed when it stops
  s.watch = std::thread([&s] { s.Watch(); });
}

HttpServer::~HttpServer() {
  if (!impl_->daemon) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->watch.join();
  // Closing the connections still calls OnConnection and OnCompleted, which use the mutex and the
  // logger, so this must finish before Impl is destroyed.
  MHD_stop_daemon(impl_->daemon);
}

// Once Serve has released the listener, only the daemon can name the port; before that the socket
// is asked. Returns 0 when neither can tell.
int HttpServer::Port() const {
  if (impl_->daemon) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
  }
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(impl_->listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace standin
