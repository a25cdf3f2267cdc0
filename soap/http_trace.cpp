#include "soap/http_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/date.h"
#include "base/file.h"
#include "base/secrets.h"
#include "base/url.h"
#include "soap/errors.h"

namespace soap::http {

std::unique_ptr<Trace> Trace::Open(const std::string& path) {
  // Without blocking, so that a FIFO is refused rather than waited on; a file another user owns is
  // refused too (run as root, the trace would otherwise be written into it for that user to read).
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0 && errno == ENXIO)  // a FIFO nobody reads
    throw Exception("The trace file " + path + " is not a regular file of this user's");
  if (fd < 0) throw Exception("The trace file " + path + " cannot be written: " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    throw Exception("The trace file " + path + " is not a regular file of this user's");
  }
  return std::unique_ptr<Trace>(new Trace(fd));
}

Trace::~Trace() { ::close(fd_); }

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-'; }
bool IsSchemeChar(char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'; }

// The text of every element named Password, in any namespace: "<[prefix:]Password[ attributes]>"
// followed by text up to "</".
std::string HidePasswordElements(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  for (std::size_t lt = in.find('<'); lt != std::string_view::npos; lt = in.find('<', lt + 1)) {
    std::size_t at = lt + 1;
    auto name = [&] {
      const std::size_t start = at;
      if (at < in.size() && (IsAlpha(in[at]) || in[at] == '_'))
        while (++at < in.size() && IsNameChar(in[at])) {
        }
      return in.substr(start, at - start);
    };
    std::string_view local = name();
    if (at < in.size() && in[at] == ':' && !local.empty()) {
      ++at;
      local = name();
    }
    if (local != "Password" || at >= in.size()) continue;
    if (IsSpace(in[at])) at = in.find('>', at);
    if (at == std::string_view::npos || in[at] != '>') continue;
    const std::size_t textStart = at + 1;
    const std::size_t textEnd = in.find('<', textStart);
    if (textEnd == std::string_view::npos || in.substr(textEnd, 2) != "</") continue;
    out.append(in.substr(copied, textStart - copied)).append("***");
    copied = textEnd;
    lt = textEnd;  // the next search starts after the closing tag's "<"
  }
  return out.append(in.substr(copied));
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The value of every Authorization and Proxy-Authorization line, in any case.
std::string HideAuthorizationLines(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  for (std::size_t line = 0; line < in.size();) {
    std::string_view rest = in.substr(line);
    std::size_t name = 0;
    if (StartsWithIgnoringCase(rest, "authorization:"))
      name = 14;
    else if (StartsWithIgnoringCase(rest, "proxy-authorization:"))
      name = 20;
    const std::size_t end = std::min(in.find_first_of("\r\n", line), in.size());
    if (name) {
      out.append(in.substr(copied, line + name - copied)).append(" ***");
      copied = end;
    }
    const std::size_t next = in.find('\n', line);
    line = next == std::string_view::npos ? in.size() : next + 1;
  }
  return out.append(in.substr(copied));
}

// A URL's password: "scheme://user:password@", each URL in the text hidden as messages hide it.
std::string HideUrlPasswords(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t copied = 0;
  for (std::size_t sep = in.find("://"); sep != std::string_view::npos; sep = in.find("://", sep + 1)) {
    std::size_t start = sep;  // a letter begins the scheme, and scheme characters follow it up to "://"
    bool scheme = false;
    for (; start > copied && IsSchemeChar(in[start - 1]); --start) scheme = scheme || IsAlpha(in[start - 1]);
    if (!scheme) continue;
    std::size_t end = sep + 3;
    while (end < in.size() && !IsSpace(in[end]) && in[end] != '<' && in[end] != '>' && in[end] != '"') ++end;
    out.append(in.substr(copied, start - copied))
        .append(base::MaskUrlPassword(std::string(in.substr(start, end - start))));
    copied = sep = end;
    if (sep >= in.size()) break;
  }
  return out.append(in.substr(copied));
}

}  // namespace

// A scan of its own, linear in the text, rather than regular expressions: the bodies recorded can
// be tens of megabytes, and std::regex takes quadratic time and recursion as deep as a run of letters.
std::string RedactSecrets(std::string_view text) {
  return base::secrets::Hidden(HideUrlPasswords(HideAuthorizationLines(HidePasswordElements(text))));
}

void Trace::Record(const std::string& method, const std::string& url, std::string_view requestHeaders,
                   std::string_view requestBody, std::string_view responseHeaders,
                   std::string_view responseBody, const std::string& failure) {
  std::string record =
      "=== " + base::UtcMoment::Now().ToIso() + " " + method + " " + base::MaskUrlPassword(url) + "\n";
  record += "--- request\n" + RedactSecrets(requestHeaders);
  record += RedactSecrets(requestBody);
  record += "\n--- response\n";
  if (!failure.empty()) record += "(failed: " + failure + ")\n";
  record += RedactSecrets(responseHeaders);
  record += RedactSecrets(responseBody);
  record += "\n\n";
  (void)base::file::WriteAll(fd_, record);  // a trace that cannot be written never fails the call it records
}

}  // namespace soap::http
