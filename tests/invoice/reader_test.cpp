/*
 * Checks that UBL documents become the right fields, summaries and pages. Fixture bytes, often
 * edited in place with Replaced, go through Read, which parses the XML and then fills an
 * InvoiceDocument. That document feeds SummaryText and SummaryJson, while Render is given the raw
 * bytes and does its own reading. Expected values are tied to the fixtures' contents, so a change
 * to a fixture has to be matched here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "invoice/codes.h"
#include "invoice/errors.h"
#include "invoice/render.h"
#include "invoice/summary.h"
#include "invoice/ubl.h"
#include "tests/invoice/invoice_fixtures.h"

namespace {

using invoicetest::Minimal;
using invoicetest::Replaced;
using invoicetest::Seeded;

// Joins the two steps, parsing and reading. An exception from either passes through, which the
// refused documents below rely on: malformed XML and a lacking field are caught at the same place.
invoice::InvoiceDocument Read(const std::string& bytes) {
  return invoice::ReadInvoice(invoice::ParseInvoice(bytes));
}

// Amounts are compared as text, so their written decimals count: 350.00 may not come back as 350.
// The sums agree too: 11800.00 taxed at 20 percent gives 2360.00 more, hence 14160.00 with tax.
TEST(InvoiceReader, ReadsEveryFieldOfAFullInvoice) {
  const auto inv = Read(Seeded("446338"));
  EXPECT_EQ(inv.kind, "Invoice");
  EXPECT_EQ(inv.number, "FTR2026000446338");
  EXPECT_EQ(inv.uuid, "6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14");
  EXPECT_EQ(inv.profile, "TEMELFATURA");
  EXPECT_EQ(inv.type, "SATIS");
  EXPECT_EQ(inv.issueDate + " " + inv.issueTime, "2026-12-01 14:32:05");
  EXPECT_EQ(inv.currency, "TRY");
  EXPECT_EQ(inv.supplier.name, "Örnek Yazılım ve Danışmanlık Ticaret A.Ş.");
  EXPECT_EQ(inv.supplier.taxScheme + " " + inv.supplier.taxNumber, "VKN 1234567890");
  EXPECT_EQ(inv.supplier.taxOffice, "Zincirlikuyu");
  EXPECT_EQ(inv.supplier.address.city, "İstanbul");
  EXPECT_EQ(inv.supplier.address.district, "Şişli");
  EXPECT_EQ(inv.customer.name, "Güneş Çiçekçilik Gıda Sanayi Ltd. Şti.");
  // The postal code is text; read as a number it would lose its leading zero.
  EXPECT_EQ(inv.customer.address.postalZone, "06420");
  // ASSERT, not EXPECT, before indexing: with a wrong size the test stops here instead of reading
  // past the vector's end.
  ASSERT_EQ(inv.notes.size(), 2u);
  EXPECT_EQ(inv.notes[0], "Yalnız: On Dört Bin Yüz Altmış Türk Lirası Sıfır Kuruş");
  ASSERT_EQ(inv.lines.size(), 2u);
  // XML does not allow a bare ampersand in text, so this name also shows that the reader hands
  // back the decoded character.
  EXPECT_EQ(inv.lines[1].name, "Kurulum ve eğitim hizmeti & veri aktarımı");
  EXPECT_EQ(inv.lines[1].quantity->ToString() + " " + inv.lines[1].unitCode, "8 HUR");
  EXPECT_EQ(inv.lines[1].unitPrice->value.ToString(), "350.00");
  // Line total of the same row: 8 hours at 350.00 make 2800.00.
  EXPECT_EQ(inv.lines[1].total.value.ToString(), "2800.00");
  EXPECT_EQ(inv.lines[1].taxPercent->ToString(), "20");
  ASSERT_EQ(inv.taxes.size(), 1u);
  EXPECT_EQ(inv.taxes[0].name + " " + inv.taxes[0].code, "KDV 0015");
  EXPECT_EQ(inv.taxes[0].taxable->value.ToString(), "11800.00");
  EXPECT_EQ(inv.totals.taxInclusive->value.ToString(), "14160.00");
  // The Turkish form swaps the separators: a dot groups the thousands and a comma starts the
  // decimals, so 14160.00 reads 14.160,00.
  EXPECT_EQ(inv.totals.payable.value.ToTurkish() + " " + inv.totals.payable.currency, "14.160,00 TRY");
}

// An absent optional element is no error: strings and lists stay empty and an optional amount
// stays unset, so callers can tell a missing total from a zero one.
TEST(InvoiceReader, AMinimalInvoiceLeavesWhatUblMakesOptionalEmpty) {
  const auto inv = Read(Minimal());
  EXPECT_EQ(inv.number, "ABC2026000000007");
  EXPECT_TRUE(inv.uuid.empty() && inv.profile.empty() && inv.issueTime.empty() && inv.currency.empty());
  EXPECT_EQ(inv.customer.name, "Ayşe Yılmaz");
  EXPECT_EQ(inv.customer.taxScheme + " " + inv.customer.taxNumber, "TCKN 12345678901");
  EXPECT_TRUE(inv.supplier.taxNumber.empty());
  EXPECT_TRUE(inv.lines.empty() && inv.taxes.empty() && inv.notes.empty());
  EXPECT_FALSE(inv.totals.taxInclusive);
  // The document names no currency of its own here, yet the amount has EUR, taken from the
  // currencyID on PayableAmount itself.
  EXPECT_EQ(inv.totals.payable.value.ToString() + " " + inv.totals.payable.currency, "0.10 EUR");
}

// Builds the credit note out of a seeded invoice by renaming its elements, so that it differs from
// an invoice just where the reader has to choose other names.
TEST(InvoiceReader, ACreditNoteReadsItsOwnLineAndTypeElements) {
  std::string note = Seeded("446101");
  // Replaced changes the first match and throws if there is none, so a changed fixture shows up at
  // once. The type code pair spans the value and the closing tag, which renames both tags and
  // turns SATIS into IADE in one step.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"xsd:Invoice-2\"", "xsd:CreditNote-2\""},
           {"<Invoice ", "<CreditNote "},
           {"</Invoice>", "</CreditNote>"},
           {"InvoiceTypeCode>SATIS</cbc:InvoiceTypeCode", "CreditNoteTypeCode>IADE</cbc:CreditNoteTypeCode"}})
    note = Replaced(note, from, to);
  // Renames opening and closing tags alike, one per turn; 12 is the length of the text sought. The
  // loop ends because the new name does not contain the old one.
  for (std::size_t at; (at = note.find("InvoiceLine>")) != std::string::npos;)
    note.replace(at, 12, "CreditNoteLine>");
  // Sought without the closing bracket, since the opening tag may carry attributes after its name.
  // Both names are 16 characters long.
  for (std::size_t at; (at = note.find("InvoicedQuantity")) != std::string::npos;)
    note.replace(at, 16, "CreditedQuantity");
  const auto inv = Read(note);
  EXPECT_EQ(inv.kind, "CreditNote");
  EXPECT_EQ(inv.type, "IADE");
  ASSERT_FALSE(inv.lines.empty());
  // Set only if the quantity was looked up under the credit note's own element name, as no
  // InvoicedQuantity is left in the text.
  EXPECT_TRUE(inv.lines[0].quantity);
}

// Each case breaks one thing and expects a message that names the element by its path from the
// root. A bare Invoice without the UBL namespace is refused like an Order, a blank date counts as
// lacking, a decimal comma is no decimal amount, and a DOCTYPE is refused with the malformed
// documents. Cases that rename or drop a wrapper edit both of its tags, so that the XML stays
// well-formed and the reader's own check is reached.
TEST(InvoiceReader, ADocumentThatIsNoInvoiceOrLacksARequiredFieldNamesTheElement) {
  const std::string minimal = Minimal();
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"<Order xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Order-2\"/>",
       "The document is not a UBL invoice, credit note, despatch advice or application response: its root "
       "element is 'Order'"},
      {"<Invoice/>",
       "The document is not a UBL invoice, credit note, despatch advice or application response: its root "
       "element is 'Invoice'"},
      {Replaced(minimal, "<cbc:ID>ABC2026000000007</cbc:ID>", ""), "The invoice lacks Invoice/cbc:ID"},
      {Replaced(minimal, "<cbc:IssueDate>2026-02-28</cbc:IssueDate>", "<cbc:IssueDate> </cbc:IssueDate>"),
       "The invoice lacks Invoice/cbc:IssueDate"},
      {Replaced(Replaced(minimal, "<cac:AccountingCustomerParty>", "<cac:Other>"),
                "</cac:AccountingCustomerParty>", "</cac:Other>"),
       "The invoice lacks Invoice/cac:AccountingCustomerParty/cac:Party"},
      {Replaced(
           Replaced(minimal, "<cac:AccountingSupplierParty><cac:Party>", "<cac:AccountingSupplierParty>"),
           "</cac:Party></cac:AccountingSupplierParty>", "</cac:AccountingSupplierParty>"),
       "The invoice lacks Invoice/cac:AccountingSupplierParty/cac:Party"},
      {Replaced(minimal, "<cbc:PayableAmount currencyID=\"EUR\">0.10</cbc:PayableAmount>", ""),
       "The invoice lacks Invoice/cac:LegalMonetaryTotal/cbc:PayableAmount"},
      {Replaced(minimal, ">0.10<", ">0,10<"),
       "Invoice/cac:LegalMonetaryTotal/cbc:PayableAmount is not a decimal amount: '0,10'"},
      {Replaced(Seeded("446338"), "<cbc:Percent>20</cbc:Percent>", "<cbc:Percent>yirmi</cbc:Percent>"),
       "Invoice/cac:TaxTotal/cac:TaxSubtotal/cbc:Percent is not a decimal amount: 'yirmi'"},
      {"<Invoice", "The document is not well-formed XML (line 1): "},
      {"<!DOCTYPE Invoice [<!ENTITY a \"b\">]><Invoice/>", "The document is not well-formed XML (line 1): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    try {
      Read(c.bytes);
      // Reached when nothing was thrown; without it a document wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "read";
    } catch (const invoice::DocumentError& e) {
      // Compares the beginning of the message, as long as the expected text. The malformed cases
      // end at the colon after the line number, which leaves the XML parser's own wording open.
      EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message) << e.Message();
    }
  }
}

// A delivery note and an answer: their own fields, no amounts, and a page of their own.
TEST(InvoiceReader, DeliveryNotesAndAnswersAreReadWithTheirOwnFields) {
  // Adds the despatch date and the order reference that are checked after the loop. The second
  // edit matches the opening tag alone, so the type code's value and closing tag stay as they are.
  const std::string despatch = Replaced(
      Replaced(
          invoicetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/despatch.xml"),
          "<cac:Shipment><cbc:ID>1</cbc:ID></cac:Shipment>",
          "<cac:Shipment><cbc:ID>1</cbc:ID><cac:Delivery><cac:Despatch><cbc:ActualDespatchDate>2026-12-04"
          "</cbc:ActualDespatchDate></cac:Despatch></cac:Delivery></cac:Shipment>"),
      "<cbc:DespatchAdviceTypeCode>",
      "<cac:OrderReference><cbc:ID>SP-77</cbc:ID><cbc:IssueDate>2026-12-01"
      "</cbc:IssueDate></cac:OrderReference><cbc:DespatchAdviceTypeCode>");
  // Turns an acceptance into a refusal with a reason. The match ends inside the element, so its
  // closing tag still fits the new RED.
  const std::string answer = Replaced(
      invoicetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/response.xml"),
      "<cbc:ResponseCode>KABUL", "<cbc:Description>Eksik teslimat</cbc:Description><cbc:ResponseCode>RED");
  // The label finds the summary line to look at. The answer's label starts with a line break and
  // ends with two spaces, so it matches a line labelled exactly Yanıt and not the word Yanıtı in
  // the kind's name.
  const struct {
    std::string bytes, kind, turkish, label, heading;
  } cases[] = {
      {despatch, "DespatchAdvice", "e-İrsaliye", "Sipariş No", "<h1>e-İrsaliye</h1>"},
      {answer, "ApplicationResponse", "Uygulama Yanıtı", "\nYanıt  ", "<h1>Uygulama Yanıtı</h1>"},
      {Replaced(Seeded("446338"), "<cbc:ProfileID>TEMELFATURA", "<cbc:ProfileID>EARSIVFATURA"), "Invoice",
       "e-Arşiv Fatura", "Belge ", "<h1>e-Fatura</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto doc = Read(c.bytes);
    EXPECT_EQ(doc.kind, c.kind);
    EXPECT_EQ(invoice::KindInTurkish(doc), c.turkish);
    const std::string text = invoice::SummaryText(doc);
    const auto line = text.find(c.label);
    ASSERT_NE(line, std::string::npos) << text;
    // Cuts out the one line found. The search for its end starts one character on, because a label
    // beginning with a line break would otherwise find that break and give an empty line.
    const std::string shown = text.substr(line, text.find('\n', line + 1) - line);
    // What the line must show depends on the kind: the order number for a delivery note, the
    // kind's Turkish words for an invoice, the answer code otherwise.
    EXPECT_NE(shown.find(c.kind == "DespatchAdvice" ? "SP-77"
                         : c.kind == "Invoice"      ? c.turkish
                                                    : "RED"),
              std::string::npos)
        << shown;
    // Checked both ways: the payable line has to be there when the document has amounts and absent
    // when it has none. The JSON totals follow the same rule with null.
    EXPECT_EQ(text.find("Ödenecek") != std::string::npos, doc.HasAmounts()) << text;
    const auto json = nlohmann::json::parse(invoice::SummaryJson(doc));
    EXPECT_EQ(json["totals"].is_null(), !doc.HasAmounts());
    EXPECT_NE(invoice::Render(c.bytes, invoice::StylesheetChoice::Default).html.find(c.heading),
              std::string::npos);
  }
  const auto d = Read(despatch);
  EXPECT_EQ(d.despatchDate, "2026-12-04");
  EXPECT_EQ(d.orderReference, "SP-77");
  EXPECT_EQ(d.supplier.taxNumber, "1234567890");
  EXPECT_EQ(d.customer.taxNumber, "9876543217");
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].quantity->ToString(), "3");
  EXPECT_EQ(d.lines[0].name, "Yedekleme diski 2 TB");
  const auto a = Read(answer);
  EXPECT_EQ(a.answersTo, "FTR2026000446338");
  EXPECT_EQ(a.answer, "RED");
  EXPECT_EQ(a.reason, "Eksik teslimat");
  // The party that answers is read as the supplier: this is the number the invoice and the
  // delivery note give for their customer.
  EXPECT_EQ(a.supplier.taxNumber, "9876543217");
}

// A JSON number would not keep the trailing zeros of 14160.00 and could be rounded by whoever
// parses it, so value and currency travel as strings.
TEST(InvoiceSummary, JsonCarriesAmountsAsExactStringsWithTheirCurrency) {
  const auto json = nlohmann::json::parse(invoice::SummaryJson(Read(Seeded("446338"))));
  EXPECT_EQ(json["number"], "FTR2026000446338");
  EXPECT_EQ(json["uuid"], "6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14");
  EXPECT_EQ(json["supplier"]["name"], "Örnek Yazılım ve Danışmanlık Ticaret A.Ş.");
  EXPECT_EQ(json["customer"]["taxNumber"], "9876543217");
  // The whole object is compared, so an extra key or a value written as a number fails too.
  EXPECT_EQ(json["totals"]["payable"], (nlohmann::json{{"value", "14160.00"}, {"currency", "TRY"}}));
  EXPECT_EQ(json["lines"][1]["unitPrice"]["value"], "350.00");
  EXPECT_EQ(json["lines"].size(), 2u);

  const auto minimal = nlohmann::json::parse(invoice::SummaryJson(Read(Minimal())));
  // The key must be present and hold null; on a const object nlohmann's operator[] may not be
  // asked for a missing key.
  EXPECT_TRUE(minimal["totals"]["taxInclusive"].is_null());
  EXPECT_EQ(minimal["customer"]["name"], "Ayşe Yılmaz");
}

// Values start at column 22 counted in characters, not bytes. Satıcı has 6 characters but 8 bytes
// in UTF-8, so it needs 16 spaces; padding by bytes would give 14 and shift the value left.
TEST(InvoiceSummary, TextAlignsTurkishLabelsAndShowsAmountsWithTheirCurrency) {
  const std::string text = invoice::SummaryText(Read(Seeded("446338")));
  EXPECT_NE(text.find("Fatura No             FTR2026000446338\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Ödenecek Tutar        14.160,00 TRY\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Satıcı                Örnek Yazılım"), std::string::npos) << text;
}

}  // namespace

namespace {
// FileBytes throws when the fixture cannot be read, so a missing one fails the test instead of
// being parsed as empty text.
std::string Inbox(const std::string& name) {
  return invoicetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/inbox/" + name);
}
}  // namespace

// What real invoices carry beyond the sums: the references, the buyer, the payment, the notes and
// the files, in the reading, in show (text and JSON) and on the default page.
TEST(InvoiceReader, ReferencesBuyerPaymentNotesAndAttachmentsAreRead) {
  // The bytes are kept beside the document read from them, because the page at the end is rendered
  // from the bytes.
  const std::string bytes = Inbox("fields.xml");
  const auto d = Read(bytes);
  EXPECT_EQ(d.orderReference, "SIP-2026-0042");
  EXPECT_EQ(d.orderDate, "2026-11-02");
  ASSERT_EQ(d.despatches.size(), 1u);
  EXPECT_EQ(d.despatches[0].id, "IRS2026000000017");
  ASSERT_EQ(d.billing.size(), 1u);
  EXPECT_EQ(d.billing[0].id, "ABC2026000000055");
  EXPECT_EQ(d.periodStart + "/" + d.periodEnd, "2026-10-01/2026-10-31");
  // The buyer is optional and stands apart from the customer; the assertion keeps the next line
  // from dereferencing nothing.
  ASSERT_TRUE(d.buyer);
  EXPECT_EQ(d.buyer->name, "Nordwind Handels GmbH");
  ASSERT_EQ(d.payments.size(), 1u);
  EXPECT_EQ(d.payments[0].account, "TR320010009999901234567890");
  EXPECT_EQ(d.DueDate(), "2026-12-20");
  // Comparing the whole vector checks the number of terms as well as their text.
  EXPECT_EQ(d.paymentTerms, std::vector<std::string>{"30 gün vadeli"});
  ASSERT_EQ(d.documentNotes.size(), 1u);
  EXPECT_EQ(d.documentNotes[0].description, "İrsaliye yerine geçer");
  ASSERT_EQ(d.attachments.size(), 1u);
  EXPECT_EQ(d.attachments[0].fileName, "logo.png");

  const std::string text = invoice::SummaryText(d);
  // Entries that hold a label and its value also fix the spacing between them; the others need
  // only appear somewhere in the text.
  for (const char* shown : {"İrsaliye              IRS2026000000017 (2026-11-19)", "Asıl Alıcı", "Nordwind",
                            "IBAN                TR320010009999901234567890", "banka hesabına (42)",
                            "Fatura Dönemi", "İrsaliye yerine geçer", "logo.png  image/png"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  const auto json = nlohmann::json::parse(invoice::SummaryJson(d));
  EXPECT_EQ(json["orderReference"], "SIP-2026-0042");
  EXPECT_EQ(json["despatches"][0]["id"], "IRS2026000000017");
  EXPECT_EQ(json["buyer"]["name"], "Nordwind Handels GmbH");
  EXPECT_EQ(json["payments"][0]["account"], "TR320010009999901234567890");
  EXPECT_EQ(json["dueDate"], "2026-12-20");
  EXPECT_EQ(json["attachments"][0]["mimeCode"], "image/png");
  const std::string page = invoice::Render(bytes, invoice::StylesheetChoice::Default).html;
  for (const char* shown : {"IRS2026000000017", "Asıl Alıcı", "TR320010009999901234567890", "2026-12-20",
                            "İrsaliye yerine geçer", "logo.png", "SIP-2026-0042", "2026-10-31"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
}

// The kinds and scenarios the authority defines beyond invoices: each read, named and paged as what
// it is; a producer's receipt is no return.
TEST(InvoiceReader, ReceiptsAnswersAndOlderWithholdingAreReadAsWhatTheyAre) {
  // The root element alone does not settle the words: one receipt here is an Invoice and another a
  // CreditNote, and the profile sets them apart from ordinary ones.
  const struct {
    const char* file;
    const char* kind;
    const char* words;
    const char* heading;
  } cases[] = {
      {"esmm.xml", "Invoice", "e-Serbest Meslek Makbuzu", "<h1>e-Serbest Meslek Makbuzu</h1>"},
      {"emm.xml", "CreditNote", "e-Müstahsil Makbuzu", "<h1>e-Müstahsil Makbuzu</h1>"},
      {"receipt-advice.xml", "ReceiptAdvice", "e-İrsaliye Yanıtı", "<h1>e-İrsaliye Yanıtı</h1>"},
      {"system-response.xml", "ApplicationResponse", "Uygulama Yanıtı", "<h1>Uygulama Yanıtı</h1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Inbox(c.file);
    const auto d = Read(bytes);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(invoice::KindInTurkish(d), c.words);
    EXPECT_NE(invoice::Render(bytes, invoice::StylesheetChoice::Default).html.find(c.heading),
              std::string::npos);
  }
  // Kind and profile family are both needed: a CreditNote under TEMELFATURA counts as a return,
  // this one does not.
  EXPECT_FALSE(invoice::IsReturn(invoice::KindNamed(Read(Inbox("emm.xml")).kind),
                                 invoice::FamilyOf(Read(Inbox("emm.xml")).profile)));
  const auto receipt = Read(Inbox("receipt-advice.xml"));
  // The same field that holds the invoice number for an application response holds the delivery
  // note's number here.
  EXPECT_EQ(receipt.answersTo, "IRS2026000000017");
  ASSERT_EQ(receipt.lines.size(), 1u);
  EXPECT_EQ(receipt.lines[0].rejectedQuantity->ToString(), "1");
  EXPECT_EQ(receipt.lines[0].rejectReason, "Kutu hasarlı");
  EXPECT_NE(invoice::SummaryText(receipt).find("reddedilen 1 (Kutu hasarlı)"), std::string::npos);
  // 9015 among the taxes is the VAT withheld: a withholding, not a tax added.
  const auto older = Read(Inbox("withholding-9015.xml"));
  // Both counts matter: the 9015 entry has to appear among the withholdings and be gone from the
  // taxes, where it would make two and be taken for tax added.
  ASSERT_EQ(older.withholdings.size(), 1u);
  EXPECT_EQ(older.withholdings[0].code, "9015");
  ASSERT_EQ(older.taxes.size(), 1u);
  EXPECT_EQ(older.taxes[0].code, "0015");
}
