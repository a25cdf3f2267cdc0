/*
 * Gives the abort error its fixed message and its cancelled kind.
 */
#include "soap/errors.h"

#include "soap/messages.h"

namespace soap {

EAbort::EAbort() : Exception(messages::kOperationAborted, base::ErrorKind::Cancelled) {}

}  // namespace soap
