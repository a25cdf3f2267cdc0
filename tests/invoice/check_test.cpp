// The program's own check of an e-invoice: each fault made into a sound invoice gives exactly the
// rule ids expected, and the sound demo invoices give none.
#include "invoice/check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "invoice/render.h"
#include "invoice/ubl.h"
#include "tests/invoice/invoice_fixtures.h"

namespace {

using invoicetest::Replaced;

// Reads demo invoice 446338 from disk on each call. The cases below look for exact strings in it,
// line breaks and indentation included, so an edit to that file can make Replaced throw.
std::string Sound() { return invoicetest::Seeded("446338"); }
std::string Despatch() {
  return invoicetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/despatch.xml");
}
std::string Response() {
  return invoicetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/response.xml");
}

// Runs the whole path from bytes to findings and keeps only the rule ids. Being a set, it hides
// the order of findings and how often a rule fired, and it takes in warnings as well as errors.
// The default day lies two weeks after the sound invoice's issue date of 2026-12-01, so no date
// rule fires unless a test passes another day.
std::set<std::string> Rules(const std::string& document, const std::string& today = "2026-12-15",
                            const std::string& karekod = "") {
  std::set<std::string> rules;
  for (const auto& f : invoice::CheckDocument(invoice::ParseInvoice(document), {today, karekod}))
    rules.insert(f.rule);
  return rules;
}

TEST(InvoiceCheck, EachFaultGivesItsRules) {
  const struct {
    const char* name;
    std::string document;
    std::set<std::string> rules;
  } cases[] = {
      {"sound", Sound(), {}},
      {"a wrong check digit",
       Replaced(Sound(), "<cbc:ID schemeID=\"VKN\">9876543217</cbc:ID>",
                "<cbc:ID schemeID=\"VKN\">9876543210</cbc:ID>"),
       {"FTR-VKN"}},
      {"a line that does not add up",
       Replaced(Sound(), "<cbc:LineExtensionAmount currencyID=\"TRY\">9000.00</cbc:LineExtensionAmount>",
                "<cbc:LineExtensionAmount currencyID=\"TRY\">9100.00</cbc:LineExtensionAmount>"),
       {"FTR-LINE-AMOUNT", "FTR-LINES-SUM"}},
      {"a tax subtotal a kuruş off",
       Replaced(Sound(), "11800.00</cbc:TaxableAmount>\n      <cbc:TaxAmount currencyID=\"TRY\">2360.00",
                "11800.00</cbc:TaxableAmount>\n      <cbc:TaxAmount currencyID=\"TRY\">2360.01"),
       {"FTR-TAX-SUBTOTAL", "FTR-TAX-SUM"}},
      {"a fixed licence fee (8006, Percent 0) beside the VAT",
       Replaced(
           Replaced(
               Replaced(
                   Replaced(
                       Sound(),
                       "<cbc:TaxAmount currencyID=\"TRY\">2360.00</cbc:TaxAmount>\n    <cac:TaxSubtotal>",
                       "<cbc:TaxAmount currencyID=\"TRY\">2410.00</cbc:TaxAmount>\n    <cac:TaxSubtotal>"),
                   "</cac:TaxSubtotal>\n  </cac:TaxTotal>\n  <cac:LegalMonetaryTotal>",
                   "</cac:TaxSubtotal>\n    <cac:TaxSubtotal><cbc:TaxableAmount currencyID=\"TRY\">11800.00"
                   "</cbc:TaxableAmount><cbc:TaxAmount currencyID=\"TRY\">50.00</cbc:TaxAmount>"
                   "<cbc:Percent>0</cbc:Percent><cac:TaxCategory><cac:TaxScheme><cbc:Name>TELSIZ</cbc:Name>"
                   "<cbc:TaxTypeCode>8006</cbc:TaxTypeCode></cac:TaxScheme></cac:TaxCategory>"
                   "</cac:TaxSubtotal>\n  </cac:TaxTotal>\n  <cac:LegalMonetaryTotal>"),
               "<cbc:TaxInclusiveAmount currencyID=\"TRY\">14160.00",
               "<cbc:TaxInclusiveAmount currencyID=\"TRY\">14210.00"),
           "<cbc:PayableAmount currencyID=\"TRY\">14160.00",
           "<cbc:PayableAmount currencyID=\"TRY\">14210.00"),
       {}},
      {"a return that names no invoice it returns",
       Replaced(Sound(), "<cbc:InvoiceTypeCode>SATIS</cbc:InvoiceTypeCode>",
                "<cbc:InvoiceTypeCode>IADE</cbc:InvoiceTypeCode>"),
       {"FTR-RETURN-REFERENCE"}},
      {"a return with its reference",
       Replaced(
           Sound(), "<cbc:InvoiceTypeCode>SATIS</cbc:InvoiceTypeCode>",
           "<cbc:InvoiceTypeCode>IADE</cbc:InvoiceTypeCode><cac:BillingReference>"
           "<cac:InvoiceDocumentReference><cbc:ID>ABC2026000000001</cbc:ID><cbc:IssueDate>2026-11-02"
           "</cbc:IssueDate><cbc:DocumentTypeCode>IADE</cbc:DocumentTypeCode></cac:InvoiceDocumentReference>"
           "</cac:BillingReference>"),
       {}},
      {"a payable amount changed",
       Replaced(Sound(), "<cbc:PayableAmount currencyID=\"TRY\">14160.00</cbc:PayableAmount>",
                "<cbc:PayableAmount currencyID=\"TRY\">13160.00</cbc:PayableAmount>"),
       {"FTR-PAYABLE"}},
      {"HKS with SATIS, as its code list allows",
       Replaced(Replaced(Sound(), "<cbc:ProfileID>TEMELFATURA</cbc:ProfileID>",
                         "<cbc:ProfileID>HKS</cbc:ProfileID>"),
                "<cbc:InvoiceTypeCode>SATIS</cbc:InvoiceTypeCode>",
                "<cbc:InvoiceTypeCode>KOMISYONCU</cbc:InvoiceTypeCode>"),
       {}},
      {"a type code its profile forbids",
       Replaced(Sound(), "<cbc:ProfileID>TEMELFATURA</cbc:ProfileID>",
                "<cbc:ProfileID>IHRACAT</cbc:ProfileID>"),
       {"FTR-TYPE-PROFILE"}},
      {"no exchange rate",
       Replaced(Sound(), "<cbc:DocumentCurrencyCode>TRY</cbc:DocumentCurrencyCode>",
                "<cbc:DocumentCurrencyCode>USD</cbc:DocumentCurrencyCode>"),
       {"FTR-EXCHANGE-RATE"}},
      {"a year that differs",
       Replaced(Sound(), "<cbc:ID>FTR2026000446338</cbc:ID>", "<cbc:ID>FTR2025000446338</cbc:ID>"),
       {"FTR-NUMBER-YEAR"}},
      {"a number of another form",
       Replaced(Sound(), "<cbc:ID>FTR2026000446338</cbc:ID>", "<cbc:ID>F-446338</cbc:ID>"),
       {"FTR-NUMBER"}},
      {"an ETTN that is no UUID",
       Replaced(Sound(), "<cbc:UUID>6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14</cbc:UUID>",
                "<cbc:UUID>446338</cbc:UUID>"),
       {"FTR-ETTN"}},
      {"an unknown profile",
       Replaced(Sound(), "<cbc:ProfileID>TEMELFATURA</cbc:ProfileID>", "<cbc:ProfileID>OZEL</cbc:ProfileID>"),
       {"FTR-PROFILE"}},
      {"a missing currency",
       Replaced(Sound(), "<cbc:DocumentCurrencyCode>TRY</cbc:DocumentCurrencyCode>", ""),
       {"FTR-REQUIRED"}},
      {"a wrong TCKN", invoicetest::Minimal(), {"FTR-TCKN", "FTR-REQUIRED"}},
      {"not an e-document", "<Order xmlns=\"urn:x\"><ID>1</ID></Order>", {"FTR-KIND"}},
      {"a tax code of another form",
       Replaced(Sound(), "<cbc:TaxTypeCode>0015<", "<cbc:TaxTypeCode>KDV<"),
       {"FTR-TAX-CODE"}},
      {"a withholding invoice without its withholding",
       Replaced(Sound(), ">SATIS<", ">TEVKIFAT<"),
       {"FTR-WITHHOLDING"}},
      {"a withholding code of another form",
       Replaced(
           Replaced(Sound(), ">SATIS<", ">TEVKIFAT<"), "  <cac:LegalMonetaryTotal>",
           "  <cac:WithholdingTaxTotal><cbc:TaxAmount currencyID=\"TRY\">0</cbc:TaxAmount><cac:TaxSubtotal>"
           "<cbc:TaxableAmount currencyID=\"TRY\">0</cbc:TaxableAmount><cbc:TaxAmount currencyID=\"TRY\">0"
           "</cbc:TaxAmount><cbc:Percent>50</cbc:Percent><cac:TaxCategory><cac:TaxScheme>"
           "<cbc:TaxTypeCode>6O1</cbc:TaxTypeCode></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>"
           "</cac:WithholdingTaxTotal>\n  <cac:LegalMonetaryTotal>"),
       {"FTR-WITHHOLDING-CODE"}},
      {"a sound e-\u0130rsaliye", Despatch(), {}},
      {"an e-\u0130rsaliye of an unknown type and no lines",
       Replaced(Replaced(Replaced(Despatch(), ">SEVK<", ">SATIS<"), "<cac:DespatchLine>", "<cac:Other>"),
                "</cac:DespatchLine>", "</cac:Other>"),
       {"FTR-TYPE", "FTR-REQUIRED"}},
      {"an e-\u0130rsaliye with a wrong check digit",
       Replaced(Despatch(), "9876543217", "9876543210"),
       {"FTR-VKN"}},
      {"a sound answer", Response(), {}},
      {"an answer of no known code", Replaced(Response(), ">KABUL<", ">TAMAM<"), {"FTR-TYPE"}},
      {"an answer to nothing",
       Replaced(Response(),
                "<cac:DocumentReference><cbc:ID>FTR2026000446338</cbc:ID></cac:DocumentReference>", ""),
       {"FTR-REQUIRED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rules(c.document), c.rules);
  }
}

std::string Inbox(const std::string& name) {
  return invoicetest::FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/inbox/" + name);
}

// The findings as "RULE" for an error and "~RULE" for a warning.
std::set<std::string> Judged(const std::string& document) {
  std::set<std::string> rules;
  for (const auto& f : invoice::CheckDocument(invoice::ParseInvoice(document), {"2026-12-15", {}}))
    rules.insert((f.severity == invoice::Severity::Warning ? "~" : "") + f.rule);
  return rules;
}

// Documents of the shapes a delivered inbox holds: "hatalı" only where the tax authority or the payable
// would call it wrong; a sender's practice that still pays what is owed is a warning with both
// amounts.
TEST(InvoiceCheck, ARealInboxsShapesAreJudgedAsTheAuthorityAndThePayableWould) {
  const struct {
    const char* file;
    std::set<std::string> rules;
  } cases[] = {
      {"sound.xml", {}},
      {"fields.xml", {}},
      {"fixed-8006.xml", {}},
      {"hks-satis.xml", {}},
      {"hks-komisyoncu.xml", {}},
      {"many-digits.xml", {}},
      {"esmm.xml", {}},
      {"emm.xml", {}},
      {"system-response.xml", {}},
      {"receipt-advice.xml", {}},
      {"withholding-9015.xml", {}},
      {"fee-outside-lines.xml", {"~FTR-LINES-SUM"}},
      {"line-rounding.xml", {"~FTR-LINE-AMOUNT"}},
      {"gross-and-allowance.xml", {"~FTR-LINE-AMOUNT"}},
      {"vat-less-withholding.xml", {"~FTR-TAX-SUM"}},
      {"ihrackayitli.xml", {"~FTR-PAYABLE"}},
      {"ozelmatrah.xml", {"~FTR-PAYABLE", "~FTR-TAX-INCLUSIVE"}},
      {"iade-without-reference.xml", {"FTR-RETURN-REFERENCE"}},
      {"payable-wrong.xml", {"FTR-PAYABLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Judged(Inbox(c.file)), c.rules);
  }
}

// The tolerance: a kuruş a line, at least five, at most one unit. Within it a warning, beyond it an
// error; the message gives both amounts.
TEST(InvoiceCheck, DifferencesWithinTheToleranceWarnAndBeyondItAreErrors) {
  const std::string sound = Inbox("sound.xml");
  const auto payable = [&](const char* amount) {
    return Replaced(sound, "<cbc:PayableAmount currencyID=\"TRY\">1200.00<",
                    std::string("<cbc:PayableAmount currencyID=\"TRY\">") + amount + "<");
  };
  EXPECT_EQ(Judged(payable("1200.05")), std::set<std::string>{"~FTR-PAYABLE"});
  EXPECT_EQ(Judged(payable("1200.06")), std::set<std::string>{"FTR-PAYABLE"});
  EXPECT_EQ(Judged(payable("1199.00")), std::set<std::string>{"FTR-PAYABLE"});
  const auto line = Replaced(
      sound, "<cbc:LineExtensionAmount currencyID=\"TRY\">1000.00</cbc:LineExtensionAmount><cac:Item>",
      "<cbc:LineExtensionAmount currencyID=\"TRY\">1000.06</cbc:LineExtensionAmount><cac:Item>");
  EXPECT_EQ(Judged(line), (std::set<std::string>{"FTR-LINE-AMOUNT", "~FTR-LINES-SUM"}));
  const auto findings = invoice::CheckDocument(invoice::ParseInvoice(payable("1200.05")), {"2026-12-15", {}});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(
      findings[0].message,
      "\u00D6denecek tutar 1.200,05 TRY, toplamlardan ve vergilerden \u00E7\u0131kan tutar 1.200,00 TRY");
}

// The demo invoice whose payable amount was changed after signing is caught by the arithmetic,
// whatever its signature says; every finding names its element and line, in Turkish.
TEST(InvoiceCheck, TheSoundDemoInvoicesGiveNone) {
  // Rules does not filter by severity, so these four must be free of warnings too.
  for (const char* number : {"445987", "446101", "446338", "446401"})
    EXPECT_EQ(Rules(invoicetest::Seeded(number)), std::set<std::string>()) << number;
}

TEST(InvoiceCheck, TheChangedDemoInvoiceIsCaughtByItsArithmetic) {
  const auto findings =
      invoice::CheckDocument(invoice::ParseInvoice(invoicetest::Seeded("446402")), {"2026-12-15", {}});
  const auto payable =
      std::find_if(findings.begin(), findings.end(), [](const auto& f) { return f.rule == "FTR-PAYABLE"; });
  ASSERT_NE(payable, findings.end());
  EXPECT_EQ(payable->severity, invoice::Severity::Error);
  EXPECT_EQ(payable->location, "/Invoice/cac:LegalMonetaryTotal/cbc:PayableAmount");
  EXPECT_EQ(payable->line, 94);
  EXPECT_EQ(
      payable->message,
      "\u00D6denecek tutar 5.751,80 TRY, toplamlardan ve vergilerden \u00E7\u0131kan tutar 6.751,80 TRY");
}

// An amount is exact however many digits a sender writes: 27 of them neither refuse the document
// nor read as zero, and the arithmetic holds as written.
TEST(InvoiceCheck, AmountsOfManyDigitsAreReadExactly) {
  const std::string wide = "11800.0000000000000000000000";  // 27 digits
  const std::string doc = Replaced(invoicetest::Seeded("446338"),
                                   "<cbc:TaxableAmount currencyID=\"TRY\">11800.00</cbc:TaxableAmount>",
                                   "<cbc:TaxableAmount currencyID=\"TRY\">" + wide + "</cbc:TaxableAmount>");
  EXPECT_EQ(Rules(doc), std::set<std::string>());
  const auto inv = invoice::ReadInvoice(invoice::ParseInvoice(doc));
  ASSERT_TRUE(inv.taxes.at(0).taxable);
  EXPECT_EQ(inv.taxes[0].taxable->value.ToString(), wide);
  const std::string off = Replaced(doc, wide, "11800.0000000000000000000001");
  EXPECT_EQ(Rules(off), std::set<std::string>());  // a hair's breadth is within the half-kuruş tolerance
  EXPECT_EQ(Rules(Replaced(doc, wide, "11900.0000000000000000000000")).count("FTR-TAX-SUBTOTAL"), 1u);
}

// The karekod on the page says what the document says; our own page's always does.
TEST(InvoiceCheck, TheKarekodAgreesWithTheDocument) {
  const std::string ours = invoice::Render(Sound(), invoice::StylesheetChoice::Default).karekod;
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(Rules(Sound(), "2026-12-15", ours), std::set<std::string>());
  std::string changed = ours;
  const std::string payable = "\"odenecek\":\"14160.00\"";
  changed.replace(changed.find(payable), payable.size(), "\"odenecek\":\"1416.00\"");
  const auto findings = invoice::CheckDocument(invoice::ParseInvoice(Sound()), {"2026-12-15", changed});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "FTR-KAREKOD");
  EXPECT_EQ(findings[0].location, "/Invoice/cac:LegalMonetaryTotal/cbc:PayableAmount");
  EXPECT_EQ(Rules(Sound(), "2026-12-15", "not json"), std::set<std::string>());
  // As senders write their karekod: blanks around values, amounts in Turkish notation. Only a real
  // difference is a finding.
  const struct {
    const char* from;
    const char* to;
    bool differs;
  } written[] = {
      {"\"avkntckn\":\"9876543217\"", "\"avkntckn\":\"9876543217 \"", false},
      {"\"odenecek\":\"14160.00\"", "\"odenecek\":\"14.160,00\"", false},
      {"\"odenecek\":\"14160.00\"", "\"odenecek\":\"14160,00 \"", false},
      {"\"odenecek\":\"14160.00\"", "\"odenecek\":\"14160\"", false},
      {"\"odenecek\":\"14160.00\"", "\"odenecek\":\"14.160\"", false},
      {"\"odenecek\":\"14160.00\"", "\"odenecek\":\"14.16\"", true},
      {"\"odenecek\":\"14160.00\"", "\"odenecek\":\"1.416,00\"", true},
      {"\"avkntckn\":\"9876543217\"", "\"avkntckn\":\"9876543218\"", true},
  };
  for (const auto& w : written) {
    std::string text = ours;
    ASSERT_NE(text.find(w.from), std::string::npos) << w.from;
    text.replace(text.find(w.from), std::string(w.from).size(), w.to);
    EXPECT_EQ(Rules(Sound(), "2026-12-15", text).count("FTR-KAREKOD"), w.differs ? 1u : 0u) << w.to;
  }
  // The karekod rule alone (what a page's loader asks) finds the same, and nothing of the rest: the
  // changed demo invoice's payable error is not among them.
  const auto alone = invoice::CheckKarekod(invoice::ParseInvoice(Sound()), changed);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].message, findings[0].message);
  EXPECT_EQ(alone[0].line, findings[0].line);
  EXPECT_TRUE(invoice::CheckKarekod(invoice::ParseInvoice(invoicetest::Seeded("446402")), ours).size() > 0);
  for (const auto& f : invoice::CheckKarekod(invoice::ParseInvoice(invoicetest::Seeded("446402")), ours))
    EXPECT_EQ(f.rule, "FTR-KAREKOD");
}

TEST(InvoiceCheck, DatesAreWarningsAgainstTheDayOfTheCheck) {
  // The day before the issue date of 2026-12-01 is enough to make the invoice lie in the future.
  EXPECT_EQ(Rules(Sound(), "2026-11-30"), (std::set<std::string>{"FTR-DATE-FUTURE"}));
  const auto findings = invoice::CheckDocument(invoice::ParseInvoice(Sound()), {"2026-11-30", {}});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].severity, invoice::Severity::Warning);
}

TEST(InvoiceCheck, TaxNumbersCheckDigits) {
  for (const char* vkn : {"1234567890", "9876543217"}) EXPECT_TRUE(invoice::IsValidVkn(vkn)) << vkn;
  // In turn: a wrong last digit, one digit too few, one too many, and a letter among ten
  // characters.
  for (const char* vkn : {"9876543210", "123456789", "12345678901", "12345678a0"})
    EXPECT_FALSE(invoice::IsValidVkn(vkn)) << vkn;
  for (const char* tckn : {"10000000146", "11111111110"}) EXPECT_TRUE(invoice::IsValidTckn(tckn)) << tckn;
  // 12345678901 is also the customer's number in the minimal invoice, which is why that case above
  // expects FTR-TCKN. 1000000014 is one digit short, and 10000000147 differs from a valid number
  // only in its last digit.
  for (const char* tckn : {"12345678901", "01234567890", "1000000014", "10000000147"})
    EXPECT_FALSE(invoice::IsValidTckn(tckn)) << tckn;
}

}  // namespace
