/*
 * Builds a table of invoices, each paired with the verdict, detail, signer and signing time a
 * check should report for it. The constructor reads one unsigned invoice, issues signers from a
 * test root, and derives the cases by text replacement around SignInvoice. Where the replacement
 * happens decides what a case shows: a change before signing leaves a signature that holds over
 * false content, while a change after it breaks a digest, alters unsigned parts or gives the
 * signature a shape to be refused. The text helpers throw when their marker is absent, so a case
 * cannot silently turn into a plain copy of its input.
 */
#include "tests/support/forged_invoices.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

const std::string kSupplier = "Örnek Yazılım Mali Mühür (test)";
// The match starts at the '>' that ends the opening tag, so the element's attributes do not
// matter. The source must carry exactly this amount, or Replaced throws.
const std::string kPayable = ">14160.00</cbc:PayableAmount>";
const std::string kForgedPayable = ">1.00</cbc:PayableAmount>";
const std::string kEnveloped =
    "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Changes the first occurrence only; later ones stay. Callers therefore pick markers whose first
// occurrence is the one they mean.
std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  if (at == std::string::npos) throw std::runtime_error("not in the document: " + what);
  return text.replace(at, what.size(), with);
}

// The result includes both markers, so it can be passed straight back to Replaced as the text to
// find. The search for the close starts at the open; if the open is missing, the second search
// fails too and one test covers both.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const auto a = text.find(open);
  const auto b = text.find(close, a);
  if (a == std::string::npos || b == std::string::npos)
    throw std::runtime_error("not in the document: " + open);
  return text.substr(a, b + close.size() - a);
}

// A ds:SignatureValue element of XMLDSig's r‖s, with its value written as DER (SEQUENCE of r and s).
std::string DerOfRs(const std::string& element) {
  // The element comes from Between with its tags on; they are cut off here by length and put back
  // at the end. Whitespace inside the value is dropped before decoding.
  const std::string open = "<ds:SignatureValue>", close = "</ds:SignatureValue>";
  std::string text;
  for (const char c : element.substr(open.size(), element.size() - open.size() - close.size()))
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  std::vector<unsigned char> raw(text.size());
  int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the bytes that '=' padding stands for, so they are taken off again. For
  // P-384, r and s are 48 bytes each: 96 bytes make 128 base64 characters without padding, n stays
  // 96 and each half is 48.
  n -= static_cast<int>(std::count(text.end() - 2, text.end(), '='));
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free below releases them as well;
  // freeing them separately would be a double free.
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), n / 2, nullptr), BN_bin2bn(raw.data() + n / 2, n / 2, nullptr));
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes; the resize to its
  // return value drops it. A DER value of 104 bytes needs 4 * 35 = 140 characters, so 141 bytes
  // are reserved.
  std::string encoded(static_cast<std::size_t>(4 * ((length + 2) / 3)) + 1, '\0');
  encoded.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), der, length)));
  OPENSSL_free(der);
  return open + encoded + close;
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

