// An invoice's fields for a person (aligned text with Turkish labels) and for a program (one JSON
// object; amounts are exact decimal strings with their currency).
#pragma once

#include <optional>
#include <string>

#include "invoice/ubl.h"

namespace invoice {

std::string SummaryText(const InvoiceDocument& invoice);
// karekod: the karekod's text the invoice's page carries; nullopt gives null.
std::string SummaryJson(const InvoiceDocument& invoice,
                        const std::optional<std::string>& karekod = std::nullopt);

}  // namespace invoice
