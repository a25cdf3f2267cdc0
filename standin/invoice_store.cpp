/*
 * Keeps invoices in memory in a map by number, filled from XML files by Load or from a template by
 * Generate. Both store the whole document beside the few fields that lists need, so Find and
 * IssuedBetween never parse again. IssuedBetween returns pointers into the map, which FormatList
 * turns into text, so the store must outlive them.
 */
#include "standin/invoice_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/error.h"
#include "base/text.h"
#include "base/xml.h"
#include "service/local_timestamp.h"

namespace standin {
namespace {

constexpr const char* kCbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
constexpr const char* kCac = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";

// Looks only at direct children and compares the namespace URI, so the prefixes a document uses do
// not matter. Returns an empty Node when nothing matches; Load passes that on unchecked, so Node's
// methods must accept it.
base::xml::Node Child(base::xml::Node parent, const char* ns, const char* name) {
  for (auto c = parent.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement() && c.LocalName() == name && c.NamespaceURI() == ns) return c;
  return base::xml::Node();
}

// Reads the first child node only: text after a comment inside the element is left out.
std::string TextOf(base::xml::Node n) {
  auto first = n.FirstChild();
  return first ? first.Text() : std::string();
}

// 1234.5 -> "1.234,50", the way Turkish invoices print amounts.
std::string TurkishAmount(const std::string& amount) {
  // The amount must begin with a number: std::stod throws std::invalid_argument on an empty text.
  const double value = std::stod(amount);
  // Adding half a cent away from zero before the cast, which truncates, rounds to the nearest
  // cent: 1234.5 gives 123450.
  const long long cents = static_cast<long long>(value * 100 + (value >= 0 ? 0.5 : -0.5));
  std::string whole = std::to_string(std::llabs(cents) / 100);
  // Works from the right, so each dot leaves the positions still to come unchanged: 1234567
  // becomes 1234.567, then 1.234.567.
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
    whole.insert(static_cast<std::size_t>(i), ".");
  const long long rest = std::llabs(cents) % 100;
  return (cents < 0 ? "-" : "") + whole + "," + (rest < 10 ? "0" : "") + std::to_string(rest);
}

}  // namespace

InvoiceStore InvoiceStore::Load(const std::string& directory) {
  InvoiceStore store;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() != ".xml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Invoice inv;
    // The number comes from the file name, not from the document: 446338.xml is found as 446338.
    inv.number = entry.path().stem().string();
    inv.text.assign(std::istreambuf_iterator<char>(in), {});
    try {
      const auto doc = base::xml::Document::Parse(inv.text);
      const auto root = doc.Root();
      inv.issueDate = TextOf(Child(root, kCbc, "IssueDate"));
      std::string time = TextOf(Child(root, kCbc, "IssueTime"));
      // A document without IssueTime counts as issued at midnight; one without a readable
      // IssueDate is refused below.
      if (time.empty()) time = "00:00:00";
      const auto total = Child(Child(root, kCac, "LegalMonetaryTotal"), kCbc, "PayableAmount");
      inv.payable = TextOf(total);
      inv.currency = total.Attribute("currencyID").value_or("TRY");
      const auto issued =
          service::ParseLocalDateTime(inv.issueDate + "T" + time, service::DateTimeText::XmlSchema);
      if (!issued)
        throw std::runtime_error("unreadable IssueDate or IssueTime: " + inv.issueDate + " " + time);
      inv.issued = service::EncodeLocalTimestamp(*issued);
    } catch (const std::exception& e) {
      // Adds the file's path to whatever went wrong; one bad document ends the whole load.
      throw std::runtime_error("invoice " + entry.path().string() + ": " + e.what());
    }
    store.invoices_[inv.number] = std::move(inv);
  }
  return store;
}

namespace {

// Replaces every occurrence; the template must hold what.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  std::size_t at = text.find(what);
  // Fails instead of leaving a value unreplaced, so a changed template cannot yield invoices that
  // contradict their own fields.
  if (at == std::string::npos) throw std::runtime_error("the generator's template lacks " + what);
  // Goes on after the inserted text, so a replacement that contains what is not replaced again.
  for (; at != std::string::npos; at = text.find(what, at + with.size())) text.replace(at, what.size(), with);
}

