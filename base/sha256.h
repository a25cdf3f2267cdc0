// SHA-256 as lower-case hex, the form the archive, the manifests and the exports keep.
#pragma once

#include <string>
#include <string_view>

namespace base {

std::string Sha256Hex(std::string_view bytes);

}  // namespace base
