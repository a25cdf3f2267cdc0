// URLs as messages show them: a password written into one never reaches a screen, a log or a trace.
#pragma once

#include <string>

namespace base {

// The URL with the password of its user information (scheme://user:password@host) replaced by "***";
// a URL without one comes back unchanged. A password holding "/", "?", "#" or "@" is masked whole.
std::string MaskUrlPassword(const std::string& url);

}  // namespace base
