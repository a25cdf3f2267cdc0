/*
 * Parses invoices, checks the signature in them and compares the state, detail, signer and trust
 * that come back with what is expected. The tests reach the code through Check, which takes the
 * document's bytes and, when trust matters, a file of root certificates. Faulty documents are
 * mostly made by swapping one piece of text in a seeded invoice that is known to be intact. The
 * last two tests walk one shared table of forged invoices, first with its roots and then without
 * them.
 */
#include "invoice/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "invoice/ubl.h"
#include "tests/invoice/invoice_fixtures.h"
#include "tests/support/certificates.h"
#include "tests/support/forged_invoices.h"
#include "tests/support/loopback_server.h"

namespace {

using invoice::SignatureState;
using invoicetest::Minimal;
using invoicetest::Replaced;
using invoicetest::Seeded;

const std::string kDemoRoot = std::string(FATURA_STANDIN_DATA) + "/demo-root.pem";

invoice::SignatureCheck Check(const std::string& bytes, const std::string& caFile = "") {
  return invoice::CheckSignature(invoice::ParseInvoice(bytes), caFile);
}

// Both markers must occur in s, and the search for close starts just past open. With s "<a>x</a>"
// and the markers "<a>" and "</a>", a is 3, close is found at 4, and the one character "x" is
// returned.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const auto a = s.find(open) + open.size();
  return s.substr(a, s.find(close, a) - a);
}

TEST(InvoiceSignature, AnIntactInvoiceNamesItsSignerAndTheCertificatesValidity) {
  const auto r = Check(Seeded("446338"));
  EXPECT_EQ(r.state, SignatureState::Intact) << r.detail;
  EXPECT_TRUE(r.detail.empty());
  EXPECT_NE(r.signerSubject.find("CN=Örnek Yazılım Mali Mühür (yalnızca deneme)"), std::string::npos)
      << r.signerSubject;
  // regex_match has to cover the whole string, so an empty serial, lower-case digits or separators
  // such as colons fail here.
  EXPECT_TRUE(std::regex_match(r.signerSerial, std::regex("[0-9A-F]+"))) << r.signerSerial;
  EXPECT_EQ(r.signingTime, "2026-12-01T14:32:05+03:00");
  // Comparing with a filled optional also fails when the validity could not be told at all, which
  // a plain truth test on the value would not show.
  EXPECT_EQ(r.validAtSigningTime, std::optional<bool>(true));
  EXPECT_EQ(r.trust, invoice::Trust::NotChecked);
  EXPECT_STREQ(invoice::TrustName(r.trust), "not checked against a trusted root");
}

TEST(InvoiceSignature, TrustIsReportedOnlyAgainstTheAuthoritiesTheUserNames) {
  EXPECT_EQ(Check(Seeded("446338"), kDemoRoot).trust, invoice::Trust::Trusted);
  // Integrity and trust are judged apart: roots that do not lead to this signer change the trust,
  // while the state stays Intact.
  testsupport::TestPki other;
  const auto r = Check(Seeded("446338"), other.CaFile());
  EXPECT_EQ(r.state, SignatureState::Intact);
  EXPECT_EQ(r.trust, invoice::Trust::NotTrusted);
  EXPECT_NE(r.trustDetail, "");
  // A roots file that cannot be opened counts as NotTrusted. Falling back to NotChecked would hide
  // that the user had asked for a check.
  EXPECT_EQ(Check(Seeded("446338"), "/nonexistent/roots.pem").trust, invoice::Trust::NotTrusted);
}

TEST(InvoiceSignature, ChangesAfterSigningAreCaughtAndNamed) {
  const std::string signed_ = Seeded("446338");
  const std::string value = Between(signed_, "<ds:SignatureValue>", "</ds:SignatureValue>");
  // The edits differ in which part they break. The signing time lies within the signed properties,
  // so changing it is reported there and not against the invoice. The last case turns the first
  // character of the signature value into A, or into B if it is A already, so the text is sure to
  // differ while its length stays the same.
  const struct {
    const char* name;
    std::string bytes;
    std::string detail;
    invoice::ChangedPart changed;
  } cases[] = {
      {"the seeded tampered invoice", Seeded("446402"), "changed since signing: the invoice",
       invoice::ChangedPart::Document},
      {"an amount", Replaced(signed_, ">14160.00</cbc:PayableAmount>", ">14100.00</cbc:PayableAmount>"),
       "changed since signing: the invoice", invoice::ChangedPart::Document},
      {"a party's name", Replaced(signed_, "Güneş Çiçekçilik", "Güneş Cicekcilik"),
       "changed since signing: the invoice", invoice::ChangedPart::Document},
      {"the signing time", Replaced(signed_, "2026-12-01T14:32:05+03:00", "2026-12-02T14:32:05+03:00"),
       "changed since signing: the signed properties (#SignedProperties_FTR2026000446338)",
       invoice::ChangedPart::SignedProperties},
      {"the signature value", Replaced(signed_, value, (value[0] == 'A' ? "B" : "A") + value.substr(1)),
       "the signature value does not match", invoice::ChangedPart::SignatureValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Check(c.bytes);
    EXPECT_EQ(r.state, SignatureState::Altered);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.changed, c.changed);  // what the window words, without reading the detail's text
    // The signer is still reported for an altered invoice.
    EXPECT_NE(r.signerSubject, "");
  }
}

