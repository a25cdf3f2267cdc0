// An archive record made from a fetched invoice: its fields read, its signature checked, its bytes
// hashed and its searchable text folded.
#pragma once

#include <string>
#include <string_view>

#include "archive/store.h"

namespace archive {

// number is the service's name for the invoice; the signature's verdict is checked against the roots
// in signerCaFile when one is named. Throws invoice::DocumentError when the bytes are not an invoice.
Record MakeRecord(const std::string& account, const std::string& number, std::string document,
                  const std::string& signerCaFile = "");

// The document's validity and findings (JSON) as a record keeps them, checked as on the day it
// was fetched (fetchedAt, UTC YYYY-MM-DDTHH:MM:SSZ): an issue date after that day is a warning.
void CheckRecordDocument(const std::string& document, const std::string& fetchedAt, std::string& validity,
                         std::string& findings);

// The bytes' SHA-256 in lower-case hex, as records keep it.
std::string Sha256Hex(std::string_view bytes);

}  // namespace archive
