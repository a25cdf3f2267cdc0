/*
 * Runs a scripted HTTP/1.1 server on loopback, with one thread that accepts and one thread for
 * each accepted connection. Bytes come in through Stream, which hides whether TLS is in use; Serve
 * cuts requests out of them, records each one, asks NextReply for the answer and then writes it or
 * misbehaves as the reply says. mutex_ guards the reply queue, the recorded requests and the open
 * descriptors, while stopping_ tells the loops to end. The destructor depends on a fixed order:
 * acceptor first, then the connections, then the workers.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "base/text.h"

namespace testsupport {
namespace {

// A connection's byte stream, plain or TLS.
class Stream {
 public:
  // Takes over ssl, which the destructor frees, but not fd: Serve closes that after the stream is
  // gone, so the TLS close notice still has a socket to go out on.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  // Bytes read, 0 at end of stream or error; waits at most timeoutMs.
  long Read(char* buf, std::size_t n, int timeoutMs) {
    // Bytes already decrypted sit inside the SSL object where poll cannot see them, so waiting on
    // the socket would time out with data at hand.
    if (!(ssl_ && SSL_pending(ssl_) > 0)) {
      pollfd p{fd_, POLLIN, 0};
      // A timeout gives -1, kept apart from the 0 of a finished stream so that Serve can go on
      // waiting for a slow client.
      if (poll(&p, 1, timeoutMs) <= 0) return -1;
    }
    if (ssl_) return std::max(0, SSL_read(ssl_, buf, static_cast<int>(n)));
    return std::max<long>(0, ::recv(fd_, buf, n, 0));
  }
  // Loops because one call may take only part of the data; false means the connection no longer
  // accepts bytes.
  bool Write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // MSG_NOSIGNAL covers the plain branch only; SSL_write takes no such flag and relies on
      // SIGPIPE being ignored, as the constructor sets it.
      const long n = ssl_ ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                          : ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (base::text::EqualsIgnoringAsciiCase(k, name)) return v;
  return {};
}

Reply Reply::Xml(std::string body, int status, std::string reason) {
  Reply r;
  r.body = std::move(body);
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

LoopbackServer::LoopbackServer(Handler handler, const Tls* tls) : handler_(std::move(handler)) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-write is a case under test, not a crash
  if (tls) {
    sslCtx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = sslCtx_.get();
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server: cannot load the TLS certificate");
    tls_ = true;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one, for Url and
  // Port.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the members set above. The socket already listens, so a
  // client may connect as soon as the constructor returns.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // Once the acceptor is joined nobody adds workers, so workers_ can be walked below without the
  // lock.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Wakes workers blocked in a read or write. The lock is let go before the joins, because a
    // worker takes it on its way out.
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  ::close(listenFd_);
}

void LoopbackServer::FreeSslContext::operator()(ssl_ctx_st* c) const { SSL_CTX_free(c); }

std::string LoopbackServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::Enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Queue first, then the handler, then an empty 200. The handler runs outside the lock, so it may
// call Enqueue or Requests without a deadlock, but several connections may be in it at once.
Reply LoopbackServer::NextReply(const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      Reply r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
  }
  if (handler_) return handler_(request);
  return Reply::Xml("");
}

void LoopbackServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms limit lets the loop look at stopping_ even when nobody connects.
    if (poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    const int connection = ++connections_;
    std::lock_guard lock(mutex_);
    openFds_.push_back(fd);
    workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
  }
}

void LoopbackServer::Serve(int fd, int connection) {
  int one = 1;
  // Small writes go out at once instead of being gathered, which the byte-by-byte Drip reply
  // depends on.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(sslCtx_.get());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // the client refused our certificate
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  {
    Stream stream(fd, ssl);
    // Lives across requests: bytes that arrive beyond the end of one request are the start of the
    // next.
    std::string buffer;
    char chunk[65536];
    // Appends what arrives within 100 ms; false once the connection or the server is closing.
    auto readMore = [&] {
      const long n = stream.Read(chunk, sizeof chunk, 100);
      if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
      return n != 0 && !(n < 0 && stopping_);
    };
    while (!stopping_) {
      // Request line and headers.
      std::size_t headerEnd;
      while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) goto done;
      }
      RecordedRequest req;
      req.connection = connection;
      {
        const std::string head = buffer.substr(0, headerEnd);
        std::size_t pos = head.find("\r\n");
        const std::string requestLine = head.substr(0, pos);
        const auto sp1 = requestLine.find(' ');
        // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from
        // 5, "/a".
        const auto sp2 = requestLine.find(' ', sp1 + 1);
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        // pos stands on the line break before the next header. The last header has none after it,
        // as head was cut there, so pos becomes npos and the loop ends once that line is taken.
        while (pos != std::string::npos && pos < head.size()) {
          const std::size_t start = pos + 2;
          pos = head.find("\r\n", start);
          const std::string line =
              head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          req.headers.emplace_back(line.substr(0, colon), value);
        }
      }
      const std::string lengthText = req.Header("Content-Length");
      const std::size_t length = lengthText.empty() ? 0 : std::stoull(lengthText);
      // The 4 is the blank line's "\r\n\r\n": with headerEnd at 100 and a length of 20, it reads
      // on until 124 bytes are there.
      while (buffer.size() < headerEnd + 4 + length) {
        if (!readMore()) goto done;
      }
      req.body = buffer.substr(headerEnd + 4, length);
      req.raw = buffer.substr(0, headerEnd + 4 + length);
      buffer.erase(0, headerEnd + 4 + length);
      {
        // Recorded before the reply is chosen, so a client that has its answer can count on
        // Requests holding its request.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }

      const Reply reply = NextReply(req);
      if (reply.misbehave == Reply::Misbehave::CloseWithoutAnswer) break;
      if (reply.misbehave == Reply::Misbehave::Stall) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.stallMs);
        // Sleeps in short steps so that a long stall does not hold up the destructor.
        while (!stopping_ && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      if (reply.misbehave == Reply::Misbehave::Endless) {
        stream.Write(out + "Connection: close\r\n\r\n");
        const std::string chunk(65536, 'x');
        // Write fails once the client hangs up or the destructor shuts the socket down, and that
        // ends the loop.
        while (!stopping_ && stream.Write(chunk)) {
        }
        break;
      }
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += reply.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
      if (reply.misbehave == Reply::Misbehave::CloseMidBody) {
        // The length announced above is the full one; of a 9-byte body only 4 bytes follow.
        out += reply.body.substr(0, reply.body.size() / 2);
        stream.Write(out);
        break;
      }
      out += reply.body;
      if (reply.misbehave == Reply::Misbehave::Drip) {
        // Status line and headers drip too, so 200 bytes in all at a stallMs of 10 take about 2
        // seconds. The connection closes afterwards whatever keepAlive says.
        for (std::size_t i = 0; i < out.size() && !stopping_; ++i) {
          if (!stream.Write(out.substr(i, 1))) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(reply.stallMs));
        }
        break;
      }
      if (!stream.Write(out) || !reply.keepAlive) break;
    }
  done:;
  }
  {
    std::lock_guard lock(mutex_);
    // Off the list before the close, as the system may hand the number out again at once and the
    // destructor would then shut down another descriptor.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  }
  ::close(fd);
  // Counted after the close, so a test that sees the number rise knows the descriptor is gone.
  ++closed_;
}

}  // namespace testsupport
