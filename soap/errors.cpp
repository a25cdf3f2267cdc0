/*
 * Builds the texts the exceptions carry, by filling the %s and %d places of message templates with
 * ready-made strings in order.
 */
#include "soap/errors.h"

#include "soap/messages.h"

namespace soap {

EAbort::EAbort() : Exception(messages::kOperationAborted) {}

EDOMParseError::EDOMParseError(const std::string& reason, int line, const std::string& srcText)
    : Exception(
          Format(messages::kDOMParseError, {reason, "\r\n", "Line", std::to_string(line), "\r\n", srcText})),
      reason_(reason),
      line_(line),
      srcText_(srcText) {}

std::string Format(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd')) {
      // A placeholder with no argument left vanishes, and spare arguments are ignored: "%s at %d"
      // with only "x" gives "x at ".
      if (next != args.end()) out += *next++;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace soap
