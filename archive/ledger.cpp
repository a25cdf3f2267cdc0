/*
 * Turns XBRL GL journal files into the flat list of lines a Ledger holds. Bytes tells a ZIP from
 * plain XML by its first bytes, Zip unpacks the .xml entries one after another, and both ways end
 * in Journal, which parses one document, lets Walk find the entry headers and has Entry make a
 * line of each detail. One Reader serves a whole ReadLedger call, so the unpacked total, the entry
 * count and the line limit run on from file to file. A refusal throws LedgerError, and ReadLedger
 * then returns no partial journal.
 */
#include "archive/ledger.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "base/c_handle.h"
#include "base/file.h"
#include "base/text.h"
#include "base/xml.h"

namespace archive {
namespace {

namespace xml = base::xml;

constexpr const char* kGlCor = "http://www.xbrl.org/int/gl/cor/2006-10-25";
constexpr const char* kGlBus = "http://www.xbrl.org/int/gl/bus/2006-10-25";

using ZipCloser = base::CFree<zip_discard>;
using ZipFileCloser = base::CFree<zip_fclose>;

// Rounds down to whole MiB: 268435456 >> 20 gives 256.
std::string Mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The signature of a ZIP's first local file header. A ZIP without entries starts with other bytes,
// so it goes to the XML parser and is refused there.
bool IsZip(const std::string& bytes) { return bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0; }

bool EndsInXml(const std::string& name) {
  return name.size() > 4 && base::text::AsciiLower(name.substr(name.size() - 4)) == ".xml";
}

std::string Text(xml::Node parent, const char* ns, const char* name) {
  return xml::TrimmedText(xml::FindChild(parent, ns, name));
}

class Reader {
 public:
  Reader(Ledger& ledger, const LedgerLimits& limits) : ledger_(ledger), l_(limits) {}

  void Bytes(const std::string& name, const std::string& bytes) {
    if (IsZip(bytes)) return Zip(name, bytes);
    if (bytes.size() > l_.xmlBytes) throw LedgerError(name + ": larger than " + Mib(l_.xmlBytes));
    Journal(name, bytes);
  }

