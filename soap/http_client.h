// The one place that speaks to libcurl: a blocking HTTP/1.1 client that keeps its connection open
// between requests, with the TLS, proxy, time-out and size behaviour the transport expects of it.
// It reports what happened as a value; the transport decides what to raise.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soap::http {

inline constexpr int kDefaultTimeoutMs = 60000;       // connect, and idle while sending or receiving
inline constexpr int kDefaultCallTimeoutMs = 300000;  // a whole exchange
inline constexpr std::size_t kDefaultMaxResponseBytes = 256u << 20;  // a response body

struct ClientSettings {
  std::string agent;
  std::string proxy;        // empty: the system's proxy configuration (the usual environment variables)
  std::string proxyBypass;  // hosts, separated by ";" or ","
  std::string userName;
  std::string password;
  std::string
      caFile;  // empty: CURL_CA_BUNDLE, SSL_CERT_FILE or SSL_CERT_DIR as curl reads them, else the system's
  bool ignoreCertHostAndDate = false;
  int connectTimeoutMs = 0;          // 0: kDefaultTimeoutMs
  int sendTimeoutMs = 0;             // longest time without sending a byte; 0: kDefaultTimeoutMs
  int receiveTimeoutMs = 0;          // longest time without receiving a byte; 0: kDefaultTimeoutMs
  int callTimeoutMs = 0;             // longest time for the whole exchange; 0: kDefaultCallTimeoutMs
  std::size_t maxResponseBytes = 0;  // 0: kDefaultMaxResponseBytes
  std::string traceFile;             // every exchange recorded there, secrets hidden; empty: none
};

struct Request {
  std::string method;  // "POST" or "GET"
  std::string url;
  std::vector<std::string> headers;  // whole header lines, in order
  std::string_view body;
  std::size_t singleSendLimit = 32768;  // larger bodies are streamed in pieces of at most this size
  std::function<void(std::size_t sent, std::size_t total)> onPostingData;
  std::function<void(std::size_t received, std::size_t total)> onReceivingData;
  // When set and turned true, the exchange ends within a few milliseconds, as Failure::Aborted.
  const std::atomic<bool>* abort = nullptr;
};

enum class Failure {
  None,
  Transfer,   // connect, TLS, send, receive or a time-out; failureText says which
  ShortBody,  // the request body gave no bytes before its announced length was written
  Aborted,    // the request's abort flag was set
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase, as sent
  std::optional<std::string> contentType;
  std::string body;
  Failure failure = Failure::None;
  std::string failureText;  // one line, at most 255 bytes
};

class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole response. A failed exchange closes the connection.
  Response Perform(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the URL parses as an absolute http or https URL with a host (and no line breaks).
bool IsHttpUrl(const std::string& url);

}  // namespace soap::http
