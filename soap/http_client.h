// The one place that speaks to libcurl: a blocking HTTP client that keeps its connection open
// between requests, with the TLS, proxy and time-out behaviour the transport expects of it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace soap::http {

// A failure of the HTTP client itself (connect, TLS, send, receive); what() is the client's text.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request body gave no bytes before its announced length was written.
class ShortBodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ClientSettings {
  std::string agent;
  std::string proxy;        // empty: the system's proxy configuration (the usual environment variables)
  std::string proxyBypass;  // hosts, separated by ";" or ","
  std::string userName;
  std::string password;
  std::string caFile;  // empty: the system's trusted certificates
  bool ignoreCertHostAndDate = false;
  int connectTimeoutMs = 0;  // 0: 60 s
  int sendTimeoutMs = 0;     // longest time without sending a byte; 0: 60 s
  int receiveTimeoutMs = 0;  // longest time without receiving a byte; 0: 60 s
};

struct Request {
  std::string method;  // "POST" or "GET"
  std::string url;
  std::vector<std::string> headers;  // whole header lines, in order
  std::string_view body;
  std::size_t singleSendLimit = 32768;  // larger bodies are streamed in pieces of at most this size
  std::function<void(std::size_t sent, std::size_t total)> onPostingData;
  std::function<void(std::size_t received, std::size_t total)> onReceivingData;
};

struct Response {
  long status = 0;
  std::string reason;          // the status line's reason phrase
  bool reasonReadable = true;  // false when the phrase is 4096 bytes or longer
  std::optional<std::string> contentType;
  std::string body;
};

class Client {
 public:
  explicit Client(ClientSettings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole response; throws ClientError or ShortBodyError.
  Response Perform(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the URL parses as an absolute http or https URL with a host (and no line breaks).
bool IsHttpUrl(const std::string& url);

// The URL with the password of its user-info part replaced by "***", for messages.
std::string MaskUrlPassword(const std::string& url);

}  // namespace soap::http
