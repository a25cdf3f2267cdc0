#include "archive/record.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>
#include "archive/fold.h"

#include "invoice/check.h"
#include "invoice/errors.h"
#include "invoice/signature.h"
#include "invoice/ubl.h"

namespace archive {
namespace {

// Now in UTC as YYYY-MM-DDTHH:MM:SSZ.
std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

Record MakeRecord(const std::string& account, const std::string& number, std::string document,
                  const std::string& signerCaFile) {
  const auto doc = invoice::ParseInvoice(document);
  const invoice::InvoiceDocument inv = invoice::ReadInvoice(doc);
  Record r;
  r.account = account;
  r.number = number;
  r.invoiceId = inv.number;
  r.uuid = inv.uuid;
  r.issueDate = inv.issueDate;
  r.supplierName = inv.supplier.name;
  r.supplierTaxNumber = inv.supplier.taxNumber;
  r.customerName = inv.customer.name;
  r.customerTaxNumber = inv.customer.taxNumber;
  r.payable = inv.totals.payable.value.ToString();
  r.payableScaled = inv.totals.payable.value.Scaled(kAmountScale);
  r.currency = inv.totals.payable.currency.empty() ? inv.currency : inv.totals.payable.currency;
  r.signature = invoice::VerdictName(invoice::VerdictOf(invoice::CheckSignature(doc, signerCaFile)));
  std::string searchable = number + " " + inv.number + " " + inv.uuid + " " + inv.supplier.name + " " +
                           inv.supplier.taxNumber + " " + inv.customer.name + " " + inv.customer.taxNumber;
  for (const auto& note : inv.notes) searchable += " " + note;
  r.searchText = FoldForSearch(searchable);
  r.sha256 = Sha256Hex(document);
  r.document = std::move(document);
  r.fetchedAt = UtcNow();
  CheckRecordDocument(r.document, r.fetchedAt, r.validity, r.findings);
  return r;
}

void CheckRecordDocument(const std::string& document, const std::string& fetchedAt, std::string& validity,
                         std::string& findings) {
  std::vector<invoice::Finding> found;
  try {
    found = invoice::CheckDocument(invoice::ParseInvoice(document), {fetchedAt.substr(0, 10), {}});
  } catch (const invoice::DocumentError& e) {
    found.push_back({"FTR-KIND", invoice::Severity::Error, "/", 0, e.Message()});
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  validity = kValid;
  for (const invoice::Finding& f : found) {
    if (f.severity == invoice::Severity::Error)
      validity = kInvalid;
    else if (validity == kValid)
      validity = kWarning;
    list.push_back({{"rule", f.rule},
                    {"severity", invoice::SeverityName(f.severity)},
                    {"line", f.line},
                    {"location", f.location},
                    {"message", f.message}});
  }
  findings = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace archive
