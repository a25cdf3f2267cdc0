// The program's one error class. Every failure travels as an exception derived from base::Error,
// which carries the message shown to the user (UTF-8, never with a password) and what kind of
// failure it is, so that a screen chooses its words by the kind and never by the text.
#pragma once

#include <stdexcept>
#include <string>

#include "base/secrets.h"

namespace base {

enum class ErrorKind {
  General,    // anything not named below
  Cancelled,  // the user or the platform abandoned the operation
  Network,    // the service could not be reached, or the exchange broke off
  Service,    // the service answered with a failure of its own (a fault, a refusal)
  Malformed,  // bytes from outside that are not what they claim to be (XML, a document, a file)
  Storage,    // the archive could not be read or written
  Config,     // a setting is missing or malformed
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::General)
      : std::runtime_error(secrets::Hidden(message)), kind_(kind) {}
  std::string Message() const { return what(); }
  ErrorKind Kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace base
