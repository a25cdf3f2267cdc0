// The service's invoice list text, read strictly: a header line "Fatura No | Tarih | Tutar" and one
// "NUMBER | YYYY-MM-DD | AMOUNT CURRENCY" line per invoice, or the sentence that says the range has
// none. Anything else is an error, never an empty list.
#pragma once

#include <string>
#include <vector>

namespace archive {

struct ListedInvoice {
  std::string number;
  std::string issueDate;
  std::string amount;  // as the list writes it: "1.234,50 TRY"
};

// Throws ArchiveError naming the line that cannot be read.
std::vector<ListedInvoice> ParseListText(const std::string& text);

}  // namespace archive
