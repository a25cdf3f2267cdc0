/*
 * Turns the XML of a UBL-TR document into an InvoiceDocument. ParseInvoice makes the tree and
 * ReadInvoice walks it: it checks the root's name and namespace, reads the header fields the kinds
 * share, then hands delivery notes, their answers and invoice answers to ReadDespatch, ReadReceipt
 * and ReadResponse. An invoice or credit note goes on through references, parties, taxes, totals
 * and lines. The small readers at the top settle what absence means: an optional number becomes
 * nullopt, a required element throws DocumentError with its path. The one shared state is the
 * atomic count of parses.
 */
#include "invoice/ubl.h"

#include <atomic>

#include "invoice/codes.h"

#include <initializer_list>

#include "base/format.h"
#include "base/text.h"
#include "invoice/errors.h"
#include "invoice/messages.h"
#include "invoice/ubl_names.h"

namespace invoice {
namespace {

using base::xml::Node;

// A step of a path: "cac:Party" in the common aggregate components, "cbc:Name" in the basic ones.
struct Step {
  // Both pointers are borrowed: a name built at run time must outlive the lookup that uses the
  // Step.
  const char* ns;
  const char* name;
};
Step Cac(const char* name) { return {ubl::kCac, name}; }
Step Cbc(const char* name) { return {ubl::kCbc, name}; }

Node Child(Node parent, Step step) { return base::xml::FindChild(parent, step.ns, step.name); }

// Follows one node per step, so where elements repeat it reaches only one of them; use Children to
// visit them all. A step that finds nothing is not tested here, and the next Child call gets that
// result as its parent.
Node Path(Node from, std::initializer_list<Step> steps) {
  for (const Step& s : steps) from = Child(from, s);
  return from;
}

// Looks at direct children only and keeps document order, which is the order lines, taxes and
// notes end up in. A null parent gives an empty vector.
std::vector<Node> Children(Node parent, Step step) {
  std::vector<Node> out;
  for (Node c = parent ? parent.FirstChild() : Node(); c; c = c.NextSibling())
    if (c.IsElement() && c.LocalName() == step.name && c.NamespaceURI() == step.ns) out.push_back(c);
  return out;
}

// The readers pass in lookups they have not tested, so optional text fields depend on TrimmedText
// accepting a null Node.
std::string Text(Node n) { return base::xml::TrimmedText(n); }

// An element that is there but empty fails just like a missing one. The message puts "cbc:" before
// the name whatever the step's namespace, so pass Cbc steps only: where "Invoice" with Cbc("ID")
// reports "Invoice/cbc:ID".
std::string Required(Node parent, Step step, const std::string& where) {
  const Node n = Child(parent, step);
  std::string text = Text(n);
  if (text.empty())
    throw DocumentError(base::Format(messages::kMissingElement, {where + "/cbc:" + step.name}));
  return text;
}

Decimal ReadDecimal(Node n, const std::string& where) {
  const auto value = Decimal::Parse(Text(n));
  if (!value) throw DocumentError(base::Format(messages::kNotADecimal, {where, Text(n)}));
  return *value;
}

// Only an absent element gives nullopt. One that is present but does not parse still throws
// through ReadDecimal, so a bad number is not mistaken for a missing one.
std::optional<Decimal> OptionalDecimal(Node n, const std::string& where) {
  if (!n) return std::nullopt;
  return ReadDecimal(n, where);
}

// The element is required but its currencyID is not: without the attribute the currency is left
// empty, not filled from the document's currency.
Amount ReadAmount(Node n, const std::string& where) {
  if (!n) throw DocumentError(base::Format(messages::kMissingElement, {where}));
  return {ReadDecimal(n, where), n.Attribute("currencyID").value_or("")};
}

std::optional<Amount> OptionalAmount(Node n, const std::string& where) {
  if (!n) return std::nullopt;
  return ReadAmount(n, where);
}

// party: the cac:Party element itself (an answer's SenderParty is one).
Party ReadPartyItself(Node party) {
  Party p;
  p.name = Text(Path(party, {Cac("PartyName"), Cbc("Name")}));
  // The person's names are read only when PartyName gives nothing. The space goes in only when
  // both parts exist, so "AB" with no family name gives "AB", with no trailing blank.
  if (p.name.empty()) {
    const Node person = Child(party, Cac("Person"));
    const std::string first = Text(Child(person, Cbc("FirstName")));
    const std::string family = Text(Child(person, Cbc("FamilyName")));
    p.name = first.empty() || family.empty() ? first + family : first + " " + family;
  }
  // The first identification with either scheme wins and ends the loop; those with other schemes
  // are passed over. Number and scheme are set together, so a filled scheme tells how to read the
  // number.
  for (const Node id : Children(party, Cac("PartyIdentification"))) {
    const Node value = Child(id, Cbc("ID"));
    const std::string scheme = value ? value.Attribute("schemeID").value_or("") : "";
    if (scheme == "VKN" || scheme == "TCKN") {
      p.taxNumber = Text(value);
      p.taxScheme = scheme;
      break;
    }
  }
  p.taxOffice = Text(Path(party, {Cac("PartyTaxScheme"), Cac("TaxScheme"), Cbc("Name")}));
  const Node a = Child(party, Cac("PostalAddress"));
  // The order must match Address's declaration: street, building number, district, city, postal
  // zone, country. All six are strings, so a swapped pair would still compile.
  p.address = {Text(Child(a, Cbc("StreetName"))),          Text(Child(a, Cbc("BuildingNumber"))),
               Text(Child(a, Cbc("CitySubdivisionName"))), Text(Child(a, Cbc("CityName"))),
               Text(Child(a, Cbc("PostalZone"))),          Text(Path(a, {Cac("Country"), Cbc("Name")}))};
  return p;
}

// For roles that wrap a cac:Party, such as AccountingSupplierParty. where is the role's own path,
// to which the error adds "/cac:Party".
Party ReadParty(Node role, const std::string& where) {
  const Node party = Child(role, Cac("Party"));
  if (!party) throw DocumentError(base::Format(messages::kMissingElement, {where + "/cac:Party"}));
  return ReadPartyItself(party);
}

void ReadDespatch(Node root, InvoiceDocument& d) {
  const std::string top = d.kind;
  d.type = Text(Child(root, Cbc("DespatchAdviceTypeCode")));
  d.supplier = ReadParty(Child(root, Cac("DespatchSupplierParty")), top + "/cac:DespatchSupplierParty");
  d.customer = ReadParty(Child(root, Cac("DeliveryCustomerParty")), top + "/cac:DeliveryCustomerParty");
  d.despatchDate =
      Text(Path(root, {Cac("Shipment"), Cac("Delivery"), Cac("Despatch"), Cbc("ActualDespatchDate")}));
  d.orderReference = Text(Path(root, {Cac("OrderReference"), Cbc("ID")}));
  for (const Node n : Children(root, Cac("DespatchLine"))) {
    Line line;
    line.id = Text(Child(n, Cbc("ID")));
    line.name = Text(Path(n, {Cac("Item"), Cbc("Name")}));
    const Node quantity = Child(n, Cbc("DeliveredQuantity"));
    line.quantity = OptionalDecimal(quantity, top + "/cac:DespatchLine/cbc:DeliveredQuantity");
    if (quantity) line.unitCode = quantity.Attribute("unitCode").value_or("");
    d.lines.push_back(std::move(line));
  }
}

// e-İrsaliye yanıtı: the same parties as the delivery note it answers, what was taken and refused.
void ReadReceipt(Node root, InvoiceDocument& d) {
  const std::string top = d.kind;
  d.type = Text(Child(root, Cbc("ReceiptAdviceTypeCode")));
  d.supplier = ReadParty(Child(root, Cac("DespatchSupplierParty")), top + "/cac:DespatchSupplierParty");
  d.customer = ReadParty(Child(root, Cac("DeliveryCustomerParty")), top + "/cac:DeliveryCustomerParty");
  d.answersTo = Text(Path(root, {Cac("DespatchDocumentReference"), Cbc("ID")}));
  d.orderReference = Text(Path(root, {Cac("OrderReference"), Cbc("ID")}));
  for (const Node n : Children(root, Cac("ReceiptLine"))) {
    Line line;
    line.id = Text(Child(n, Cbc("ID")));
    line.name = Text(Path(n, {Cac("Item"), Cbc("Name")}));
    const Node quantity = Child(n, Cbc("ReceivedQuantity"));
    line.quantity = OptionalDecimal(quantity, top + "/cac:ReceiptLine/cbc:ReceivedQuantity");
    if (quantity) line.unitCode = quantity.Attribute("unitCode").value_or("");
    // nullopt means the answer gives no refused quantity, which differs from a written 0.
    line.rejectedQuantity =
        OptionalDecimal(Child(n, Cbc("RejectedQuantity")), top + "/cac:ReceiptLine/cbc:RejectedQuantity");
    line.rejectReason = Text(Child(n, Cbc("RejectReason")));
    d.lines.push_back(std::move(line));
  }
}

// Serves despatch, billing and additional references alike, as they name their document with the
// same child elements. It requires none of them, so a sparse reference does not stop the document
// from being read.
Reference ReadReference(Node n) {
  Reference r;
  r.id = Text(Child(n, Cbc("ID")));
  r.issueDate = Text(Child(n, Cbc("IssueDate")));
  r.typeCode = Text(Child(n, Cbc("DocumentTypeCode")));
  if (r.typeCode.empty()) r.typeCode = Text(Child(n, Cbc("DocumentType")));
  r.description = Text(Child(n, Cbc("DocumentDescription")));
  return r;
}

// What an invoice carries beyond its sums (InvoiceDocument's references, payment and files).
void ReadReferences(Node root, InvoiceDocument& d) {
  d.orderReference = Text(Path(root, {Cac("OrderReference"), Cbc("ID")}));
  d.orderDate = Text(Path(root, {Cac("OrderReference"), Cbc("IssueDate")}));
  for (const Node n : Children(root, Cac("DespatchDocumentReference")))
    d.despatches.push_back(ReadReference(n));
  for (const Node b : Children(root, Cac("BillingReference")))
    if (const Node n = Child(b, Cac("InvoiceDocumentReference"))) d.billing.push_back(ReadReference(n));
  for (const Node n : Children(root, Cac("AdditionalDocumentReference"))) {
    const Node object = Path(n, {Cac("Attachment"), Cbc("EmbeddedDocumentBinaryObject")});
    // An embedded object decides the list: with one, the reference becomes an attachment, without
    // one a note. No reference lands in both.
    if (!object) {
      d.documentNotes.push_back(ReadReference(n));
      continue;
    }
    Attachment a;
    a.id = Text(Child(n, Cbc("ID")));
    a.fileName = object.Attribute("filename").value_or("");
    a.mimeCode = object.Attribute("mimeCode").value_or("");
    // Counts base64 characters without decoding or keeping the content: a 3000-byte file encoded
    // without line breaks gives 4000.
    a.size = base::xml::TrimmedText(object).size();
    d.attachments.push_back(std::move(a));
  }
  const Node period = Child(root, Cac("InvoicePeriod"));
  d.periodStart = Text(Child(period, Cbc("StartDate")));
  d.periodEnd = Text(Child(period, Cbc("EndDate")));
  // ReadPartyItself rather than ReadParty, because a missing buyer is no error; d.buyer then stays
  // nullopt.
  if (const Node buyer = Child(Child(root, Cac("BuyerCustomerParty")), Cac("Party")))
    d.buyer = ReadPartyItself(buyer);
  // The values fill Payment by position: means, due date, account. All three are strings, so the
  // compiler would not notice a change of order.
  for (const Node n : Children(root, Cac("PaymentMeans")))
    d.payments.push_back({Text(Child(n, Cbc("PaymentMeansCode"))), Text(Child(n, Cbc("PaymentDueDate"))),
                          Text(Path(n, {Cac("PayeeFinancialAccount"), Cbc("ID")}))});
  for (const Node n : Children(root, Cac("PaymentTerms"))) {
    if (std::string note = Text(Child(n, Cbc("Note"))); !note.empty())
      d.paymentTerms.push_back(std::move(note));
    // Keeps the first non-empty date; later terms still add their notes but cannot replace it.
    if (d.termsDueDate.empty()) d.termsDueDate = Text(Child(n, Cbc("PaymentDueDate")));
  }
}

void ReadResponse(Node root, InvoiceDocument& d) {
  const std::string top = d.kind;
  // Pairs each element name with the field it fills: the sender becomes the supplier, the receiver
  // the customer. These elements are parties themselves, with no cac:Party inside, so ReadParty
  // would not fit.
  for (const auto& [role, party] : {std::pair{"SenderParty", &d.supplier}, {"ReceiverParty", &d.customer}}) {
    const Node n = Child(root, Cac(role));
    if (!n) throw DocumentError(base::Format(messages::kMissingElement, {top + "/cac:" + role}));
    *party = ReadPartyItself(n);
  }
  const Node answer = Child(root, Cac("DocumentResponse"));
  d.answersTo = Text(Path(answer, {Cac("DocumentReference"), Cbc("ID")}));
  // The response's own ReferenceID is used only when the document reference has no ID.
  if (d.answersTo.empty()) d.answersTo = Text(Path(answer, {Cac("Response"), Cbc("ReferenceID")}));
  d.answer = Text(Path(answer, {Cac("Response"), Cbc("ResponseCode")}));
  d.reason = Text(Path(answer, {Cac("Response"), Cbc("Description")}));
}

// Only TaxAmount is required. A percent that is not given stays nullopt, so it can be told from a
// written 0. where is the subtotal's path, and each field adds its own ending.
TaxSubtotal ReadTaxSubtotal(Node sub, const std::string& where) {
  TaxSubtotal t;
  const Node scheme = Path(sub, {Cac("TaxCategory"), Cac("TaxScheme")});
  t.name = Text(Child(scheme, Cbc("Name")));
  t.code = Text(Child(scheme, Cbc("TaxTypeCode")));
  t.percent = OptionalDecimal(Child(sub, Cbc("Percent")), where + "/cbc:Percent");
  t.taxable = OptionalAmount(Child(sub, Cbc("TaxableAmount")), where + "/cbc:TaxableAmount");
  t.tax = ReadAmount(Child(sub, Cbc("TaxAmount")), where + "/cbc:TaxAmount");
  return t;
}

}  // namespace

namespace {
// Relaxed ordering is enough, because the count guards no other data.
std::atomic<std::uint64_t> parsed{0};
}  // namespace

std::uint64_t DocumentsParsed() { return parsed.load(std::memory_order_relaxed); }

base::xml::Document ParseInvoice(std::string_view bytes) {
  // Counted before parsing, so bytes that turn out not to be well-formed count as well.
  parsed.fetch_add(1, std::memory_order_relaxed);
  try {
    return base::xml::Document::Parse(bytes, true, base::xml::Whitespace::Keep);
  } catch (const base::xml::ParseError& e) {
    // Turned into a DocumentError so that callers handle malformed XML and missing elements as one
    // type, with the parser's line and reason kept in the message.
    throw DocumentError(base::Format(messages::kNotWellFormed, {std::to_string(e.Line()), e.Reason()}));
  }
}

InvoiceDocument ReadInvoice(const base::xml::Document& document) {
  const Node root = document.Root();
  InvoiceDocument inv;
  // Without a root both strings stay empty, no kind matches, and the check below throws before
  // root is used.
  const std::string ns = root ? root.NamespaceURI() : "";
  inv.kind = root ? root.LocalName() : "";
  // Name and namespace must both match: an "Invoice" element from another vocabulary is refused.
  const bool creditNote = inv.kind == "CreditNote" && ns == ubl::kCreditNoteNs;
  const bool despatch = inv.kind == "DespatchAdvice" && ns == ubl::kDespatchAdviceNs;
  const bool response = inv.kind == "ApplicationResponse" && ns == ubl::kApplicationResponseNs;
  const bool receipt = inv.kind == "ReceiptAdvice" && ns == ubl::kReceiptAdviceNs;
  if (!creditNote && !despatch && !response && !receipt && !(inv.kind == "Invoice" && ns == ubl::kInvoiceNs))
    throw DocumentError(base::Format(messages::kNotAnInvoice, {inv.kind}));
  const std::string top = inv.kind;

  inv.number = Required(root, Cbc("ID"), top);
  inv.issueDate = Required(root, Cbc("IssueDate"), top);
  inv.uuid = Text(Child(root, Cbc("UUID")));
  inv.profile = Text(Child(root, Cbc("ProfileID")));
  inv.type = Text(Child(root, Cbc(creditNote ? "CreditNoteTypeCode" : "InvoiceTypeCode")));
  inv.issueTime = Text(Child(root, Cbc("IssueTime")));
  inv.currency = Text(Child(root, Cbc("DocumentCurrencyCode")));
  // Empty notes are kept as empty strings, unlike the payment terms' notes.
  for (const Node n : Children(root, Cbc("Note"))) inv.notes.push_back(Text(n));
  // These three kinds must return before the totals are read: the missing LegalMonetaryTotal check
  // below would reject a document without amounts.
  if (despatch) {
    ReadDespatch(root, inv);
    return inv;
  }
  if (response) {
    ReadResponse(root, inv);
    return inv;
  }
  if (receipt) {
    ReadReceipt(root, inv);
    return inv;
  }
  ReadReferences(root, inv);

  inv.supplier = ReadParty(Child(root, Cac("AccountingSupplierParty")), top + "/cac:AccountingSupplierParty");
  inv.customer = ReadParty(Child(root, Cac("AccountingCustomerParty")), top + "/cac:AccountingCustomerParty");

  // VAT withheld written the older way (9015 among the taxes) is withholding all the same.
  std::vector<TaxSubtotal> withheldAsTax;
  for (const Node total : Children(root, Cac("TaxTotal")))
    for (const Node sub : Children(total, Cac("TaxSubtotal"))) {
      // Code 9015 is held back from inv.taxes. With subtotals 0015 of 200 and 9015 of 180, taxes
      // gets the 200 and withheldAsTax the 180.
      TaxSubtotal t = ReadTaxSubtotal(sub, top + "/cac:TaxTotal/cac:TaxSubtotal");
      (t.code == "9015" ? withheldAsTax : inv.taxes).push_back(std::move(t));
    }

  for (const Node total : Children(root, Cac("WithholdingTaxTotal")))
    for (const Node sub : Children(total, Cac("TaxSubtotal")))
      inv.withholdings.push_back(ReadTaxSubtotal(sub, top + "/cac:WithholdingTaxTotal/cac:TaxSubtotal"));
  // The sources are tried in turn and the first that has entries wins: WithholdingTaxTotal, then
  // 9015 among the taxes, then the lines. Adding them together could list one withholding twice.
  if (inv.withholdings.empty()) inv.withholdings = std::move(withheldAsTax);
  if (inv.withholdings.empty())
    for (const Node line : Children(root, Cac(creditNote ? "CreditNoteLine" : "InvoiceLine")))
      for (const Node total : Children(line, Cac("WithholdingTaxTotal")))
        for (const Node sub : Children(total, Cac("TaxSubtotal")))
          inv.withholdings.push_back(
              ReadTaxSubtotal(sub, top + "/cac:InvoiceLine/cac:WithholdingTaxTotal/cac:TaxSubtotal"));
  inv.exchangeRate = OptionalDecimal(Path(root, {Cac("PricingExchangeRate"), Cbc("CalculationRate")}),
                                     top + "/cac:PricingExchangeRate/cbc:CalculationRate");

  const std::string totalsAt = top + "/cac:LegalMonetaryTotal";
  const Node totals = Child(root, Cac("LegalMonetaryTotal"));
  // Checked by itself so the error names the whole totals element and not the PayableAmount inside
  // it.
  if (!totals) throw DocumentError(base::Format(messages::kMissingElement, {totalsAt}));
  inv.totals.lineExtension =
      OptionalAmount(Child(totals, Cbc("LineExtensionAmount")), totalsAt + "/cbc:LineExtensionAmount");
  inv.totals.taxExclusive =
      OptionalAmount(Child(totals, Cbc("TaxExclusiveAmount")), totalsAt + "/cbc:TaxExclusiveAmount");
  inv.totals.taxInclusive =
      OptionalAmount(Child(totals, Cbc("TaxInclusiveAmount")), totalsAt + "/cbc:TaxInclusiveAmount");
  inv.totals.allowance =
      OptionalAmount(Child(totals, Cbc("AllowanceTotalAmount")), totalsAt + "/cbc:AllowanceTotalAmount");
  inv.totals.payable = ReadAmount(Child(totals, Cbc("PayableAmount")), totalsAt + "/cbc:PayableAmount");

  const std::string lineName = creditNote ? "CreditNoteLine" : "InvoiceLine";
  const std::string lineAt = top + "/cac:" + lineName;
  // Cac keeps only the pointer, so lineName has to be a named variable that lives through this
  // call.
  for (const Node n : Children(root, Cac(lineName.c_str()))) {
    Line line;
    line.id = Text(Child(n, Cbc("ID")));
    line.name = Text(Path(n, {Cac("Item"), Cbc("Name")}));
    const Node quantity = Child(n, Cbc(creditNote ? "CreditedQuantity" : "InvoicedQuantity"));
    line.quantity =
        OptionalDecimal(quantity, lineAt + "/cbc:" + (creditNote ? "CreditedQuantity" : "InvoicedQuantity"));
    if (quantity) line.unitCode = quantity.Attribute("unitCode").value_or("");
    line.unitPrice =
        OptionalAmount(Path(n, {Cac("Price"), Cbc("PriceAmount")}), lineAt + "/cac:Price/cbc:PriceAmount");
    // The one required field of a line: without it the whole document is refused, not just the
    // line skipped.
    line.total = ReadAmount(Child(n, Cbc("LineExtensionAmount")), lineAt + "/cbc:LineExtensionAmount");
    // Gives a single percent even when the line has several tax subtotals.
    line.taxPercent = OptionalDecimal(Path(n, {Cac("TaxTotal"), Cac("TaxSubtotal"), Cbc("Percent")}),
                                      lineAt + "/cac:TaxTotal/cac:TaxSubtotal/cbc:Percent");
    inv.lines.push_back(std::move(line));
  }
  return inv;
}

// "First" goes by document order, not by the calendar: payments are not compared, and the first
// one with a date is returned.
std::string InvoiceDocument::DueDate() const {
  for (const Payment& p : payments)
    if (!p.dueDate.empty()) return p.dueDate;
  return termsDueDate;
}

// The two-argument overload does the naming, so this is not recursion. The profile goes in too
// because the kind alone does not separate names such as e-Fatura and e-Arşiv Fatura.
std::string KindInTurkish(const InvoiceDocument& d) {
  return invoice::KindInTurkish(KindNamed(d.kind), FamilyOf(d.profile));
}

}  // namespace invoice
