// Fixed texts with markers: every message format of the program uses %s and %d, filled in order.
#pragma once

#include <initializer_list>
#include <string>

namespace base {

// Fills the %s and %d markers of a message format in order; markers beyond the arguments vanish.
std::string Format(const std::string& format, std::initializer_list<std::string> args);

}  // namespace base
