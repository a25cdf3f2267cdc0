// URLs as messages show them: a password written into one never reaches a screen, a log or a trace.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The URL with the password of its user information (scheme://user:password@host) replaced by "***";
// a URL without one comes back unchanged. A password holding "/", "?", "#" or "@" is masked whole.
std::string MaskUrlPassword(const std::string& url);

// Text as a URL's piece: letters, digits, "-_.~" and the characters of keep as they are, every other
// byte %XX.
std::string PercentEncoded(std::string_view text, std::string_view keep = "");

}  // namespace base
