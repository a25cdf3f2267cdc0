// Is this a sound e-invoice, and why not: the program's own check of a UBL-TR document. Each finding
// names its rule by a stable id, its severity, the element it is about (as an XPath and a line) and
// says what is wrong in Turkish. Amounts are compared exactly, never as binary floats.
#pragma once

#include <string>
#include <vector>

#include "base/xml.h"

namespace invoice {

enum class Severity { Error, Warning };

struct Finding {
  std::string rule;  // "FTR-PAYABLE", ...
  Severity severity = Severity::Error;
  std::string location;  // an XPath to the element, prefixes cbc:, cac:
  long line = 0;         // of that element in the document; 0 when unknown
  std::string message;   // Turkish
};

struct CheckOptions {
  std::string today;  // YYYY-MM-DD, the day the document is checked on (issue dates after it are a warning)
  // The karekod's text on the document's page (Rendering::karekod); when it is JSON, its number,
  // ETTN, tax numbers and totals are held against the document's. Empty: not checked.
  std::string karekod;
};

// The document must be parsed (ParseInvoice). Never throws for what the document holds.
std::vector<Finding> CheckDocument(const base::xml::Document& document, const CheckOptions& options);
// Only what CheckDocument finds of the karekod (FTR-KAREKOD), without the rest of the check.
std::vector<Finding> CheckKarekod(const base::xml::Document& document, const std::string& karekod);

const char* SeverityName(Severity severity);

// An element's path as findings give it: prefixes cbc:, cac:, ext: (none for others), a position
// where the element has same-named siblings.
std::string ElementPath(base::xml::Node element);  // "error", "warning"

// The check digits of Turkish tax numbers.
bool IsValidVkn(const std::string& vkn);    // 10 digits
bool IsValidTckn(const std::string& tckn);  // 11 digits, the first not 0

}  // namespace invoice