TEST(InvoiceSignature, UnsignedAndUnreadableSignaturesAreToldApart) {
  EXPECT_EQ(Check(Seeded("446401")).state, SignatureState::Unsigned);
  EXPECT_EQ(Check(Minimal()).state, SignatureState::Unsigned);

  const std::string signed_ = Seeded("446338");
  const std::string cert = Between(signed_, "<ds:X509Certificate>", "</ds:X509Certificate>");
  // A server that would see the call if a reference reached out.
  testsupport::LoopbackServer server(
      [](const testsupport::RecordedRequest&) { return testsupport::Reply::Xml("<a/>"); });
  // The broken certificate puts 9 characters in place of the first 40, so cert must be at least 40
  // long or substr throws. The repeated Id is the one the signed properties already carry, which
  // leaves a reference to it with two possible targets.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a broken certificate", Replaced(signed_, cert, "MIIBroken" + cert.substr(40))},
      {"no certificate", Replaced(signed_, cert, "")},
      {"a reference to a local file", Replaced(signed_, "URI=\"\"", "URI=\"file:///etc/hostname\"")},
      {"a reference over the network", Replaced(signed_, "URI=\"\"", "URI=\"" + server.Url("/x") + "\"")},
      {"an Id given twice", Replaced(signed_, "<cbc:UBLVersionID>",
                                     "<cbc:UBLVersionID Id=\"SignedProperties_FTR2026000446338\">")},
      {"an unknown algorithm", Replaced(signed_, "xmldsig-more#rsa-sha256", "xmldsig-more#rsa-whirlpool")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Check(c.bytes);
    EXPECT_EQ(r.state, SignatureState::Unreadable) << invoice::StateName(r.state) << " " << r.detail;
    EXPECT_NE(r.detail, "");
  }
  // Counted after the loop so that a request made by any case shows up. The state alone would not
  // tell, as a reference could be fetched and the signature still end up Unreadable.
  EXPECT_EQ(server.Requests().size(), 0u) << "no reference reaches out";
}

}  // namespace

namespace {

// Built on the first call and kept until the program ends, so both tests below read the same
// table.
const testsupport::ForgedInvoices& Forged() {
  static const testsupport::ForgedInvoices forged(std::string(FATURA_STANDIN_DATA) + "/sources/446338.xml");
  return forged;
}

TEST(InvoiceSignature, EachForgedInvoiceGetsItsVerdict) {
  const char* seeds = std::getenv("FATURA_WRITE_FUZZ_SEEDS");  // a folder: the table becomes fuzz seeds
  int n = 0;
  for (const auto& c : Forged().Cases()) {
    SCOPED_TRACE(c.name);
    const auto r = Check(c.document, Forged().Roots());
    EXPECT_STREQ(invoice::NameOf(invoice::VerdictOf(r)), c.verdict.c_str())
        << invoice::StateName(r.state) << ": " << r.detail << " / " << invoice::UntrustedReason(r);
    // An untrusted invoice may have an intact signature, so its explanation comes from
    // UntrustedReason and not from the detail.
    const std::string detail = c.verdict == "untrusted" ? invoice::UntrustedReason(r) : r.detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    // An empty name needs its own branch: find with an empty string succeeds on any subject and
    // would prove nothing.
    if (c.signer.empty()) {
      EXPECT_EQ(r.signerSubject, "");
    } else {
      EXPECT_NE(r.signerSubject.find(c.signer), std::string::npos) << r.signerSubject;
    }
    EXPECT_EQ(r.signingTime, c.signingTime);
    // n grows just for the cases written, so the file names run on without gaps: if the second
    // case is bounded, the third becomes forged-2.xml.
    if (seeds && !c.bounded)
      std::ofstream(std::string(seeds) + "/forged-" + std::to_string(++n) + ".xml", std::ios::binary)
          << c.document;
  }
}

TEST(InvoiceSignature, WithoutRootsAnIntactSignatureIsReliedOnUnlessItsCertificateWasNotValid) {
  for (const auto& c : Forged().Cases()) {
    if (c.verdict != "intact" && c.verdict != "untrusted") continue;
    SCOPED_TRACE(c.name);
    const auto r = Check(c.document);
    // A certificate not for signing documents is not relied on, roots or none.
    const bool notForSigning = c.detail.find("not one for signing documents") != std::string::npos;
    EXPECT_EQ(r.trust, notForSigning ? invoice::Trust::NotTrusted : invoice::Trust::NotChecked);
    // An optional without a value does not equal optional(false), so a validity that could not be
    // told does not count as invalid. Cases that were untrusted merely for want of a matching root
    // therefore become Intact here.
    const bool invalid = r.validAtSigningTime == std::optional<bool>(false) || notForSigning;
    EXPECT_EQ(invoice::VerdictOf(r), invalid ? invoice::Verdict::Untrusted : invoice::Verdict::Intact);
  }
}

}  // namespace
