// The archive's failure: the message says what went wrong and where, never with a password.
#pragma once

#include <string>

#include "base/error.h"

namespace archive {

class ArchiveError : public base::Error {
 public:
  explicit ArchiveError(const std::string& message, bool unavailable = false, bool retryable = false)
      : Error(message, base::ErrorKind::Storage), unavailable_(unavailable), retryable_(retryable) {}
  // The archive itself cannot go on, whatever is stored next: its disk is full, it cannot be written
  // or read, its server is gone. A sync stops at such an error instead of trying every invoice.
  bool Unavailable() const { return unavailable_; }
  // The transaction met another writer's (a deadlock, a serialization failure): the same transaction
  // again may well go through.
  bool Retryable() const { return retryable_; }

 private:
  bool unavailable_;
  bool retryable_;
};

}  // namespace archive
