// The document layer's failure: the message names what is wrong with the invoice.
#pragma once

#include "soap/errors.h"

namespace invoice {

class DocumentError : public soap::Exception {
 public:
  using Exception::Exception;
};

}  // namespace invoice
