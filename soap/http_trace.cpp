#include "soap/http_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>

#include "soap/errors.h"
#include "soap/http_client.h"

namespace soap::http {

std::unique_ptr<Trace> Trace::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Exception("The trace file " + path + " cannot be written: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    throw Exception("The trace file " + path + " is not a regular file of this user's");
  }
  return std::unique_ptr<Trace>(new Trace(fd));
}

Trace::~Trace() { ::close(fd_); }

std::string RedactSecrets(std::string_view text) {
  static const std::regex kPasswordElement(R"((<([A-Za-z_][\w.-]*:)?Password(\s[^>]*)?>)[^<]*(</))");
  static const std::regex kAuthorization(R"(((^|\n)(Proxy-)?Authorization:)[^\r\n]*)", std::regex::icase);
  static const std::regex kUrlPassword(R"(([A-Za-z][A-Za-z0-9+.-]*://[^/:@\s]*:)[^@/\s]*@)");
  std::string out(text);
  out = std::regex_replace(out, kPasswordElement, "$1***$4");
  out = std::regex_replace(out, kAuthorization, "$1 ***");
  out = std::regex_replace(out, kUrlPassword, "$1***@");
  return out;
}

void Trace::Record(const std::string& method, const std::string& url, std::string_view requestHeaders,
                   std::string_view requestBody, std::string_view responseHeaders,
                   std::string_view responseBody, const std::string& failure) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string record = "=== " + std::string(when) + " " + method + " " + MaskUrlPassword(url) + "\n";
  record += "--- request\n" + RedactSecrets(requestHeaders);
  record += RedactSecrets(requestBody);
  record += "\n--- response\n";
  if (!failure.empty()) record += "(failed: " + failure + ")\n";
  record += RedactSecrets(responseHeaders);
  record += RedactSecrets(responseBody);
  record += "\n\n";
  for (std::size_t at = 0; at < record.size();) {
    const ssize_t n = ::write(fd_, record.data() + at, record.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a trace that cannot be written never fails the call it records
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace soap::http
