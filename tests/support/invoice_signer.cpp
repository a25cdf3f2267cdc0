/*
 * Makes a throwaway certificate authority, issues signer certificates under it or self-signed, and
 * signs UBL invoices with XAdES properties by running xmlsec1. SignerPki keeps keys and
 * certificates as PEM files in a scratch folder, and an InvoiceSigner carries the paths to them,
 * so the SignerPki must live as long as its signers are used. SignInvoice writes a signature
 * template into the invoice, lets xmlsec1 fill in the digests and the value, and adds the
 * certificate material afterwards.
 */
#include "tests/support/invoice_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/certificates.h"
#include "tests/support/process.h"

namespace testsupport {
namespace {

constexpr const char* kAlgorithmRsa = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kAlgorithmEc = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384";

// A null issuer makes the certificate self-signed: it takes its own name as issuer and its own key
// to sign. The caller owns the result.
X509* MakeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
               const std::string& from, const std::string& to, long serial, bool ca,
               CertUse use = CertUse::Signing) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  if (ASN1_TIME_set_string(X509_getm_notBefore(cert), from.c_str()) != 1 ||
      ASN1_TIME_set_string(X509_getm_notAfter(cert), to.c_str()) != 1)
    throw std::runtime_error("bad validity: " + from + " " + to);
  X509_set_pubkey(cert, key);
  // This is the certificate's own name object, not a copy, so the entries added below land in the
  // certificate. They must be complete before the name is copied as the issuer of a self-signed
  // one.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TR"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  // The identifier is a hash of the public key, so the key has to be set by now.
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (ca) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else if (use == CertUse::CertificatesOnly) {
    // Not an authority, yet its key usage allows signing certificates alone. That separates the
    // key usage rule from the one that refuses authorities.
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign");
  } else if (use == CertUse::TlsServer) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
  }
  // Comes last, because the signature covers everything set above; a later change would invalidate
  // it.
  if (X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign");
  return cert;
}

// Rounds up to whole groups of three bytes and adds one for the NUL that EVP_EncodeBlock writes. A
// SHA-256 digest of 32 bytes gives 11 * 4 + 1 = 45, cut back to 44 characters. The output has no
// line breaks.
std::string Base64(const unsigned char* data, int size) {
  std::string out(static_cast<std::size_t>((size + 2) / 3 * 4 + 1), '\0');
  out.resize(
      static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size)));
  return out;
}

// i2d_X509 allocates the buffer because der is null; it is copied and freed here. The certificate
// stays the caller's.
std::string Der(X509* cert) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Puts the text in front of the first marker and keeps the marker, so the same one can be used
// again.
std::string Inserted(std::string text, const std::string& before, const std::string& what) {
  const auto at = text.find(before);
  if (at == std::string::npos) throw std::runtime_error("not in the document: " + before);
  return text.insert(at, what);
}

}  // namespace

void SignerPki::FreeCert::operator()(x509_st* c) const { X509_free(c); }
void SignerPki::FreeKey::operator()(evp_pkey_st* k) const { EVP_PKEY_free(k); }

SignerPki::SignerPki() {
  char tmpl[] = "/tmp/fatura-signers-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a scratch directory");
  dir_ = tmpl;
  rootKey_.reset(EVP_RSA_gen(2048));
  if (!rootKey_) throw std::runtime_error("cannot make a key");
  // Valid from 2020 to 2040, so a signer's own dates, not the root's, decide the expiry cases.
  // Serial 1 stays clear of the issued certificates, which start at 1001.
  rootCert_.reset(MakeCert("Fatura Test Kök Sertifikası", rootKey_.get(), nullptr, nullptr, "20200101000000Z",
                           "20400101000000Z", 1, true));
  rootFile_ = dir_ + "/root.pem";
  WritePem(rootFile_, rootCert_.get(), nullptr);
  rootKeyFile_ = dir_ + "/root.key";
  WritePem(rootKeyFile_, nullptr, rootKey_.get());
}

SignerPki::~SignerPki() { std::filesystem::remove_all(dir_); }

