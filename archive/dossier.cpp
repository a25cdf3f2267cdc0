/*
 * Gathers one seller's incoming invoices for a taxpayer and period in memory and writes them, with
 * their checks, linked documents and CSV lists, as one ZIP. WriteDossier picks the invoices and
 * passes every entry through Files::Add, which settles its name and notes its size and hash in the
 * manifest. WriteZip runs last, so an error while gathering leaves path untouched.
 */
#include "archive/dossier.h"

#include <zip.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <set>

#include "archive/books.h"
#include "archive/export.h"
#include "archive/sheets.h"
#include "base/sha256.h"
#include "invoice/codes.h"

namespace archive {
namespace {

// The formula guard runs before the quoting, so that its apostrophe ends up inside the quotes. A
// field with a comma, a quote or a line end is quoted and its inner quotes doubled: =A1,"x"
// becomes "'=A1,""x""".
std::string CsvField(const std::string& text) {
  std::string safe = WithoutFormula(text);
  if (safe.find_first_of(",\"\r\n") == std::string::npos) return safe;
  std::string quoted = "\"";
  for (const char c : safe) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + CsvField(fields[i]);
  return line + "\r\n";
}

// The files of the ZIP in the order they go in; their bytes live until the ZIP is closed.
struct Files {
  std::deque<std::pair<std::string, std::string>> files;
  std::set<std::string> names;
  std::string manifest = "dosya,boyut,sha256\r\n";

  void Add(std::string name, std::string bytes) {
    // Two documents of one name (a seller's repeated number) keep both.
    for (int n = 2; names.count(name); ++n) {
      // The counter goes before the extension and onto the name tried last: a third a.xml finds
      // a.xml and a_2.xml taken and becomes a_2_3.xml. The name must hold a dot, since substr
      // throws on npos.
      const auto dot = name.rfind('.');
      name = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
    }
    names.insert(name);
    manifest += CsvLine({name, std::to_string(bytes.size()), base::Sha256Hex(bytes)});
    files.emplace_back(std::move(name), std::move(bytes));
  }
};

// The delivery notes and answers linked to the invoice, under bagli/NAME/; how many.
std::size_t AddLinked(Store& store, const Row& row, const std::string& name, Files& files) {
  std::size_t added = 0;
  for (const Row& linked : store.Linked(row.account, row.number)) {
    if (linked.kind != "DespatchAdvice" && linked.kind != "ApplicationResponse" &&
        linked.kind != "ReceiptAdvice")
      continue;
    const auto bytes = store.Document(linked.account, linked.number);
    // A linked record without bytes is passed over and not counted, while a missing invoice stops
    // the whole dossier.
    if (!bytes) continue;
    const std::string linkedNumber = linked.invoiceId.empty() ? linked.number : linked.invoiceId;
    files.Add("bagli/" + name + "/" + SafeFileName(linked.kind) + "_" + SafeFileName(linkedNumber) + ".xml",
              *bytes);
    ++added;
  }
  return added;
}

// The files and the manifest last, beside path, renamed over it when whole.
void WriteZip(const Files& files, const std::string& manifest, const std::string& path) {
  TempBeside temp(path);
  int error = 0;
  zip_t* zip = zip_open(temp.Path().c_str(), ZIP_TRUNCATE, &error);
  if (!zip) throw ArchiveError("cannot write the ZIP " + path);
  auto add = [&](const std::string& name, const std::string& bytes) {
    // The last argument 0 leaves the buffer with the caller: libzip reads it at zip_close, so
    // files and manifest must outlive that call.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (!source) return false;
    // A successful add hands the source to the archive; after a failed one it is still ours to
    // free.
    if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      return false;
    }
    return true;
  };
  bool added = true;
  for (const auto& [name, bytes] : files.files) added = added && add(name, bytes);
  added = added && add("manifest.csv", manifest);
  if (!added || zip_close(zip) != 0) {
    // Copied out first, because zip_discard frees the error text with zip. A failed zip_close
    // leaves zip allocated, so the discard is due in both cases.
    const std::string why = zip_strerror(zip);
    zip_discard(zip);
    throw ArchiveError("cannot write the ZIP " + path + ": " + why);
  }
  temp.Keep();
}

}  // namespace

