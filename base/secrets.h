// The secrets this process was given (the service account's password): never in a message or a
// trace, wherever a peer echoes them (a fault string that quotes the request, a server's error).
#pragma once

#include <string>
#include <string_view>

namespace base::secrets {

// Remembers a secret for Hidden; one shorter than three bytes is not (it would hide ordinary text).
void Remember(std::string_view secret);
// The text with every remembered secret replaced by "***".
std::string Hidden(std::string text);

}  // namespace base::secrets