// Writes a dot and two digits: 5 gives 0.05 and 12000 gives 120.00. The amount must not be
// negative, as the sign would end up in the remainder.
std::string Cents(long long cents) {
  const std::string rest = std::to_string(cents % 100);
  return std::to_string(cents / 100) + "." + (rest.size() < 2 ? "0" : "") + rest;
}

// A sender's stylesheet of the size integrators send (about 180 KB): its layout, with rules of its
// own, and its logo as a base64 image, the logo's bytes as random as a compressed image's; all of it
// base64 again, as it is embedded.
std::string SenderStylesheet(std::size_t sender) {
  // The same sender number gives the same bytes each time. 40 KB of rules and 105 KB of logo,
  // which base64 makes 140 KB, come to about 180 KB; the outer base64 adds another third.
  std::string xslt =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xsl:stylesheet version=\"1.0\" "
      "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n<xsl:template match=\"/\"><html><head><style>\n";
  for (int i = 0; xslt.size() < 40 * 1024; ++i)
    xslt += "  .s" + std::to_string(sender) + "-r" + std::to_string(i) +
            " { margin: " + std::to_string(i % 17) + "px " +
            std::to_string((i * 7 + static_cast<int>(sender)) % 23) + "px; color: #" +
            std::to_string(100000 + (i * 7919 + static_cast<int>(sender) * 104729) % 899999) + "; }\n";
  xslt += "</style></head><body><img alt=\"logo\" src=\"data:image/png;base64,";
  std::string logo(105 * 1024, '\0');
  unsigned seed = 2166136261u ^ static_cast<unsigned>(sender);
  for (char& c : logo) {
    seed = seed * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(seed >> 24);
  }
  xslt += base::text::Base64(logo) + "\"/></body></html></xsl:template>\n</xsl:stylesheet>\n";
  return base::text::Base64(xslt);
}

}  // namespace

