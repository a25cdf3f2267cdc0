// The archive's failure: the message says what went wrong and where, never with a password.
#pragma once

#include "soap/errors.h"

namespace archive {

class ArchiveError : public soap::Exception {
 public:
  using Exception::Exception;
};

}  // namespace archive
