// Signed invoices made in the tests, as the demo invoices are made: keys and certificates by OpenSSL,
// the enveloped XAdES signature by the xmlsec1 tool. Validity is given as fixed dates, so no test
// depends on the day it runs on.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;

namespace testsupport {

enum class KeyKind { Rsa2048, EcP384 };

// What a certificate is for: signing documents, as a seal's is; signing certificates alone; TLS.
enum class CertUse { Signing, CertificatesOnly, TlsServer };

struct InvoiceSigner {
  KeyKind kind = KeyKind::Rsa2048;
  std::string keyFile;     // PEM, private
  std::string certFile;    // PEM
  std::string certBase64;  // DER, as ds:X509Certificate carries it
};

// A root of its own (valid 2020 to 2040) and the signers it issues.
class SignerPki {
 public:
  SignerPki();
  ~SignerPki();
  SignerPki(const SignerPki&) = delete;
  SignerPki& operator=(const SignerPki&) = delete;

  const std::string& RootFile() const { return rootFile_; }
  const std::string& Dir() const { return dir_; }

  // A signer named commonName, valid from notBefore to notAfter (YYYYMMDDHHMMSSZ), issued by the root
  // or, with selfSigned, by nobody: a look-alike with the same name.
  InvoiceSigner Issue(const std::string& commonName, KeyKind kind,
                      const std::string& notBefore = "20260101000000Z",
                      const std::string& notAfter = "20361231235959Z", bool selfSigned = false,
                      CertUse use = CertUse::Signing);
  // The root itself, as a signer.
  InvoiceSigner Root() const;

 private:
  struct FreeCert {
    void operator()(x509_st* c) const;
  };
  struct FreeKey {
    void operator()(evp_pkey_st* k) const;
  };
  std::string dir_, rootFile_, rootKeyFile_;
  std::unique_ptr<evp_pkey_st, FreeKey> rootKey_;
  std::unique_ptr<x509_st, FreeCert> rootCert_;
  int issued_ = 0;
};

// How the signature is laid out; the defaults are a UBL-TR signature as integrators write it.
struct Signing {
  std::string signingTime = "2026-12-01T14:32:05+03:00";
  std::string documentUri;  // the first reference's URI: "" is the whole document
  std::string documentTransforms =
      "<ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>";
  std::string extraReferences;  // ds:Reference elements after the two usual ones, signed as well
  // ds:KeyInfo: the signer's key as a bare ds:KeyValue (written by xmlsec1) when keyValue, then the
  // signer's certificate in ds:X509Data when signerCertificate, then keyInfoExtra; put in after signing
  // but for the KeyValue.
  bool keyValue = false;
  bool signerCertificate = true;
  std::string keyInfoExtra;
  std::vector<std::string> idAttributes;  // more "namespace:Element" whose Id a reference names
};

// The unsigned invoice (UBL, no UBLExtensions) signed by the signer, the signature put in before its
// cbc:UBLVersionID as UBL-TR places it.
std::string SignInvoice(const std::string& unsignedInvoice, const InvoiceSigner& by, const Signing& how = {});

}  // namespace testsupport