// Works byte by byte, so a non-ASCII UTF-8 letter is dropped whole: "Ünal/5" gives "nal5".
// Different texts can thus give one name, which Files::Add then tells apart; a text with nothing
// left gives "belge".
std::string SafeFileName(const std::string& text) {
  std::string out;
  for (const char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out += c;
  if (out.size() > 80) out.resize(80);
  return out.empty() ? std::string("belge") : out;
}

DossierResult WriteDossier(Store& store, const DossierRequest& request, const std::string& path) {
  Query q;
  q.taxpayer = request.taxpayer;
  q.direction = kIncoming;
  q.fromDate = request.from;
  q.toDate = request.to;
  q.order = Query::Order::IssueDate;
  q.descending = false;
  std::vector<std::pair<Row, Figures>> invoices;
  ForEachInvoice(store, q, [&](const Row& row, const Figures& f) {
    // The seller is compared here, by the tax number in the document's figures, as the query
    // narrows only by taxpayer, direction and dates.
    if (f.supplierTaxNumber == request.seller) invoices.emplace_back(row, f);
  });
  if (invoices.empty())
    throw ArchiveError("the seller " + request.seller + " has no invoice to " + request.taxpayer +
                       " issued from " + request.from + " to " + request.to);
  // The journal's invoice lines by document number.
  std::map<std::string, std::vector<std::size_t>> journal;
  if (request.ledger)
    for (std::size_t i = 0; i < request.ledger->lines.size(); ++i) {
      const JournalLine& l = request.ledger->lines[i];
      // Lines are kept by index into the ledger. DocumentNumberKey is applied here and at the
      // lookup below, and must be the same on both sides for them to meet.
      if (l.documentType == "invoice" && !l.documentNumber.empty())
        journal[DocumentNumberKey(l.documentNumber)].push_back(i);
    }

  DossierResult result;
  Files files;
  std::string list =
      CsvLine({"fatura_no", "tarih", "ettn", "satici", "satici_vkn", "odenecek", "para_birimi", "kdv_tl",
               "imza", "denetim", "yanit", "geldigi_yer", "geldigi_an", "belge", "yevmiye_maddeleri"});
  std::string journalCsv =
      CsvLine({"fatura_no", "dosya", "madde", "satir", "hesap", "alt_hesap", "hesap_adi", "borc_alacak",
               "tutar", "belge_turu", "belge_no", "belge_tarihi", "karsi_taraf", "aciklama"});
  for (const auto& [row, f] : invoices) {
    const std::string number = row.invoiceId.empty() ? row.number : row.invoiceId;
    // Eight characters of the UUID help keep apart invoices that share a number; the XML, the
    // check and the folder of linked documents all use this name.
    const std::string name =
        SafeFileName(number) + (row.uuid.empty() ? "" : "_" + SafeFileName(row.uuid).substr(0, 8));
    const auto document = store.Document(row.account, row.number);
    if (!document) throw ArchiveError("the archive no longer holds " + number);
    const std::string file = "belgeler/" + name + ".xml";
    files.Add(file, *document);
    nlohmann::json check = {{"fatura_no", number},
                            {"ettn", row.uuid},
                            {"tarih", row.issueDate},
                            {"satici", row.supplierName},
                            {"alici", row.customerName},
                            {"odenecek", row.payable},
                            {"para_birimi", row.currency},
                            {"imza", invoice::NameOf(row.signature)},
                            {"imza_tr", invoice::InTurkish(row.signature)},
                            {"denetim", invoice::NameOf(row.validity)},
                            {"denetim_tr", invoice::InTurkish(row.validity)},
                            {"yanit", row.answer},
                            {"geldigi_yer", row.source},
                            {"geldigi_an", row.arrivedAt}};
    const auto findings = store.Findings(row.account, row.number);
    check["bulgular"] = findings ? nlohmann::json::parse(*findings, nullptr, false) : nlohmann::json::array();
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw and end the dossier.
    files.Add("denetim/" + name + ".json",
              check.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    result.linked += AddLinked(store, row, name, files);
    // A set names an entry once however many of its lines match: lines of entries 12, 12 and 13
    // give "12 13". The order is that of text, so 10 comes before 9.
    std::set<std::string> entries;
    if (const auto it = journal.find(DocumentNumberKey(number)); it != journal.end())
      for (const std::size_t i : it->second) {
        const JournalLine& l = request.ledger->lines[i];
        // Another seller may use the same number, so a line naming a different counterparty is
        // left out; one naming none is kept.
        if (!l.counterparty.empty() && l.counterparty != request.seller) continue;
        entries.insert(l.entry);
        journalCsv += CsvLine({number, l.file, l.entry, std::to_string(l.line), l.account, l.subAccount,
                               l.accountName, l.debit ? "B" : "A", l.amount.ToString(), l.documentType,
                               l.documentNumber, l.documentDate, l.counterparty, l.comment});
        ++result.journalLines;
      }
    std::string entryList;
    for (const std::string& e : entries) entryList += (entryList.empty() ? "" : " ") + e;
    const auto vat = VatLira(f);
    list +=
        CsvLine({number, row.issueDate, row.uuid, row.supplierName, f.supplierTaxNumber, row.payable,
                 row.currency, vat ? vat->ToString() : "", invoice::InTurkish(row.signature),
                 invoice::InTurkish(row.validity), row.answer, row.source, row.arrivedAt, file, entryList});
    ++result.invoices;
  }
  files.Add("ozet.csv", list);
  if (request.ledger) files.Add("yevmiye.csv", journalCsv);
  // Taken after the last Add, so it lists every entry but itself. Its hash in the result stands
  // for the whole content, since a change to a file changes its line here.
  const std::string manifest = files.manifest;
  result.manifestSha256 = base::Sha256Hex(manifest);

  WriteZip(files, manifest, path);
  return result;
}

}  // namespace archive
