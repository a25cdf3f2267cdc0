// An invoice's fields for a person (aligned text with Turkish labels) and for a program (one JSON
// object; amounts are exact decimal strings with their currency).
#pragma once

#include <string>

#include "invoice/ubl.h"

namespace invoice {

std::string SummaryText(const InvoiceDocument& invoice);
std::string SummaryJson(const InvoiceDocument& invoice);

}  // namespace invoice
