// A taxpayer's journal (yevmiye defteri) as its e-Defter files hold it: XBRL GL instance documents,
// each journal entry a gl-cor:entryHeader and each of its lines a gl-cor:entryDetail with the account,
// the amount, debit or credit, and the document it books (type, number, date). A file is XML, or a
// ZIP of them (the e-Defter package). What such a file brings is untrusted: its size, a ZIP's
// entries, what they unpack to and the lines are bounded for the whole read, a document type (DTD)
// is refused before anything it declares is read, and nothing is ever fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "base/decimal.h"

namespace archive {

struct JournalLine {
  std::string entry;  // the entry's number in the journal (gl-cor:entryNumberCounter), else its place
  int line = 0;       // the line's place in its entry, from 1
  std::string account, subAccount, accountName;  // "320", "320.01.005", "SATICILAR"
  base::Decimal amount;
  bool debit = true;
  std::string postingDate;  // YYYY-MM-DD
  // gl-cor:documentType ("invoice", "check", "other"...), its number and date as the journal gives
  // them; the counterparty's tax number where the line names one (gl-cor:identifierCode).
  std::string documentType, documentNumber, documentDate, counterparty;
  std::string comment;  // the line's, else the entry's
  std::string file;     // which file (or zip:entry) it came from
};

struct Ledger {
  std::string taxpayer;  // the organization's VKN the files name (gl-bus:organizationIdentifier), if any
  std::vector<JournalLine> lines;  // in the journal's order
};

struct LedgerLimits {
  std::size_t fileBytes = std::size_t{256} << 20;        // a file as it is on disk
  std::size_t xmlBytes = std::size_t{256} << 20;         // one journal document, unpacked
  std::uint64_t unpackedBytes = std::uint64_t{1} << 30;  // a read's ZIP entries together, unpacked
  std::size_t zipEntries = 1000;
  std::uint64_t ratio = 100;  // an entry over a MiB unpacking to more than this times its size: a bomb
  std::size_t lines = 5'000'000;
};

// A journal that cannot be read, or is refused: the message names the file and why.
class LedgerError : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// The journal's lines from every file given (the parts of a month's journal), in order. A ZIP's XML
// entries are read; its other entries (a berat, a signature file) are passed over. Throws LedgerError.
Ledger ReadLedger(const std::vector<std::string>& paths, const LedgerLimits& limits = {});
// The same from bytes already read; name says where they came from.
void ReadLedgerBytes(Ledger& ledger, const std::string& name, const std::string& bytes,
                     const LedgerLimits& limits = {});

}  // namespace archive
