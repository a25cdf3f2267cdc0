#include "invoice/check.h"

#include <libxml/tree.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

#include "base/decimal.h"
#include "base/text.h"
#include "base/xml.h"
#include "invoice/ubl_names.h"

namespace invoice {
namespace {

using base::xml::Node;

using base::Decimal;

// An amount as a page's karekod may write it, read both ways: as xs:decimal ("31500.00") and in
// Turkish notation ("31.500,00", "31500,00"). "31.500" is both 31.5 and 31500: either may be meant.
std::vector<Decimal> KarekodAmounts(std::string_view text) {
  text = base::text::TrimSpaces(text, " \t\r\n");
  std::vector<Decimal> readings;
  if (const auto plain = Decimal::Parse(text)) readings.push_back(*plain);
  std::string turkish;
  for (const char c : text)
    if (c != '.') turkish += c == ',' ? '.' : c;
  if (const auto grouped = Decimal::Parse(turkish)) readings.push_back(*grouped);
  return readings;
}

// An amount as `show` prints it: Turkish grouping, at least two decimals, the currency after it.
// Decimals beyond the second that are only zeros (from a product) are left out.
std::string Show(const Decimal& v, const std::string& currency) {
  std::string text = v.ToTurkish();
  const auto comma = text.find(',');
  while (text.size() > comma + 3 && text.back() == '0') text.pop_back();
  return currency.empty() ? text : text + " " + currency;
}

const Decimal kHalfKurus = Decimal::FromScaled(5, 3);  // 0.005
const Decimal kHundredth = Decimal::FromScaled(1, 2);

// How far a document's sums may stray before the check calls it wrong rather than warns. A line's
// amount and its tax are each rounded by up to half a kuruş, so a sum of n lines may be off by n kuruş;
// senders also round price × quantity of many decimals their own way, by a few kuruş. So: a kuruş a
// line, at least five kuruş, at most one unit of the currency (so that many lines never hide a real
// difference). Within it, a difference is a warning that gives both amounts.
Decimal Tolerance(std::size_t lines) {
  const Decimal perLines = Decimal::FromScaled(static_cast<std::int64_t>(lines), 2);
  const Decimal least = Decimal::FromScaled(5, 2), most = Decimal::FromScaled(1, 0);
  return perLines < least ? least : most < perLines ? most : perLines;
}

// Taxes a TaxTotal may carry that are withheld from what is paid rather than added to it: income
// and corporate tax withheld (a freelancer's receipt, a producer's receipt) and VAT withheld written
// the older way, as a tax (9015) instead of a WithholdingTaxTotal.
bool IsWithheldTax(const std::string& code) { return code == "0003" || code == "0011" || code == "9015"; }

// The tax number checks call this first, since they then index fixed positions and subtract '0'
// from each character.
bool IsDigits(const std::string& s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string ElementPath(Node n) {
  std::string path;
  for (xmlNode* e = n.Raw(); e && e->type == XML_ELEMENT_NODE; e = e->parent) {
    const std::string uri = e->ns && e->ns->href ? reinterpret_cast<const char*>(e->ns->href) : "";
    const std::string prefix = uri == ubl::kCbc   ? "cbc:"
                               : uri == ubl::kCac ? "cac:"
                               : uri == ubl::kExt ? "ext:"
                                                  : "";
    int position = 0, count = 0;
    for (xmlNode* s = e->parent ? e->parent->children : nullptr; s; s = s->next)
      if (s->type == XML_ELEMENT_NODE && xmlStrEqual(s->name, e->name)) {
        ++count;
        if (s == e) position = count;
      }
    std::string step = prefix + reinterpret_cast<const char*>(e->name);
    if (count > 1) step += "[" + std::to_string(position) + "]";
    path.insert(0, "/" + step);
  }
  return path;
}

namespace {

class Checker {
 public:
  Checker(const base::xml::Document& doc, const CheckOptions& options)
      : root_(doc.Root()), options_(options) {}

  std::vector<Finding> Run() {
    if (!root_ || !Known()) return std::move(findings_);
    if (kind_ == "DespatchAdvice") {
      Despatch();
    } else if (kind_ == "ReceiptAdvice") {
      Receipt();
    } else if (kind_ == "ApplicationResponse") {
      Response();
    } else {
      Required();
      Identifiers();
      Codes();
      TaxCodes();
      Arithmetic();
      Karekod();
    }
    Dates();
    return std::move(findings_);
  }

  // The karekod rule alone: what a page's loader asks once the page is drawn.
  std::vector<Finding> RunKarekod() {
    if (!root_ || !Known() || (kind_ != "Invoice" && kind_ != "CreditNote")) return {};
    findings_.clear();
    number_ = Cbc(root_, "ID");
    uuid_ = Cbc(root_, "UUID");
    currency_ = Cbc(root_, "DocumentCurrencyCode");
    supplier_ = Cac(Cac(root_, "AccountingSupplierParty"), "Party");
    customer_ = Cac(Cac(root_, "AccountingCustomerParty"), "Party");
    totals_ = Cac(root_, "LegalMonetaryTotal");
    Karekod();
    return std::move(findings_);
  }

 private:
  void Add(const char* rule, Severity severity, Node at, const std::string& message) {
    Finding f{.rule = rule,
              .severity = severity,
              .location = at ? ElementPath(at) : std::string(),
              .line = at ? xmlGetLineNo(at.Raw()) : 0,
              .message = message};
    findings_.push_back(std::move(f));
  }

  static Node Child(Node parent, const char* ns, const char* name) {
    return parent ? base::xml::FindChild(parent, ns, name) : Node();
  }
  static Node Cbc(Node parent, const char* name) { return Child(parent, ubl::kCbc, name); }
  static Node Cac(Node parent, const char* name) { return Child(parent, ubl::kCac, name); }
  static std::string Text(Node n) { return n ? base::xml::TrimmedText(n) : std::string(); }
  static std::vector<Node> Children(Node parent, const char* ns, const char* name) {
    std::vector<Node> out;
    for (Node c = parent ? parent.FirstChild() : Node(); c; c = c.NextSibling())
      if (c.IsElement() && c.LocalName() == name && c.NamespaceURI() == ns) out.push_back(c);
    return out;
  }

  bool Known() {
    kind_ = root_.LocalName();
    static const std::map<std::string, std::string> kinds = {
        {"Invoice", ubl::kInvoiceNs},
        {"CreditNote", ubl::kCreditNoteNs},
        {"DespatchAdvice", ubl::kDespatchAdviceNs},
        {"ApplicationResponse", ubl::kApplicationResponseNs},
        {"ReceiptAdvice", ubl::kReceiptAdviceNs}};
    const auto it = kinds.find(kind_);
    if (it == kinds.end() || it->second != root_.NamespaceURI()) {
      Add("FTR-KIND", Severity::Error, root_,
          "Bir e-belge değil: kök öğe '" + kind_ +
              "' (Invoice, CreditNote, DespatchAdvice, ReceiptAdvice ya da ApplicationResponse bekleniyor)");
      return false;
    }
    return true;
  }

  // Reports an element that is absent, or present with neither text nor a child element, and
  // places the finding on the parent. The node comes back even when it is empty, so callers test
  // for empty text before judging the value; otherwise one empty field would be reported twice.
  Node Require(Node parent, const char* ns, const char* name, const std::string& what) {
    const Node n = Child(parent, ns, name);
    if (!n || (Text(n).empty() && !n.FirstElementChild()))
      Add("FTR-REQUIRED", Severity::Error, parent, what + " eksik (" + name + ")");
    return n;
  }

  // Fills the members that Identifiers, Codes, TaxCodes, Arithmetic and Karekod read, so it has to
  // run before them.
  void Required() {
    Header("Fatura");
    type_ = Require(root_, ubl::kCbc, kind_ == "Invoice" ? "InvoiceTypeCode" : "CreditNoteTypeCode",
                    "Fatura tipi");
    currency_ = Require(root_, ubl::kCbc, "DocumentCurrencyCode", "Para birimi");
    supplier_ = Cac(Require(root_, ubl::kCac, "AccountingSupplierParty", "Satıcı"), "Party");
    customer_ = Cac(Require(root_, ubl::kCac, "AccountingCustomerParty", "Alıcı"), "Party");
    totals_ = Require(root_, ubl::kCac, "LegalMonetaryTotal", "Parasal toplamlar");
  }

  // The party's VKN or TCKN element; a finding when it has none.
  Node TaxNumberOf(Node party, const std::string& who) {
    // A null party adds nothing here; only a party that exists but carries no such number is
    // reported.
    const Node n = TaxNumberIn(party);
    if (party && !n) Add("FTR-REQUIRED", Severity::Error, party, who + " için VKN ya da TCKN eksik");
    return n;
  }

  void TaxNumber(Node n, const std::string& who) {
    // TaxNumberOf deals with absence, so a null node is passed over in silence.
    if (!n) return;
    const std::string scheme = n.Attribute("schemeID").value_or("");
    const std::string value = Text(n);
    if (scheme == "VKN" && !IsValidVkn(value))
      Add("FTR-VKN", Severity::Error, n,
          who + " VKN'si geçersiz: '" + value + "' (10 hane ve doğru kontrol hanesi)");
    if (scheme == "TCKN" && !IsValidTckn(value))
      Add("FTR-TCKN", Severity::Error, n,
          who + " TCKN'si geçersiz: '" + value + "' (11 hane ve doğru kontrol haneleri)");
  }

  void Identifiers() {
    const Node supplierId = TaxNumberOf(supplier_, "Satıcı");
    TaxNumber(supplierId, "Satıcının");
    TaxNumber(TaxNumberOf(customer_, "Alıcı"), "Alıcının");
    // Sixteen characters in all, with the year captured: in "ABC2026000000001" the group holds
    // "2026", which is then compared with the first four characters of the issue date. The year is
    // compared only once the number has the right form.
    static const std::regex number("[A-Z0-9]{3}(\\d{4})\\d{9}");
    std::smatch m;
    const std::string id = Text(number_);
    if (number_ && !id.empty()) {
      if (!std::regex_match(id, m, number))
        Add("FTR-NUMBER", Severity::Error, number_,
            "Fatura numarası 3 harf ya da rakam, 4 haneli yıl ve 9 haneli sıra numarası olmalı: '" + id +
                "'");
      else if (const std::string date = Text(issueDate_); date.size() >= 4 && m[1] != date.substr(0, 4))
        Add("FTR-NUMBER-YEAR", Severity::Error, number_,
            "Fatura numarasındaki yıl (" + m[1].str() + ") düzenleme tarihinin yılı (" + date.substr(0, 4) +
                ") değil");
    }
    // The signatory is the supplier.
    const Node signatory = Cac(root_, "Signatory");
    // Compared only when both numbers are present; a document without a signatory's number gets no
    // finding from this test.
    if (const Node n = TaxNumberIn(signatory); n && supplierId && Text(n) != Text(supplierId))
      Add("FTR-SIGNATORY", Severity::Error, n,
          "İmzalayanın vergi numarası (" + Text(n) + ") satıcınınki (" + Text(supplierId) + ") değil");
  }

  void Codes() {
    static const std::set<std::string> profiles = {
        "TEMELFATURA", "TICARIFATURA", "EARSIVFATURA", "IHRACAT",         "YOLCUBERABERFATURA",
        "KAMU",        "HKS",          "ENERJI",       "ILAC_TIBBICIHAZ", "YATIRIMTESVIK",
        "IDIS",        "OZELFATURA",   "EARSIVBELGE"};
    static const std::set<std::string> types = {"SATIS",
                                                "IADE",
                                                "TEVKIFAT",
                                                "ISTISNA",
                                                "OZELMATRAH",
                                                "IHRACKAYITLI",
                                                "SGK",
                                                "KOMISYONCU",
                                                "HKSSATIS",
                                                "HKSKOMISYONCU",
                                                "TEVKIFATIADE",
                                                "KONAKLAMAVERGISI",
                                                "SARJ",
                                                "SARJANLIK",
                                                "TEKNOLOJIDESTEK",
                                                "YTBSATIS",
                                                "YTBISTISNA",
                                                "YTBIADE",
                                                "YTBTEVKIFAT",
                                                "YTBTEVKIFATIADE",
                                                "SERBESTMESLEKMAKBUZU",
                                                "MUSTAHSILMAKBUZ"};
    const std::string profile = Text(profile_), type = Text(type_);
    // A return names the invoice it returns (what the tax authority's rules require too).
    static const std::set<std::string> returns = {"IADE", "TEVKIFATIADE", "YTBIADE", "YTBTEVKIFATIADE"};
    if (kind_ == "Invoice" && returns.count(type) &&
        !Cbc(Cac(Cac(root_, "BillingReference"), "InvoiceDocumentReference"), "ID"))
      Add("FTR-RETURN-REFERENCE", Severity::Error, type_,
          "İade faturası iade ettiği faturayı göstermiyor (BillingReference/InvoiceDocumentReference)");
    Profile(profiles);
    if (type_ && !type.empty() && !types.count(type))
      Add("FTR-TYPE", Severity::Error, type_, "Bilinmeyen fatura tipi: '" + type + "'");
    // What a profile allows, for those whose list is short and settled.
    static const std::map<std::string, std::set<std::string>> allowed = {
        {"IHRACAT", {"ISTISNA"}},
        {"YOLCUBERABERFATURA", {"ISTISNA"}},
        {"HKS", {"HKSSATIS", "HKSKOMISYONCU", "SATIS", "KOMISYONCU"}},  // the code list allows all four
        {"EARSIVBELGE", {"SERBESTMESLEKMAKBUZU", "MUSTAHSILMAKBUZ"}},
        {"TEMELFATURA",
         {"SATIS", "IADE", "TEVKIFAT", "ISTISNA", "OZELMATRAH", "IHRACKAYITLI", "SGK", "KOMISYONCU",
          "TEVKIFATIADE", "KONAKLAMAVERGISI", "SARJ", "SARJANLIK"}},
        {"TICARIFATURA",
         {"SATIS", "TEVKIFAT", "ISTISNA", "OZELMATRAH", "IHRACKAYITLI", "SGK", "KOMISYONCU",
          "KONAKLAMAVERGISI", "SARJ", "SARJANLIK"}}};
    if (const auto it = allowed.find(profile);
        it != allowed.end() && types.count(type) && !it->second.count(type))
      Add("FTR-TYPE-PROFILE", Severity::Error, type_,
          "'" + profile + "' senaryosunda '" + type + "' tipi olmaz");
    static const std::set<std::string> currencies = {"TRY", "USD", "EUR", "GBP", "CHF", "JPY", "CAD", "AUD",
                                                     "DKK", "SEK", "NOK", "SAR", "KWD", "AED", "RUB", "CNY",
                                                     "AZN", "BGN", "RON", "IRR", "PKR", "QAR", "KRW", "GEL",
                                                     "UAH", "KZT", "HUF", "PLN", "CZK", "ILS"};
    const std::string currency = Text(currency_);
    if (currency_ && !currency.empty() && !currencies.count(currency) &&
        !(currency.size() == 3 &&
          std::all_of(currency.begin(), currency.end(), [](char c) { return c >= 'A' && c <= 'Z'; })))
      Add("FTR-CURRENCY", Severity::Error, currency_,
          "Para birimi bir ISO 4217 kodu değil: '" + currency + "'");
    if (currency_ && currency != "TRY" && !currency.empty() && !Cac(root_, "PricingExchangeRate"))
      Add("FTR-EXCHANGE-RATE", Severity::Error, currency_,
          "Döviz cinsinden faturada kur bilgisi (PricingExchangeRate) eksik");
  }

  // The header every e-document has.
  void Header(const char* what) {
    // Here and below, an empty value is excluded from the value test because Require has already
    // reported it.
    const Node version = Require(root_, ubl::kCbc, "UBLVersionID", "UBL sürümü");
    if (version && Text(version) != "2.1" && !Text(version).empty())
      Add("FTR-UBL-VERSION", Severity::Error, version,
          "UBL sürümü 2.1 olmalı, '" + Text(version) + "' yazılmış");
    const Node customization = Require(root_, ubl::kCbc, "CustomizationID", "Özelleştirme numarası");
    if (customization && !Text(customization).empty() && Text(customization) != "TR1.2" &&
        Text(customization) != "TR1.2.1")
      Add("FTR-CUSTOMIZATION", Severity::Error, customization,
          "Özelleştirme numarası TR1.2 ya da TR1.2.1 olmalı, '" + Text(customization) + "' yazılmış");
    // These members are what Profile, Identifiers, Dates and Karekod work on, which is why each
    // kind of document calls Header first.
    profile_ = Require(root_, ubl::kCbc, "ProfileID", "Senaryo");
    number_ = Require(root_, ubl::kCbc, "ID", std::string(what) + " numarası");
    uuid_ = Require(root_, ubl::kCbc, "UUID", "ETTN");
    issueDate_ = Require(root_, ubl::kCbc, "IssueDate", "Düzenleme tarihi");
    // Checks the grouping 8-4-4-4-12 and hexadecimal digits in either case; the version and
    // variant digits are not examined.
    static const std::regex uuid(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    if (uuid_ && !Text(uuid_).empty() && !std::regex_match(Text(uuid_), uuid))
      Add("FTR-ETTN", Severity::Error, uuid_, "ETTN bir UUID değil: '" + Text(uuid_) + "'");
  }

  // Each kind passes its own list of profiles, so a name that is good for an invoice can be
  // unknown for a despatch advice.
  void Profile(const std::set<std::string>& known) {
    if (const std::string profile = Text(profile_); profile_ && !profile.empty() && !known.count(profile))
      Add("FTR-PROFILE", Severity::Error, profile_, "Bilinmeyen senaryo: '" + profile + "'");
  }

  // What a delivery note and its answer share: the header, the profile, the type (SEVK, MATBUDAN)
  // and both parties with their tax numbers.
  void DeliveryHeader(const char* what, const char* typeElement, const char* typeWhat, const char* typeName) {
    Header(what);
    Profile({"TEMELIRSALIYE", "HKSIRSALIYE", "IDISIRSALIYE"});
    type_ = Require(root_, ubl::kCbc, typeElement, typeWhat);
    if (const std::string type = Text(type_); type_ && !type.empty() && type != "SEVK" && type != "MATBUDAN")
      Add("FTR-TYPE", Severity::Error, type_, "Bilinmeyen " + std::string(typeName) + ": '" + type + "'");
    supplier_ = Cac(Require(root_, ubl::kCac, "DespatchSupplierParty", "Gönderici"), "Party");
    customer_ = Cac(Require(root_, ubl::kCac, "DeliveryCustomerParty", "Alıcı"), "Party");
    TaxNumber(TaxNumberOf(supplier_, "Gönderici"), "Göndericinin");
    TaxNumber(TaxNumberOf(customer_, "Alıcı"), "Alıcının");
  }

  // e-İrsaliye: its parties, its shipment and its lines.
  void Despatch() {
    DeliveryHeader("İrsaliye", "DespatchAdviceTypeCode", "İrsaliye tipi", "irsaliye tipi");
    Require(root_, ubl::kCac, "Shipment", "Sevkiyat bilgisi");
    const auto lines = Children(root_, ubl::kCac, "DespatchLine");
    if (lines.empty()) Add("FTR-REQUIRED", Severity::Error, root_, "İrsaliye satırı eksik (DespatchLine)");
    for (Node line : lines) Require(line, ubl::kCbc, "DeliveredQuantity", "Teslim edilen miktar");
  }

  // e-İrsaliye yanıtı: the receiver's answer to a delivery note, what it took and what it refused.
  void Receipt() {
    DeliveryHeader("İrsaliye yanıtı", "ReceiptAdviceTypeCode", "Yanıt tipi", "irsaliye yanıtı tipi");
    Require(Require(root_, ubl::kCac, "DespatchDocumentReference", "Yanıtlanan irsaliye"), ubl::kCbc, "ID",
            "Yanıtlanan irsaliyenin numarası");
    const auto lines = Children(root_, ubl::kCac, "ReceiptLine");
    if (lines.empty()) Add("FTR-REQUIRED", Severity::Error, root_, "Yanıt satırı eksik (ReceiptLine)");
    for (Node line : lines) Require(line, ubl::kCbc, "ReceivedQuantity", "Teslim alınan miktar");
  }

  // An answer to an invoice or a despatch advice: who answers whom, to which document, and how.
  void Response() {
    Header("Yanıt");
    // The tax authority's own system answer (to an envelope) has a profile and codes of its own
    // (S_APR: the system took it); its codes are the authority's to extend.
    const bool system = Text(profile_) == "UBL-TR-PROFILE-1";
    Profile({"TICARIFATURA", "TEMELIRSALIYE", "HKSIRSALIYE", "IDISIRSALIYE", "UBL-TR-PROFILE-1"});
    for (const auto& [element, who, whose] : {std::tuple("SenderParty", "Yanıtlayan", "Yanıtlayanın"),
                                              std::tuple("ReceiverParty", "Alıcı", "Alıcının")}) {
      const Node party = Require(root_, ubl::kCac, element, who);
      TaxNumber(TaxNumberOf(party, who), whose);
    }
    const Node answer = Require(root_, ubl::kCac, "DocumentResponse", "Belge yanıtı");
    const Node code =
        Require(Require(answer, ubl::kCac, "Response", "Yanıt"), ubl::kCbc, "ResponseCode", "Yanıt kodu");
    if (const std::string c = Text(code);
        code && !c.empty() && !system && c != "KABUL" && c != "RED" && c != "IADE")
      Add("FTR-TYPE", Severity::Error, code, "Bilinmeyen yanıt kodu: '" + c + "' (KABUL, RED ya da IADE)");
    Require(Require(answer, ubl::kCac, "DocumentReference", "Yanıtlanan belge"), ubl::kCbc, "ID",
            "Yanıtlanan belgenin numarası");
  }

  // Tax type codes in every tax total, the document's and the lines'; withholding codes in every
  // withholding total. A code of the right form that is not on our list is a warning: the lists
  // grow, and the document may be newer than the program.
  void TaxCodes() {
    static const std::set<std::string> taxes = {
        "0003", "0011", "0015", "0021", "0022", "0059", "0061", "0071", "0073", "0074", "0075",
        "0076", "0077", "1047", "1048", "4071", "4080", "4081", "4171", "8001", "8002", "8004",
        "8005", "8006", "8007", "8008", "9015", "9021", "9077", "0801", "0802", "0803", "0804",
        "0805", "0806", "0807", "0808", "0809", "0810", "0811", "0812", "0813", "0820"};
    std::vector<Node> taxTotals, withholdingTotals;
    const char* lineName = kind_ == "Invoice" ? "InvoiceLine" : "CreditNoteLine";
    for (Node parent : [&] {
           std::vector<Node> all{root_};
           for (Node line : Children(root_, ubl::kCac, lineName)) all.push_back(line);
           return all;
         }()) {
      for (Node t : Children(parent, ubl::kCac, "TaxTotal")) taxTotals.push_back(t);
      for (Node t : Children(parent, ubl::kCac, "WithholdingTaxTotal")) withholdingTotals.push_back(t);
    }
    auto codes = [&](const std::vector<Node>& totals, bool withholding) {
      for (Node total : totals)
        for (Node sub : Children(total, ubl::kCac, "TaxSubtotal")) {
          const Node code = Cbc(Cac(Cac(sub, "TaxCategory"), "TaxScheme"), "TaxTypeCode");
          const std::string c = Text(code);
          if (!code || c.empty()) {
            Add("FTR-REQUIRED", Severity::Error, sub, "Vergi türü kodu eksik (TaxTypeCode)");
          } else if (withholding) {
            const int n = std::all_of(c.begin(), c.end(), ::isdigit) && c.size() == 3 ? std::stoi(c) : -1;
            if (n < 0)
              Add("FTR-WITHHOLDING-CODE", Severity::Error, code,
                  "Tevkifat kodu üç haneli olmalı: '" + c + "'");
            else if (!((n >= 601 && n <= 627) || n == 650 || (n >= 801 && n <= 825)))
              Add("FTR-WITHHOLDING-CODE", Severity::Warning, code, "Bilinmeyen tevkifat kodu: '" + c + "'");
          } else if (!IsDigits(c, 4)) {
            Add("FTR-TAX-CODE", Severity::Error, code, "Vergi türü kodu dört haneli olmalı: '" + c + "'");
          } else if (!taxes.count(c)) {
            Add("FTR-TAX-CODE", Severity::Warning, code, "Bilinmeyen vergi türü kodu: '" + c + "'");
          }
        }
    };
    codes(taxTotals, false);
    codes(withholdingTotals, true);
    const std::string type = Text(type_);
    const bool withheldAsTax = std::any_of(taxTotals.begin(), taxTotals.end(), [](Node total) {
      for (Node sub : Children(total, ubl::kCac, "TaxSubtotal"))
        if (Text(Cbc(Cac(Cac(sub, "TaxCategory"), "TaxScheme"), "TaxTypeCode")) == "9015") return true;
      return false;
    });
    if (type.find("TEVKIFAT") != std::string::npos && type.find("IADE") == std::string::npos &&
        withholdingTotals.empty() && !withheldAsTax)
      Add("FTR-WITHHOLDING", Severity::Error, type_,
          "Tevkifatlı faturada tevkifat (WithholdingTaxTotal) eksik");
  }

  // Compares dates as text, which gives calendar order only for the fixed-width form
  // year-month-day, so a value that is not ten characters long is left alone. An empty today
  // switches the future test off. With today at "2026-12-15", an issue date of "2026-12-16" gets
  // the warning.
  void Dates() {
    const std::string date = Text(issueDate_);
    if (!issueDate_ || date.size() != 10) return;
    if (!options_.today.empty() && date > options_.today)
      Add("FTR-DATE-FUTURE", Severity::Warning, issueDate_,
          "Düzenleme tarihi (" + date + ") denetim gününden (" + options_.today + ") sonra");
    if (date < "2010-01-01")
      Add("FTR-DATE-EARLY", Severity::Warning, issueDate_,
          "Düzenleme tarihi (" + date + ") e-faturadan önce");
  }

  std::optional<Decimal> Amount(Node n) { return n ? Decimal::Parse(Text(n)) : std::nullopt; }
  std::string Show(const Decimal& v) const { return invoice::Show(v, Text(currency_)); }

  // What the sums give, step by step: the lines, the taxes, the foot.
  struct Sums {
    Decimal tolerance;
    Decimal lines;  // the lines' amounts
    bool linesKnown = true;
    // The taxes: added to what is paid (by their subtotals, and as the stated totals have them, for a
    // document whose subtotals are off) and withheld from it (IsWithheldTax, WithholdingTaxTotal).
    Decimal added, addedAsStated, withheld;
  };

  // The sums, with what practice differs on. Where two of the document's own figures disagree but what
  // is paid still follows from its lines and taxes, it is a warning naming both amounts; an error is a
  // line, a tax or a payable amount that contradicts what is owed by more than the tolerance.
  void Arithmetic() {
    const auto lines = Children(root_, ubl::kCac, kind_ == "Invoice" ? "InvoiceLine" : "CreditNoteLine");
    Sums sums;
    sums.tolerance = Tolerance(lines.size());
    Lines(lines, sums);
    Taxes(sums);
    Foot(sums);
  }

  // Each line: quantity times price, less its allowances, plus its charges.
  void Lines(const std::vector<Node>& lines, Sums& sums) {
    const Decimal lineTolerance = Tolerance(1);
    for (Node line : lines) {
      const Node amountNode = Cbc(line, "LineExtensionAmount");
      const auto amount = Amount(amountNode);
      if (!amount) {
        sums.linesKnown = false;
        continue;
      }
      sums.lines += *amount;
      const auto quantity = Amount(Cbc(line, kind_ == "Invoice" ? "InvoicedQuantity" : "CreditedQuantity"));
      const auto price = Amount(Cbc(Cac(line, "Price"), "PriceAmount"));
      if (!quantity || !price) continue;
      const Decimal gross = *quantity * *price;
      Decimal expected = gross;
      for (Node change : Children(line, ubl::kCac, "AllowanceCharge")) {
        const auto value = Amount(Cbc(change, "Amount"));
        if (!value) continue;
        expected += Text(Cbc(change, "ChargeIndicator")) == "true" ? *value : value->Negated();
      }
      const Decimal off = (expected - *amount).Abs();
      if (off <= kHalfKurus) continue;
      // Some senders write the gross in the line and count its discount once more at the foot.
      const bool asGross = (gross - *amount).Abs() <= kHalfKurus;
      Add("FTR-LINE-AMOUNT", asGross || off <= lineTolerance ? Severity::Warning : Severity::Error,
          amountNode,
          "Satır tutarı " + Show(*amount) + ", miktar × birim fiyat − iskonto + artırım " + Show(expected) +
              (asGross ? " (satırda brüt tutar yazılmış)" : ""));
    }
  }

  // A subtotal's base times its percent.
  void Subtotal(Node sub, const Sums& sums) {
    const Node taxNode = Cbc(sub, "TaxAmount");
    const auto tax = Amount(taxNode);
    const auto base = Amount(Cbc(sub, "TaxableAmount"));
    const auto percent = Amount(Cbc(sub, "Percent"));
    // A tax of a fixed amount (a licence fee, a stamp duty: Percent 0 beside an amount) or one per
    // unit (PerUnitAmount) is no base times a rate: it is what it says.
    const bool fixed = (percent && percent->IsZero() && tax && !tax->IsZero()) || Cbc(sub, "PerUnitAmount");
    if (!tax || !base || !percent || fixed) return;
    const Decimal expected = *base * *percent * kHundredth;
    const Decimal off = (expected - *tax).Abs();
    // OZELMATRAH's base is a special one that senders write their own ways.
    if (off > kHalfKurus)
      Add("FTR-TAX-SUBTOTAL",
          off <= sums.tolerance || Text(type_) == "OZELMATRAH" ? Severity::Warning : Severity::Error, taxNode,
          "Vergi tutarı " + Show(*tax) + ", matrah × oran " + Show(expected));
  }

  // Each tax subtotal, and the subtotals against their tax total.
  void Taxes(Sums& sums) {
    Decimal stated, withheldApart;
    for (Node total : Children(root_, ubl::kCac, "WithholdingTaxTotal"))
      if (const auto w = Amount(Cbc(total, "TaxAmount"))) withheldApart += *w;
    bool subtotalsKnown = false;
    for (Node total : Children(root_, ubl::kCac, "TaxTotal")) {
      const Node totalNode = Cbc(total, "TaxAmount");
      Decimal sum, withheldHere;
      for (Node sub : Children(total, ubl::kCac, "TaxSubtotal")) {
        subtotalsKnown = true;
        if (const auto tax = Amount(Cbc(sub, "TaxAmount"))) {
          sum += *tax;
          const std::string code = Text(Cbc(Cac(Cac(sub, "TaxCategory"), "TaxScheme"), "TaxTypeCode"));
          (IsWithheldTax(code) ? withheldHere : sums.added) += *tax;
        }
        Subtotal(sub, sums);
      }
      sums.withheld += withheldHere;
      const auto statedHere = Amount(totalNode);
      if (statedHere) stated += *statedHere;
      if (statedHere && *statedHere != sum)
        Add("FTR-TAX-SUM", Severity::Warning, totalNode,
            "Toplam vergi " + Show(*statedHere) + ", alt toplamların toplamı " + Show(sum) +
                (*statedHere == sum - withheldHere - withheldHere - withheldApart
                     ? " (tevkifat ve kesintiler düşülerek yazılmış)"
                     : ""));
    }
    sums.addedAsStated = subtotalsKnown ? stated - sums.withheld : stated;
    if (!subtotalsKnown) sums.added = stated;
    sums.withheld += withheldApart;
  }

  // The foot: the totals against each other, and what is paid against what is owed.
  void Foot(const Sums& sums) {
    const Node lineExtensionNode = Cbc(totals_, "LineExtensionAmount");
    const auto lineExtension = Amount(lineExtensionNode);
    // Fees outside the lines are counted in the foot: the lines' sum is a warning, not a wrong total.
    if (sums.linesKnown && lineExtension && (sums.lines - *lineExtension).Abs() > kHalfKurus)
      Add("FTR-LINES-SUM", Severity::Warning, lineExtensionNode,
          "Mal/hizmet toplamı " + Show(*lineExtension) + ", satırların toplamı " + Show(sums.lines));
    const auto allowance = Amount(Cbc(totals_, "AllowanceTotalAmount")).value_or(Decimal());
    const auto charge = Amount(Cbc(totals_, "ChargeTotalAmount")).value_or(Decimal());
    const Node exclusiveNode = Cbc(totals_, "TaxExclusiveAmount");
    const auto exclusive = Amount(exclusiveNode);
    if (lineExtension && exclusive && (*exclusive - (*lineExtension - allowance + charge)).Abs() > kHalfKurus)
      Add("FTR-TAX-EXCLUSIVE", Severity::Warning, exclusiveNode,
          "Vergiler hariç tutar " + Show(*exclusive) + ", mal/hizmet toplamı − iskonto + artırım " +
              Show(*lineExtension - allowance + charge));
    const Node inclusiveNode = Cbc(totals_, "TaxInclusiveAmount");
    const auto inclusive = Amount(inclusiveNode);
    if (exclusive && inclusive && (*inclusive - (*exclusive + sums.added)).Abs() > kHalfKurus &&
        (*inclusive - (*exclusive + sums.addedAsStated)).Abs() > kHalfKurus &&
        (*inclusive - (*exclusive + sums.added + sums.withheld)).Abs() > kHalfKurus)
      Add("FTR-TAX-INCLUSIVE", Severity::Warning, inclusiveNode,
          "Vergiler dahil tutar " + Show(*inclusive) + ", vergiler hariç tutar + vergiler " +
              Show(*exclusive + sums.added));
    const std::optional<Decimal> net =
        lineExtension ? std::optional(*lineExtension - allowance + charge) : exclusive;
    if (net) Payable(*net, sums);
  }

  // What is owed: the goods and services less the allowances plus the charges (net), plus the taxes,
  // less what is withheld, rounded, less what was paid before.
  void Payable(const Decimal& net, const Sums& sums) {
    const Node payableNode = Cbc(totals_, "PayableAmount");
    const auto payable = Amount(payableNode);
    if (!payable) return;
    const auto rounding = Amount(Cbc(totals_, "PayableRoundingAmount")).value_or(Decimal());
    const auto prepaid = Amount(Cbc(totals_, "PrepaidAmount")).value_or(Decimal());
    const Decimal bySubtotals = net + sums.added - sums.withheld + rounding - prepaid;
    const Decimal byTotals = net + sums.addedAsStated - sums.withheld + rounding - prepaid;
    const Decimal owed =
        (*payable - bySubtotals).Abs() <= (*payable - byTotals).Abs() ? bySubtotals : byTotals;
    const Decimal off = (*payable - owed).Abs();
    if (off <= kHalfKurus) return;
    // IHRACKAYITLI (export-registered: the VAT is not collected) and OZELMATRAH (lines with their tax in
    // them) are often paid at the tax-exclusive amount.
    const std::string type = Text(type_);
    const bool taxesInside =
        (type == "IHRACKAYITLI" || type == "OZELMATRAH") &&
        ((*payable - (net - sums.withheld + rounding - prepaid)).Abs() <= sums.tolerance ||
         (*payable - (net + rounding - prepaid)).Abs() <= sums.tolerance);
    Add("FTR-PAYABLE", off <= sums.tolerance || taxesInside ? Severity::Warning : Severity::Error,
        payableNode,
        "Ödenecek tutar " + Show(*payable) +
            (sums.withheld.IsZero() ? ", toplamlardan ve vergilerden çıkan tutar "
                                    : ", toplamlardan, vergilerden ve kesintilerden çıkan tutar ") +
            Show(owed));
  }

  // The karekod says what the document says: each key it has that names a field of the document.
  void Karekod() {
    if (options_.karekod.empty()) return;
    const auto text = nlohmann::json::parse(options_.karekod, nullptr, false);
    if (!text.is_object()) return;
    auto field = [&](const char* key, Node n, bool amount) {
      const auto it = text.find(key);
      if (it == text.end() || !n) return;
      const std::string said = it->is_string() ? it->get<std::string>() : it->dump();
      const std::string written = Text(n);
      // Values are compared trimmed (senders leave blanks around them), amounts as numbers.
      const auto value = Decimal::Parse(written);
      const auto readings = KarekodAmounts(said);
      const bool same = amount
                            ? value && std::find(readings.begin(), readings.end(), *value) != readings.end()
                            : base::text::TrimSpaces(said, " \t\r\n") == written;
      if (!same)
        Add("FTR-KAREKOD", Severity::Error, n,
            "Karekoddaki " + std::string(key) + " (" + said + ") belgedekiyle (" + written + ") aynı değil");
    };
    field("no", number_, false);
    field("ettn", uuid_, false);
    field("vkntckn", TaxNumberIn(supplier_), false);
    field("avkntckn", TaxNumberIn(customer_), false);
    field("malhizmettoplam", Cbc(totals_, "LineExtensionAmount"), true);
    field("vergidahil", Cbc(totals_, "TaxInclusiveAmount"), true);
    field("odenecek", Cbc(totals_, "PayableAmount"), true);
  }

  // The party's PartyIdentification/ID of scheme VKN or TCKN.
  static Node TaxNumberIn(Node party) {
    // The first identification with either scheme wins; a party may carry others under different
    // schemes, and those are passed over.
    for (Node id : Children(party, ubl::kCac, "PartyIdentification")) {
      const Node n = Cbc(id, "ID");
      const auto scheme = n ? n.Attribute("schemeID") : std::nullopt;
      if (scheme && (*scheme == "VKN" || *scheme == "TCKN")) return n;
    }
    return {};
  }

  Node root_;
  // Held by reference, so the options must stay alive until Run returns.
  const CheckOptions& options_;
  std::vector<Finding> findings_;
  std::string kind_;
  // Null until Header, Required or Despatch sets them, and a kind of document that lacks one
  // leaves it null.
  Node profile_, number_, uuid_, issueDate_, type_, currency_, supplier_, customer_, totals_;
};

}  // namespace

bool IsValidVkn(const std::string& vkn) {
  if (!IsDigits(vkn, 10)) return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    const int d = vkn[static_cast<std::size_t>(i)] - '0';
    // Each of the nine digits is shifted by its position, then weighted by a power of two from 512
    // down to 2, modulo 9. A first digit of 5 gives t = 4, and 4 times 512 is 2048, which leaves
    // 5.
    const int t = (d + 9 - i) % 10;
    int v = (t * (1 << (9 - i))) % 9;
    // A nonzero t whose product is divisible by 9 counts as 9, not 0: a first digit of 0 gives t =
    // 9, and 9 times 512 leaves 0. Only t = 0 contributes nothing.
    if (t != 0 && v == 0) v = 9;
    sum += v;
  }
  // The tenth digit brings the sum up to a multiple of ten. A sum of 37 needs 3; a sum of 40 gives
  // 10, which the outer remainder turns into 0.
  return (10 - sum % 10) % 10 == vkn[9] - '0';
}

// Both of the last two digits are check digits. In 10000000146 the odd places add up to 2 and the
// even ones to 0, so the tenth digit is 14 modulo 10, or 4; the first ten digits then add up to 6,
// the eleventh.
bool IsValidTckn(const std::string& tckn) {
  if (!IsDigits(tckn, 11) || tckn[0] == '0') return false;
  auto d = [&](int i) { return tckn[static_cast<std::size_t>(i)] - '0'; };
  const int odd = d(0) + d(2) + d(4) + d(6) + d(8), even = d(1) + d(3) + d(5) + d(7);
  // The difference can be negative, and so would its remainder be; adding 10 before the second
  // remainder brings it into 0 to 9, as -2 becomes 8.
  const int tenth = ((odd * 7 - even) % 10 + 10) % 10;
  int first10 = 0;
  for (int i = 0; i < 10; ++i) first10 += d(i);
  return tenth == d(9) && first10 % 10 == d(10);
}

const char* SeverityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }

std::vector<Finding> CheckDocument(const base::xml::Document& document, const CheckOptions& options) {
  return Checker(document, options).Run();
}

std::vector<Finding> CheckKarekod(const base::xml::Document& document, const std::string& karekod) {
  const CheckOptions options{.today = {}, .karekod = karekod};
  return Checker(document, options).RunKarekod();
}

}  // namespace invoice