InvoiceSigner SignerPki::Issue(const std::string& commonName, KeyKind kind, const std::string& notBefore,
                               const std::string& notAfter, bool selfSigned, CertUse use) {
  std::unique_ptr<evp_pkey_st, FreeKey> key(kind == KeyKind::Rsa2048 ? EVP_RSA_gen(2048)
                                                                     : EVP_EC_gen("P-384"));
  if (!key) throw std::runtime_error("cannot make a key");
  // Numbers both the serial and the file names, so signers with the same common name do not
  // overwrite each other's files.
  const int n = ++issued_;
  std::unique_ptr<x509_st, FreeCert> cert(
      selfSigned
          ? MakeCert(commonName, key.get(), nullptr, nullptr, notBefore, notAfter, 1000 + n, false, use)
          : MakeCert(commonName, key.get(), rootCert_.get(), rootKey_.get(), notBefore, notAfter, 1000 + n,
                     false, use));
  InvoiceSigner s;
  s.kind = kind;
  s.keyFile = dir_ + "/signer" + std::to_string(n) + ".key";
  s.certFile = dir_ + "/signer" + std::to_string(n) + ".pem";
  WritePem(s.keyFile, nullptr, key.get());
  WritePem(s.certFile, cert.get(), nullptr);
  const std::string der = Der(cert.get());
  s.certBase64 = Base64(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  return s;
}

// Hands out the root as if it were a signer, sharing the files written by the constructor, so that
// a document can be signed with the authority's own key.
InvoiceSigner SignerPki::Root() const {
  InvoiceSigner s;
  s.kind = KeyKind::Rsa2048;
  s.keyFile = rootKeyFile_;
  s.certFile = rootFile_;
  const std::string der = Der(rootCert_.get());
  s.certBase64 = Base64(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
  return s;
}

std::string SignInvoice(const std::string& unsignedInvoice, const InvoiceSigner& by, const Signing& how) {
  // Together with the process id this keeps file names apart between calls, threads and processes.
  static std::atomic<int> count{0};
  const std::string id = "Signature_Test";
  const std::string propertiesId = "SignedProperties_Test";

  // The certificate's digest as XAdES signs it.
  std::string der;
  {
    std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(by.certFile.c_str(), "r"), &std::fclose);
    X509* cert = f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!cert) throw std::runtime_error("cannot read " + by.certFile);
    // XAdES digests the certificate's DER form, so the PEM file is parsed and encoded again
    // instead of being hashed as it stands.
    der = Der(cert);
    X509_free(cert);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(der.data(), der.size(), digest, &digestSize, EVP_sha256(), nullptr);

  // The empty DigestValue, SignatureValue and KeyValue elements are slots for xmlsec1 to fill. The
  // signing time and the certificate digest are not: the second reference covers SignedProperties,
  // so they must be in place before signing. An empty signingTime leaves its element out
  // altogether.
  const std::string signature =
      "<ext:UBLExtensions><ext:UBLExtension><ext:ExtensionContent>"
      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"" +
      id +
      "\"><ds:SignedInfo>"
      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<ds:SignatureMethod Algorithm=\"" +
      std::string(by.kind == KeyKind::Rsa2048 ? kAlgorithmRsa : kAlgorithmEc) +
      "\"/>"
      "<ds:Reference Id=\"Reference-Document\" URI=\"" +
      how.documentUri + "\"><ds:Transforms>" + how.documentTransforms +
      "</ds:Transforms><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/>"
      "</ds:Reference>"
      "<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" URI=\"#" +
      propertiesId +
      "\">"
      "<ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>" +
      how.extraReferences + "</ds:SignedInfo><ds:SignatureValue/>" +
      (how.keyValue ? "<ds:KeyInfo><ds:KeyValue/></ds:KeyInfo>" : "") +
      "<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#" +
      id + "\"><xades:SignedProperties Id=\"" + propertiesId + "\"><xades:SignedSignatureProperties>" +
      (how.signingTime.empty() ? "" : "<xades:SigningTime>" + how.signingTime + "</xades:SigningTime>") +
      "<xades:SigningCertificate><xades:Cert><xades:CertDigest><ds:DigestMethod "
      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
      Base64(digest, static_cast<int>(digestSize)) +
      "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificate>"
      "</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>"
      "</ds:Signature></ext:ExtensionContent></ext:UBLExtension></ext:UBLExtensions>\n  ";

  const std::string base = std::filesystem::path(by.keyFile).parent_path().string() + "/invoice" +
                           std::to_string(getpid()) + "_" + std::to_string(++count);
  {
    // The inner scope closes the stream, so the template is complete on disk before xmlsec1 opens
    // it.
    std::ofstream out(base + ".template.xml", std::ios::binary);
    out << Inserted(unsignedInvoice, "<cbc:UBLVersionID>", signature);
  }
  // No DTD declares which attributes are IDs, so xmlsec1 is told that Id on SignedProperties is
  // one; without that it could not resolve "#SignedProperties_Test". The names in idAttributes are
  // added in the same namespace:element form.
  std::vector<std::string> argv{"/usr/bin/xmlsec1", "--sign",
                                "--privkey-pem",    by.keyFile,
                                "--id-attr:Id",     "http://uri.etsi.org/01903/v1.3.2#:SignedProperties"};
  for (const std::string& element : how.idAttributes) {
    argv.push_back("--id-attr:Id");
    argv.push_back(element);
  }
  argv.insert(argv.end(), {"--output", base + ".xml", base + ".template.xml"});
  const ProcessResult r = RunProcess(argv);
  if (r.exitCode != 0) throw std::runtime_error("xmlsec1 could not sign: " + r.Describe());
  std::string signed_ = ReadFile(base + ".xml");
  std::filesystem::remove(base + ".xml");
  std::filesystem::remove(base + ".template.xml");

  // Added only after signing, which lets a case place certificates or keys that do not belong to
  // the signer. SignedInfo has no reference to KeyInfo, and the enveloped transform keeps the
  // whole Signature out of the document's digest, so the signature still holds.
  const std::string keyInfo = (how.signerCertificate ? "<ds:X509Data><ds:X509Certificate>" + by.certBase64 +
                                                           "</ds:X509Certificate></ds:X509Data>"
                                                     : "") +
                              how.keyInfoExtra;
  // With a KeyValue there is already a KeyInfo, and the material goes in after the key. Otherwise
  // a new KeyInfo is put before the first Object, its place in the XMLDSig order, or left out when
  // there is nothing to hold.
  if (how.keyValue) return Inserted(signed_, "</ds:KeyInfo>", keyInfo);
  return keyInfo.empty() ? signed_
                         : Inserted(signed_, "<ds:Object>", "<ds:KeyInfo>" + keyInfo + "</ds:KeyInfo>");
}

}  // namespace testsupport
