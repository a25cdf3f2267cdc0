// A supplier's dossier, for a letter from the tax office's risk analysis or an inspection: for one
// seller and a period, one ZIP with every signed original exactly as received (belgeler/), its
// signature's verdict and its check as made at receipt (denetim/), the delivery notes and answers
// linked to it (bagli/), the journal lines that book it when a journal is given (yevmiye.csv), a list
// of the invoices (ozet.csv), and manifest.csv with the size and SHA-256 of every other file.
#pragma once

#include <cstddef>
#include <string>

#include "archive/ledger.h"
#include "archive/store.h"

namespace archive {

struct DossierRequest {
  std::string taxpayer, seller;  // tax numbers
  std::string from, to;          // issue dates, YYYY-MM-DD, inclusive
  const Ledger* ledger = nullptr;
};

struct DossierResult {
  std::size_t invoices = 0, linked = 0, journalLines = 0;
  std::string manifestSha256;
};

// Writes the ZIP beside path and renames it over it when whole. Throws ArchiveError (also when the
// seller has no invoice of the taxpayer's in the period: an empty dossier proves nothing).
DossierResult WriteDossier(Store& store, const DossierRequest& request, const std::string& path);

// A document's name in a dossier or pack: letters, digits, '-' and '_' only, at most 80 characters.
std::string SafeFileName(const std::string& text);

}  // namespace archive
