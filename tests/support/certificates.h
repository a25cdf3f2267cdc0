// Throwaway certificates for TLS tests, made with OpenSSL in a scratch directory.
#pragma once

#include <memory>
#include <string>

struct x509_st;
struct evp_pkey_st;

namespace testsupport {

// An X.509v3 extension (as OpenSSL's configuration writes it) added to cert, issuer the signer.
void AddExtension(x509_st* cert, x509_st* issuer, int nid, const char* value);
// The certificate and the key, either may be null, written to path as PEM.
void WritePem(const std::string& path, x509_st* cert, evp_pkey_st* key);

struct CertificateFiles {
  std::string cert;  // PEM
  std::string key;   // PEM
};

class TestPki {
 public:
  // A scratch directory with a certificate authority of its own.
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& CaFile() const { return ca_.cert; }

  // A server certificate for the host (an IP address or a DNS name), valid from daysFrom to daysTo
  // relative to now, signed by this authority, or self-signed by an unknown one.
  CertificateFiles Issue(const std::string& name, const std::string& host, int daysFrom, int daysTo,
                         bool byUnknownIssuer = false);

 private:
  struct FreeCert {
    void operator()(x509_st* c) const;
  };
  struct FreeKey {
    void operator()(evp_pkey_st* k) const;
  };
  std::string dir_;
  CertificateFiles ca_;
  std::unique_ptr<evp_pkey_st, FreeKey> caKey_;
  std::unique_ptr<x509_st, FreeCert> caCert_;
};

}  // namespace testsupport
