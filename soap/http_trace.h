// A record of every HTTP exchange in a file the user names, to see what went over the wire: the
// request and response headers and bodies, with every secret replaced by "***" (the password
// element's text, Authorization headers, a password in a URL). The file is the user's alone (0600).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace soap::http {

class Trace {
 public:
  // Opens (creating with mode 0600, or appending) the file; throws soap::Exception when it cannot.
  static std::unique_ptr<Trace> Open(const std::string& path);
  ~Trace();
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  // One exchange; the header blocks as they went and came, the outcome when it failed.
  void Record(const std::string& method, const std::string& url, std::string_view requestHeaders,
              std::string_view requestBody, std::string_view responseHeaders, std::string_view responseBody,
              const std::string& failure);

 private:
  explicit Trace(int fd) : fd_(fd) {}
  int fd_;
};

// The text with its secrets replaced by "***": the content of any element named Password (in any
// namespace), the value of Authorization and Proxy-Authorization header lines, a URL's password.
std::string RedactSecrets(std::string_view text);

}  // namespace soap::http