// The source must contain the UUID, UBLVersionID, Note and InvoiceLine elements in the exact
// spelling searched for below, and the payable amount of kPayable. A missing one throws and no
// object is made. Signing also needs xmlsec1 to be installed.
ForgedInvoices::ForgedInvoices(const std::string& unsignedSource) {
  const std::string source = FileBytes(unsignedSource);
  // Each case a document of its own, as an archive keys them: the source with an ETTN of its own.
  const std::string ettn = Between(source, "<cbc:UUID>", "</cbc:UUID>");
  int made = 0;
  auto fresh = [&] {
    char last[8];
    // The 15 characters cut from the element are the closing tag (11) and the last four digits of
    // the UUID. The counter replaces those digits in hexadecimal, so the first document ends in
    // 0001 and the tenth in 000a.
    std::snprintf(last, sizeof last, "%04x", ++made);
    return Replaced(source, ettn, ettn.substr(0, ettn.size() - 15) + last + "</cbc:UUID>");
  };
  // The amount is changed before signing, so the digests match the forged document. What must stop
  // these cases is the question of whose key signed, not a broken digest.
  auto forgedSource = [&] { return Replaced(fresh(), kPayable, kForgedPayable); };
  const InvoiceSigner rsa = pki_.Issue(kSupplier, KeyKind::Rsa2048);
  const InvoiceSigner ec = pki_.Issue(kSupplier, KeyKind::EcP384);
  // Same subject name as the supplier's certificate but self-signed, so a check that went by the
  // name alone would accept it.
  const InvoiceSigner lookAlike =
      pki_.Issue(kSupplier, KeyKind::Rsa2048, "20260101000000Z", "20361231235959Z", true);
  // The validity windows are chosen around signedTime, 2026-12-01: this one ends on 2026-06-01,
  // before it, and the next begins on 2027-01-01, after it. Moving signedTime means moving these
  // too.
  const InvoiceSigner expired = pki_.Issue(kSupplier, KeyKind::Rsa2048, "20250101000000Z", "20260601000000Z");
  const InvoiceSigner notYet = pki_.Issue(kSupplier, KeyKind::Rsa2048, "20270101000000Z", "20301231235959Z");
  const InvoiceSigner attacker =
      pki_.Issue("Saldırgan", KeyKind::Rsa2048, "20260101000000Z", "20361231235959Z", true);
  const std::string signedTime = "2026-12-01T14:32:05+03:00";

  const std::string intact = SignInvoice(fresh(), rsa);
  auto intactAgain = [&] { return SignInvoice(fresh(), rsa); };
  const std::string supplierCertificate =
      "<ds:X509Data><ds:X509Certificate>" + rsa.certBase64 + "</ds:X509Certificate></ds:X509Data>";
  // KeyInfo then holds just the public key that xmlsec1 writes, with nothing that says whose key
  // it is.
  Signing bareKey;
  bareKey.keyValue = true;
  bareKey.signerCertificate = false;
  // A document is signed just to lift the KeyValue element out of it; the document itself is
  // dropped.
  const std::string attackersKeyValue =
      Between(SignInvoice(fresh(), attacker, bareKey), "<ds:KeyValue>", "</ds:KeyValue>");

  // Sets bounded to false. The cases that must be refused before anything is computed are pushed
  // onto cases_ directly with true.
  auto add = [&](std::string name, std::string document, std::string verdict, std::string detail,
                 std::string signer, std::string time = "") {
    cases_.push_back({std::move(name), std::move(document), std::move(verdict), std::move(detail),
                      std::move(signer), std::move(time), false});
  };

  // Both key kinds the authority's seals use, intact and altered.
  add("RSA, intact", intact, "intact", "", kSupplier, signedTime);
  // Changing the amount after signing leaves SignedInfo and its signature value as they were; only
  // the digest of the document stops matching. The signer is therefore still expected in the
  // report.
  add("RSA, amount changed after signing", Replaced(intactAgain(), kPayable, kForgedPayable), "altered",
      "changed since signing: the invoice", kSupplier);
  const std::string ecIntact = SignInvoice(fresh(), ec);
  add("EC P-384, intact", ecIntact, "intact", "", kSupplier, signedTime);
  add("EC P-384, amount changed after signing", Replaced(SignInvoice(fresh(), ec), kPayable, kForgedPayable),
      "altered", "changed since signing: the invoice", kSupplier);
  // Issued under the roots but not for signing documents: intact, and relied on by no one.
  add("signed with a certificate for certificates alone",
      SignInvoice(fresh(), pki_.Issue(kSupplier, KeyKind::Rsa2048, "20260101000000Z", "20361231235959Z",
                                      false, CertUse::CertificatesOnly)),
      "untrusted", "not one for signing documents: its key usage allows no signature", kSupplier, signedTime);
  add("signed with a TLS server's certificate",
      SignInvoice(fresh(), pki_.Issue(kSupplier, KeyKind::Rsa2048, "20260101000000Z", "20361231235959Z",
                                      false, CertUse::TlsServer)),
      "untrusted", "not one for signing documents: it is for TLS alone", kSupplier, signedTime);
  add("signed with the root itself", SignInvoice(fresh(), pki_.Root()), "untrusted",
      "not one for signing documents: it is a certificate authority's", "Fatura Test Kök", signedTime);
  {
    // Some signers' software writes the ECDSA value DER-encoded (30 66 02 31 ...), not as r and s.
    const std::string signedEc = SignInvoice(fresh(), ec);
    // The same r and s are written back in another encoding. The signature value is not covered by
    // the signature, so the encoding is the only thing that differs from an intact document.
    const std::string value = Between(signedEc, "<ds:SignatureValue>", "</ds:SignatureValue>");
    add("EC P-384, its value DER-encoded", Replaced(signedEc, value, DerOfRs(value)), "unreadable",
        "the ECDSA signature value is DER-encoded", "");
  }
  {
    Signing both;
    both.keyValue = true;
    add("the certificate's own KeyValue beside it", SignInvoice(fresh(), rsa, both), "intact", "", kSupplier,
        signedTime);
  }

  // The key that verified is the key reported.
  {
    // KeyInfo ends up with the KeyValue of the key that signed, followed by the supplier's
    // certificate, which belongs to another key. The signature holds under the first, so reporting
    // the second as signer would be wrong.
    Signing forged = bareKey;
    forged.keyInfoExtra = supplierCertificate;
    add("re-signed with a bare KeyValue, the supplier's certificate beside it",
        SignInvoice(forgedSource(), attacker, forged), "unreadable",
        "the signature's key is not the key of its certificate", "");
    add("signed with a bare KeyValue and no certificate", SignInvoice(forgedSource(), attacker, bareKey),
        "unreadable", "the signature's key comes with no certificate", "");
    // The reverse mix: the supplier's key really signed and its certificate comes first, but the
    // KeyValue after it is a different key. The disagreement alone makes the expected verdict
    // unreadable.
    Signing mismatched;
    mismatched.keyInfoExtra = attackersKeyValue;
    add("another key's KeyValue after the certificate", SignInvoice(fresh(), rsa, mismatched), "unreadable",
        "the signature's key is not the key of its certificate", "");
    // A key reached by RetrievalMethod is no bare KeyValue of KeyInfo: only the key's own binding to
    // a certificate keeps it from signing as the supplier whose certificate stands beside it.
    Signing retrieved;
    // With neither certificate nor KeyValue requested, KeyInfo consists of keyInfoExtra alone. The
    // key it points to is added in an Object inside the Signature, which the enveloped transform
    // leaves out of the document's digest, so adding it after signing breaks nothing.
    retrieved.signerCertificate = false;
    retrieved.keyInfoExtra =
        "<ds:RetrievalMethod URI=\"#saldirgan-anahtari\" "
        "Type=\"http://www.w3.org/2000/09/xmldsig#RSAKeyValue\"/>" +
        supplierCertificate;
    add("re-signed with a key reached by RetrievalMethod, the supplier's certificate beside it",
        Replaced(SignInvoice(forgedSource(), attacker, retrieved), "</ds:Signature>",
                 "<ds:Object>" +
                     Replaced(attackersKeyValue, "<ds:RSAKeyValue>",
                              "<ds:RSAKeyValue Id=\"saldirgan-anahtari\">") +
                     "</ds:Object></ds:Signature>"),
        "unreadable", "the signature's key is not the key of its certificate", "");
    // The certificate of the key that signed comes first and the supplier's second. The report
    // must name the first, and that one is self-signed and so not trusted.
    Signing twoCertificates;
    twoCertificates.keyInfoExtra = supplierCertificate;
    add("the attacker's certificate and the supplier's",
        SignInvoice(forgedSource(), attacker, twoCertificates), "untrusted", "not trusted", "Saldırgan",
        signedTime);
  }

  // The signing time is the signed one.
  {
    // Goes in directly under QualifyingProperties, outside the SignedProperties element that the
    // reference covers, so the signature still holds. March 2026 lies inside the expired signer's
    // validity and the signed December time does not: reading the wrong element would turn this
    // case into a trusted one.
    const std::string earlier = "<xades:SigningTime>2026-03-01T10:00:00+03:00</xades:SigningTime>";
    add("an unsigned SigningTime inserted before the signed one, signer expired",
        Replaced(SignInvoice(fresh(), expired), "Target=\"#Signature_Test\">",
                 "Target=\"#Signature_Test\">" + earlier),
        "untrusted", "not valid at the signing time", kSupplier, signedTime);
    Signing noTime;
    noTime.signingTime = "";
    add("no SigningTime among the signed properties", SignInvoice(fresh(), rsa, noTime), "untrusted",
        "no signing time is signed", kSupplier);
  }

  // The exit status says whether the invoice can be relied on.
  add("a look-alike self-signed certificate", SignInvoice(fresh(), lookAlike), "untrusted", "not trusted",
      kSupplier, signedTime);
  add("a signer expired at the signing time", SignInvoice(fresh(), expired), "untrusted",
      "not valid at the signing time", kSupplier, signedTime);
  add("a signer not yet valid at the signing time", SignInvoice(fresh(), notYet), "untrusted",
      "not valid at the signing time", kSupplier, signedTime);

  // XPath filters do not make the whole document, and no XPath is run.
  {
    // The filter keeps LegalMonetaryTotal out of the digest, so changing the amount after signing
    // leaves every digest matching. The case must be refused because of the transform, not because
    // of a mismatch.
    Signing filtered;
    filtered.documentTransforms =
        kEnveloped +
        "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath "
        "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\">"
        "not(ancestor-or-self::cac:LegalMonetaryTotal)</ds:XPath></ds:Transform>";
    add("an XPath filter that leaves out the totals, totals changed",
        Replaced(SignInvoice(fresh(), rsa, filtered), kPayable, kForgedPayable), "unreadable", "XPath", "");
    Signing filter2;
    // This filter subtracts the Signature element as well, so it does the work of the enveloped
    // transform, which is not listed here.
    filter2.documentTransforms =
        "<ds:Transform Algorithm=\"http://www.w3.org/2002/06/xmldsig-filter2\"><dsig-xpath:XPath "
        "xmlns:dsig-xpath=\"http://www.w3.org/2002/06/xmldsig-filter2\" Filter=\"subtract\" "
        "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\">"
        "//cac:LegalMonetaryTotal | //*[local-name()='Signature']</dsig-xpath:XPath></ds:Transform>";
    add("an XPath 2 filter that subtracts the totals, totals changed",
        Replaced(SignInvoice(fresh(), rsa, filter2), kPayable, kForgedPayable), "unreadable", "XPath", "");
    // The counterpart to the refused filters: canonicalisation changes only how the document is
    // written out as bytes, so the reference still covers all of it.
    Signing canonical;
    canonical.documentTransforms =
        kEnveloped + "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
    add("the enveloped transform and a canonicalisation", SignInvoice(fresh(), rsa, canonical), "intact", "",
        kSupplier, signedTime);
    Signing noEnveloped;
    noEnveloped.documentTransforms = "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>";
    // The reference names an Id on the first invoice line. The Signature lies outside that line,
    // so no enveloped transform is needed, and idAttributes lets xmlsec1 resolve the Id. The
    // signature holds, but over one line.
    noEnveloped.documentUri = "#Belge";
    noEnveloped.idAttributes = {
        "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2:InvoiceLine"};
    add("a reference by Id to one line, not the whole invoice",
        SignInvoice(Replaced(fresh(), "<cac:InvoiceLine>", "<cac:InvoiceLine Id=\"Belge\">"), rsa,
                    noEnveloped),
        "unreadable", "does not cover the whole invoice", kSupplier, signedTime);
  }

  // Checking is bounded: refused by its shape before anything is computed.
  {
    const std::string reference =
        "<ds:Reference URI=\"\"><ds:Transforms>" + kEnveloped +
        "</ds:Transforms><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
        "<ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>";
    // The padding goes in after signing, so the document's digest no longer matches. That the
    // verdict expected below is still unreadable, not altered, shows that the shape is judged
    // before any digest.
    auto padded = [&] {
      return Replaced(intactAgain(), "<cbc:Note>",
                      Repeated("<cbc:Note>dolgu metni</cbc:Note>\n", 12000) + "<cbc:Note>");
    };
    cases_.push_back({"20,000 references over a 300 KB invoice",
                      Replaced(padded(), "</ds:SignedInfo>", Repeated(reference, 20000) + "</ds:SignedInfo>"),
                      "unreadable", "more than 8 references", "", "", true});
    // Each count walks all nodes and evaluates the next one inside it for every node, and the
    // filter runs once per node. An evaluator that caches nothing needs about the fourth power of
    // the node count, and the padding alone adds 12,000 elements.
    const std::string costly =
        "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><ds:XPath>"
        "count(//node()[count(//node()[count(//node()) > 0]) > 0]) > 0</ds:XPath></ds:Transform>";
    cases_.push_back({"a costly XPath transform", Replaced(padded(), kEnveloped, kEnveloped + costly),
                      "unreadable", "XPath", "", "", true});
    // One more than the four transforms allowed, so it tests the limit itself.
    cases_.push_back({"a reference with five transforms",
                      Replaced(intactAgain(), kEnveloped, Repeated(kEnveloped, 5)), "unreadable",
                      "more than 4 transforms", "", "", true});
  }

  // What held before, kept.
  add("the signed invoice wrapped in the signature's Object, a forged one around it",
      Replaced(Replaced(intactAgain(), kPayable, kForgedPayable), "</ds:Object>",
               "</ds:Object><ds:Object>" + source.substr(source.find("<Invoice")) + "</ds:Object>"),
      "altered", "changed since signing: the invoice", kSupplier);
  {
    // The whole UBLExtensions block is removed and the Signature alone is put back as the last
    // child of Invoice. It declares its own ds prefix, so it stays well-formed there. A signature
    // in that place is expected to count as none.
    const std::string base = intactAgain();
    const std::string extensions = Between(base, "<ext:UBLExtensions>", "</ext:UBLExtensions>");
    const std::string signature = Between(base, "<ds:Signature ", "</ds:Signature>");
    std::string moved = Replaced(base, extensions, "");
    add("the signature moved out of UBLExtensions", Replaced(moved, "</Invoice>", signature + "</Invoice>"),
        "unsigned", "", "");
  }
  // Repeats the Id that the signature's second reference points to, so "#SignedProperties_Test"
  // would name two elements.
  add("an Id given twice",
      Replaced(intactAgain(), "<cbc:UBLVersionID>", "<cbc:UBLVersionID Id=\"SignedProperties_Test\">"),
      "unreadable", "Id attribute is given twice", "");
  // In this case and the next two, the first empty URI is the one on the document reference.
  // Rewriting it also changes SignedInfo, yet the expected detail is about the URI: the reference
  // is refused for what it names.
  add("a reference to a local file", Replaced(intactAgain(), "URI=\"\"", "URI=\"file:///etc/hostname\""),
      "unreadable", "may name only the document itself", "");
  add("a reference over the network", Replaced(intactAgain(), "URI=\"\"", "URI=\"http://127.0.0.1/x\""),
      "unreadable", "may name only the document itself", "");
  add("an XPointer expression", Replaced(intactAgain(), "URI=\"\"", "URI=\"#xpointer(/)\""), "unreadable",
      "may name only the document itself", "");
  add("an XSLT transform",
      Replaced(intactAgain(), kEnveloped,
               kEnveloped +
                   "<ds:Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\">"
                   "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"/>"
                   "</ds:Transform>"),
      "unreadable", "XSLT", "");
}

}  // namespace testsupport
