// The document layer's failure: the message names what is wrong with the invoice.
#pragma once

#include "base/error.h"

namespace invoice {

class DocumentError : public base::Error {
 public:
  explicit DocumentError(const std::string& message) : Error(message, base::ErrorKind::Malformed) {}
};

}  // namespace invoice