void InvoiceStore::Generate(std::size_t count, const std::string& templateText, double start, double end,
                            bool realWorld) {
  constexpr std::size_t kSenders = 8;
  std::vector<std::string> stylesheets;
  const std::string open = "<cbc:EmbeddedDocumentBinaryObject", close = "</cbc:EmbeddedDocumentBinaryObject>";
  // These offsets are found once in the template and hold for each invoice, as each starts as a
  // copy of it. They point just past the opening tag and at the closing one.
  const std::size_t objectStart = templateText.find('>', templateText.find(open)) + 1;
  const std::size_t objectEnd = templateText.find(close, objectStart);
  const std::size_t supplier =
      templateText.find("<cbc:Name>", templateText.find("<cac:AccountingSupplierParty>"));
  if (realWorld) {
    // Searches for the opening tag again because objectStart cannot show that it is missing: npos
    // + 1 wraps to 0.
    if (templateText.find(open) == std::string::npos || objectEnd == std::string::npos ||
        supplier == std::string::npos)
      throw std::runtime_error("the template has no embedded stylesheet or no supplier name to vary");
    for (std::size_t k = 0; k < kSenders; ++k) stylesheets.push_back(SenderStylesheet(k));
  }
  static const char* const kCustomers[] = {
      "Işık Elektrik Malzemeleri Ltd. Şti.", "Çağlar Gıda ve İhtiyaç Maddeleri A.Ş.",
      "Özgür Şirketler Grubu İnşaat A.Ş.",   "Güneş Çiçekçilik Gıda Sanayi Ltd. Şti.",
      "Ege Zeytinyağı Üretim Kooperatifi",   "Doğan Lojistik ve Taşımacılık A.Ş.",
      "Yılmaz Mobilya Dekorasyon",           "İstanbul Kırtasiye ve Büro Ürünleri Ltd. Şti."};
  constexpr std::size_t kCustomerCount = sizeof kCustomers / sizeof kCustomers[0];
  const auto day = [](double t) {
    const auto f = service::DecodeLocalTimestamp(t);
    char date[48], time[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", f.year, f.month, f.day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", f.hour, f.minute, f.second);
    return std::pair<std::string, std::string>(date, time);
  };
  // count invoices have count - 1 gaps, so the first falls on start and the last on end: three
  // over ten days are five days apart. A single invoice gets start, without a division by zero.
  const double step = count > 1 ? (end - start) / static_cast<double>(count - 1) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    Invoice inv;
    char number[32];
    std::snprintf(number, sizeof number, "GEN%09zu", i + 1);
    inv.number = number;
    // Whole seconds, so that the list and the document name the same instant.
    inv.issued = std::floor((start + step * static_cast<double>(i)) * 86400.0) / 86400.0;
    const auto [date, time] = day(inv.issued);
    // The first invoice has 10000, or 100.00, and the second 17919, or 179.19. Its tax is (35838 +
    // 5) / 10 = 3584, or 35.84, and its total 215.03.
    const long long taxable = 10000 + static_cast<long long>((i * 7919) % 2000000);  // 100.00 to 20 099.99
    const long long tax = (taxable * 2 + 5) / 10;  // 20 %, rounded to the kuruş
    inv.text = templateText;
    if (realWorld) {
      // The sender: its name (the supplier's, numbered) and its stylesheet.
      const std::size_t k = (i * 5) % kSenders;
      // The name first: it comes after the stylesheet, whose length changes.
      inv.text.insert(supplier + 10, "Sat\u0131c\u0131 " + std::to_string(k + 1) + " ");
      inv.text.replace(objectStart, objectEnd - objectStart, stylesheets[k]);
    }
    // Sound by the program's own check: a number of the issue year, a line that adds up.
    ReplaceAll(inv.text, "FTR2026000446401", "GEN" + date.substr(0, 4) + std::string(number + 3));
    ReplaceAll(inv.text, "6f1c2a8e-4b7d-4e39-9a51-0d3c8b446401",
               "0e1a2b3c-0000-4000-8000-" + std::string(number + 3) + "000");
    ReplaceAll(inv.text, "2026-12-05", date);
    ReplaceAll(inv.text, "10:05:00", time);
    ReplaceAll(inv.text, "Ege Zeytinyağı Üretim Kooperatifi", kCustomers[i % kCustomerCount]);
    // With a quantity of 1 the unit price equals the line total, so 1875.50 and 5626.50 can both
    // become the taxable amount.
    ReplaceAll(inv.text, "<cbc:InvoicedQuantity unitCode=\"C62\">3<",
               "<cbc:InvoicedQuantity unitCode=\"C62\">1<");
    ReplaceAll(inv.text, "1875.50", Cents(taxable));
    ReplaceAll(inv.text, "5626.50", Cents(taxable));
    ReplaceAll(inv.text, "1125.30", Cents(tax));
    ReplaceAll(inv.text, "6751.80", Cents(taxable + tax));
    inv.issueDate = date;
    inv.payable = Cents(taxable + tax);
    inv.currency = "TRY";
    // An invoice already stored under this number is overwritten, as when Generate runs twice.
    invoices_[inv.number] = std::move(inv);
  }
}

// The pointer stays valid while the invoice is in the store, as adding others does not move a
// map's elements.
const Invoice* InvoiceStore::Find(const std::string& number) const {
  const auto it = invoices_.find(number);
  return it == invoices_.end() ? nullptr : &it->second;
}

// Both ends count, and a start after end gives an empty list. The map yields invoices by number,
// hence the sort by time; those of the same instant come in no fixed order.
std::vector<const Invoice*> InvoiceStore::IssuedBetween(double start, double end) const {
  std::vector<const Invoice*> out;
  for (const auto& [number, inv] : invoices_)
    if (inv.issued >= start && inv.issued <= end) out.push_back(&inv);
  std::sort(out.begin(), out.end(), [](const Invoice* a, const Invoice* b) { return a->issued < b->issued; });
  return out;
}

std::string FormatList(const std::vector<const Invoice*>& invoices) {
  // An empty list gives this sentence alone, without the heading. Otherwise a line reads like
  // GEN000000001 | 2026-12-05 | 120,00 TRY.
  if (invoices.empty()) return "Bu tarih aral\u0131\u011F\u0131nda fatura yok.";
  std::string out = "Fatura No | Tarih | Tutar\n";
  for (const Invoice* inv : invoices)
    out += inv->number + " | " + inv->issueDate + " | " + TurkishAmount(inv->payable) + " " + inv->currency +
           "\n";
  return out;
}

}  // namespace standin
