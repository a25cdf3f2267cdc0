#include "standin/invoice_store.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "service/local_timestamp.h"
#include "soap/errors.h"
#include "soap/xml.h"

namespace standin {
namespace {

constexpr const char* kCbc = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
constexpr const char* kCac = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";

soap::xml::Node Child(soap::xml::Node parent, const char* ns, const char* name) {
  for (auto c = parent.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement() && c.LocalName() == name && c.NamespaceURI() == ns) return c;
  return soap::xml::Node();
}

std::string TextOf(soap::xml::Node n) {
  auto first = n.FirstChild();
  return first ? first.Text() : std::string();
}

// 1234.5 -> "1.234,50", the way Turkish invoices print amounts.
std::string TurkishAmount(const std::string& amount) {
  const double value = std::stod(amount);
  const long long cents = static_cast<long long>(value * 100 + (value >= 0 ? 0.5 : -0.5));
  std::string whole = std::to_string(std::llabs(cents) / 100);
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
    inv.number = entry.path().stem().string();
    inv.text.assign(std::istreambuf_iterator<char>(in), {});
    try {
      const auto doc = soap::xml::Document::Parse(inv.text);
      const auto root = doc.Root();
      inv.issueDate = TextOf(Child(root, kCbc, "IssueDate"));
      std::string time = TextOf(Child(root, kCbc, "IssueTime"));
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
  if (at == std::string::npos) throw std::runtime_error("the generator's template lacks " + what);
  for (; at != std::string::npos; at = text.find(what, at + with.size())) text.replace(at, what.size(), with);
}

std::string Cents(long long cents) {
  const std::string rest = std::to_string(cents % 100);
  return std::to_string(cents / 100) + "." + (rest.size() < 2 ? "0" : "") + rest;
}

}  // namespace

void InvoiceStore::Generate(std::size_t count, const std::string& templateText, double start, double end) {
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
  const double step = count > 1 ? (end - start) / static_cast<double>(count - 1) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    Invoice inv;
    char number[32];
    std::snprintf(number, sizeof number, "GEN%09zu", i + 1);
    inv.number = number;
    // Whole seconds, so that the list and the document name the same instant.
    inv.issued = std::floor((start + step * static_cast<double>(i)) * 86400.0) / 86400.0;
    const auto [date, time] = day(inv.issued);
    const long long taxable = 10000 + static_cast<long long>((i * 7919) % 2000000);  // 100.00 to 20 099.99
    const long long tax = (taxable * 2 + 5) / 10;  // 20 %, rounded to the kuruş
    inv.text = templateText;
    // Sound by the program's own check: a number of the issue year, a line that adds up.
    ReplaceAll(inv.text, "FTR2026000446401", "GEN" + date.substr(0, 4) + std::string(number + 3));
    ReplaceAll(inv.text, "6f1c2a8e-4b7d-4e39-9a51-0d3c8b446401",
               "0e1a2b3c-0000-4000-8000-" + std::string(number + 3) + "000");
    ReplaceAll(inv.text, "2026-12-05", date);
    ReplaceAll(inv.text, "10:05:00", time);
    ReplaceAll(inv.text, "Ege Zeytinyağı Üretim Kooperatifi", kCustomers[i % kCustomerCount]);
    ReplaceAll(inv.text, "<cbc:InvoicedQuantity unitCode=\"C62\">3<",
               "<cbc:InvoicedQuantity unitCode=\"C62\">1<");
    ReplaceAll(inv.text, "1875.50", Cents(taxable));
    ReplaceAll(inv.text, "5626.50", Cents(taxable));
    ReplaceAll(inv.text, "1125.30", Cents(tax));
    ReplaceAll(inv.text, "6751.80", Cents(taxable + tax));
    inv.issueDate = date;
    inv.payable = Cents(taxable + tax);
    inv.currency = "TRY";
    invoices_[inv.number] = std::move(inv);
  }
}

const Invoice* InvoiceStore::Find(const std::string& number) const {
  const auto it = invoices_.find(number);
  return it == invoices_.end() ? nullptr : &it->second;
}

std::vector<const Invoice*> InvoiceStore::IssuedBetween(double start, double end) const {
  std::vector<const Invoice*> out;
  for (const auto& [number, inv] : invoices_)
    if (inv.issued >= start && inv.issued <= end) out.push_back(&inv);
  std::sort(out.begin(), out.end(), [](const Invoice* a, const Invoice* b) { return a->issued < b->issued; });
  return out;
}

std::string FormatList(const std::vector<const Invoice*>& invoices) {
  if (invoices.empty()) return "Bu tarih aral\u0131\u011F\u0131nda fatura yok.";
  std::string out = "Fatura No | Tarih | Tutar\n";
  for (const Invoice* inv : invoices)
    out += inv->number + " | " + inv->issueDate + " | " + TurkishAmount(inv->payable) + " " + inv->currency +
           "\n";
  return out;
}

}  // namespace standin