 private:
  // Entries go to Journal and not back to Bytes, so a ZIP inside a ZIP is not opened.
  void Zip(const std::string& name, const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads bytes in place, so they have to
    // outlive zip.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    std::unique_ptr<zip_t, ZipCloser> zip(source ? zip_open_from_source(source, ZIP_RDONLY, &error)
                                                 : nullptr);
    if (!zip) {
      // A successful open takes the source over; a failed one does not, so it is freed here.
      if (source) zip_source_free(source);
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw LedgerError(name + ": not a ZIP that can be read (" + why + ")");
    }
    zip_error_fini(&error);
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > l_.zipEntries)
      throw LedgerError(name + ": a ZIP of more than " + std::to_string(l_.zipEntries) + " entries");
    bool any = false;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        throw LedgerError(name + ": entry " + std::to_string(i + 1) + " cannot be read");
      const std::string entry = st.name;
      if (!EndsInXml(entry)) continue;  // a berat's signature, a note
      const std::string shown = std::string(name).append(":").append(entry);
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw LedgerError(shown + ": encrypted");
      // A size the ZIP does not give counts as 0, and ReadEntry then refuses the entry as soon as
      // it yields a byte.
      const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      const std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
      if (size > l_.xmlBytes) throw LedgerError(shown + ": larger than " + Mib(l_.xmlBytes) + " unpacked");
      // Entries up to 1 MiB are let off, since short repetitive XML can pack very tightly. Above
      // that, 50 MiB packed into 400 KiB gives 52428800 / 409600 = 128, refused at the default of
      // 100. The max keeps a packed size of 0 from dividing by zero.
      if (size > (std::uint64_t{1} << 20) && size / std::max<std::uint64_t>(packed, 1) >= l_.ratio)
        throw LedgerError(shown + ": unpacks to more than " + std::to_string(l_.ratio) +
                          " times its packed size (a ZIP bomb)");
      // Charged on the declared size before unpacking; ReadEntry then holds the entry to that
      // size. Plain XML files do not add to this total.
      if (unpacked_ + size > l_.unpackedBytes)
        throw LedgerError(shown + ": the journal's files unpack to more than " + Mib(l_.unpackedBytes));
      unpacked_ += size;
      Journal(shown, ReadEntry(zip.get(), i, size, shown));
      any = true;
    }
    if (!any) throw LedgerError(name + ": a ZIP without a journal (no .xml file in it)");
  }

  // Reads no more than the header says: an entry that holds more is refused, whatever it claims.
  static std::string ReadEntry(zip_t* zip, zip_uint64_t index, std::uint64_t size, const std::string& shown) {
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, index, 0));
    if (!file) throw LedgerError(shown + ": cannot be unpacked: " + zip_strerror(zip));
    // One byte more than declared: an entry true to its header leaves it unfilled and ends with a
    // read of 0, a longer one fills it and is refused. With size 10 the buffer is 11, and have
    // reaching 11 is the refusal.
    std::string data(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), data.data() + have, data.size() - have);
      if (n < 0) throw LedgerError(shown + ": cannot be unpacked: " + zip_file_strerror(file.get()));
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
      if (have > size) throw LedgerError(shown + ": holds more than its header says");
    }
    // Cuts off the spare byte, and more if the entry ended early: a short entry is not refused
    // here.
    data.resize(have);
    return data;
  }

  void Journal(const std::string& name, const std::string& bytes) {
    xml::Document doc;
    try {
      doc = xml::Document::Parse(bytes, true);
    } catch (const xml::ParseError& e) {
      if (e.Reason() == xml::messages::kDocumentTypeNotAllowed)
        throw LedgerError(name +
                          ": declares a document type (DTD), which a journal never does: refused unread");
      throw LedgerError(name + ": not well-formed XML (line " + std::to_string(e.Line()) + ": " + e.Reason() +
                        ")");
    } catch (const base::Error& e) {
      throw LedgerError(name + ": cannot be read (" + std::string(e.what()) + ")");
    }
    // Compared after the walk, so that a file without journal lines is refused even when earlier
    // files brought some.
    const std::size_t before = ledger_.lines.size();
    Walk(name, doc.Root(), 0);
    if (ledger_.lines.size() == before)
      throw LedgerError(name + ": no journal entry in it (gl-cor:entryHeader with gl-cor:entryDetail)");
  }

  // Searches in document order. An entry header goes to Entry and is not searched further; other
  // elements are descended into until depth reaches 16, which bounds the recursion on deeply
  // nested input.
  void Walk(const std::string& name, xml::Node node, int depth) {
    for (xml::Node c = node.FirstChild(); c; c = c.NextSibling()) {
      if (!c.IsElement()) continue;
      const std::string local = c.LocalName();
      const std::string ns = c.NamespaceURI();
      if (ns == kGlCor && local == "entryHeader") {
        Entry(name, c);
      } else if (ns == kGlBus && local == "organizationIdentifier") {
        // The first non-empty identifier wins across all files; later ones are not compared with
        // it.
        if (ledger_.taxpayer.empty()) ledger_.taxpayer = xml::TrimmedText(c);
      } else if (depth < 16) {
        Walk(name, c, depth + 1);
      }
    }
  }

  void Entry(const std::string& name, xml::Node header) {
    // Counted over the whole read, so the fallback number goes on from file to file: after 40
    // entries, one without a number is #41.
    ++entries_;
    std::string number = Text(header, kGlCor, "entryNumberCounter");
    if (number.empty()) number = Text(header, kGlCor, "entryNumber");
    if (number.empty()) number = "#" + std::to_string(entries_);
    const std::string entryComment = Text(header, kGlCor, "entryComment");
    int place = 0;
    for (xml::Node d = header.FirstChild(); d; d = d.NextSibling()) {
      if (!d.IsElement() || d.LocalName() != "entryDetail" || d.NamespaceURI() != kGlCor) continue;
      // Tested before the line is added, so a journal of exactly the limit is taken.
      if (ledger_.lines.size() >= l_.lines)
        throw LedgerError(name + ": more than " + std::to_string(l_.lines) + " journal lines");
      JournalLine l;
      l.entry = number;
      l.line = ++place;
      l.file = name;
      const xml::Node account = xml::FindChild(d, kGlCor, "account");
      l.account = Text(account, kGlCor, "accountMainID");
      l.accountName = Text(account, kGlCor, "accountMainDescription");
      l.subAccount = Text(xml::FindChild(account, kGlCor, "accountSub"), kGlCor, "accountSubID");
      const std::string where =
          std::string(name).append(": entry ").append(number).append(", line ").append(std::to_string(place));
      if (l.account.empty()) throw LedgerError(where + ": no account (gl-cor:accountMainID)");
      const std::string amount = Text(d, kGlCor, "amount");
      const auto value = base::Decimal::Parse(amount);
      if (!value)
        throw LedgerError(where + ": the amount '" + base::text::EscapeControls(amount) + "' is no number");
      l.amount = *value;
      const std::string code = base::text::AsciiLower(Text(d, kGlCor, "debitCreditCode"));
      // A missing or unknown code has to throw: debit starts as true in JournalLine, so a line let
      // through would count as a debit.
      if (code == "d" || code == "debit")
        l.debit = true;
      else if (code == "c" || code == "credit")
        l.debit = false;
      else
        throw LedgerError(where + ": debitCreditCode '" + base::text::EscapeControls(code) +
                          "' is neither D nor C");
      l.postingDate = Text(d, kGlCor, "postingDate");
      l.documentType = base::text::AsciiLower(Text(d, kGlCor, "documentType"));
      l.documentNumber = Text(d, kGlCor, "documentNumber");
      l.documentDate = Text(d, kGlCor, "documentDate");
      l.counterparty = Text(xml::FindChild(d, kGlCor, "identifierReference"), kGlCor, "identifierCode");
      l.comment = Text(d, kGlCor, "detailComment");
      if (l.comment.empty()) l.comment = entryComment;
      ledger_.lines.push_back(std::move(l));
    }
  }

  Ledger& ledger_;
  const LedgerLimits& l_;
  std::uint64_t unpacked_ = 0;
  std::size_t entries_ = 0;
};

}  // namespace

// Appends to ledger, and lines read before a failure stay in it. Each call has its own Reader, so
// the unpacked total and the entry count start at zero, while the line limit counts what the
// ledger already holds.
void ReadLedgerBytes(Ledger& ledger, const std::string& name, const std::string& bytes,
                     const LedgerLimits& limits) {
  Reader(ledger, limits).Bytes(name, bytes);
}

Ledger ReadLedger(const std::vector<std::string>& paths, const LedgerLimits& limits) {
  Ledger ledger;
  Reader reader(ledger, limits);
  for (const std::string& path : paths) {
    std::string bytes;
    try {
      bytes = base::file::ReadRegularFile(path, limits.fileBytes);
    } catch (const base::file::ReadError& e) {
      throw LedgerError(path + ": " + e.what());
    }
    reader.Bytes(path, bytes);
  }
  return ledger;
}

}  // namespace archive
