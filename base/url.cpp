#include "base/url.h"

#include <cctype>

namespace base {

std::string MaskUrlPassword(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return url;
  const auto userStart = sep + 3;
  const auto colon = url.find(':', userStart);
  if (colon == std::string::npos) return url;
  // The user name itself never holds these; a colon after one of them is a port or in the path.
  if (url.find_first_of("/?#@", userStart) < colon) return url;
  const auto authorityEnd = url.find_first_of("/?#", colon + 1);
  auto at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at == std::string::npos || at < colon) {
    // A password that holds "/", "?" or "#" ends at the next "@"; digits alone up to the path are a port.
    const std::string_view beforePath(
        url.data() + colon + 1, (authorityEnd == std::string::npos ? url.size() : authorityEnd) - colon - 1);
    if (!beforePath.empty() && beforePath.find_first_not_of("0123456789") == std::string_view::npos)
      return url;
    at = url.find('@', colon + 1);
    if (at == std::string::npos) return url;
  }
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string PercentEncoded(std::string_view text, std::string_view keep) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' ||
        keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

}  // namespace base
