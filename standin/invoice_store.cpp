#include "standin/invoice_store.h"

#include <algorithm>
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
