/*
 * Builds P-256 certificates with OpenSSL and writes them as PEM files to a temporary directory
 * that lives as long as its TestPki. The constructor makes the directory, then a self-signed
 * authority whose key stays in memory in caKey_. Issue makes a new key, has MakeCert sign a server
 * certificate with the authority's key or with that new key, and writes both files. The destructor
 * removes the directory, so the returned paths hold only until then.
 */
#include "tests/support/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Tells OpenSSL which certificate is extended and which one signs it; a self-signed certificate
  // is passed as both.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("cannot make a certificate extension");
  // Appends a copy (-1 is the end of the list), so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  // No cipher and no passphrase: the key is written unencrypted.
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

namespace {

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("cannot make a key");
  return key;
}

X509* MakeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, int daysFrom,
               int daysTo, const std::string& san, bool ca) {
  static long serial = 1;
  X509* cert = X509_new();
  // Versions count from zero, so 2 is v3, which extensions need.
  X509_set_version(cert, 2);
  // Process id 4321 gives serials 4321001, 4321002 and so on, which keeps test processes running
  // side by side apart.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + static_cast<long>(getpid()) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(daysFrom) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(daysTo) * 86400);
  X509_set_pubkey(cert, key);
  // Points into cert, so the entry added next becomes its subject directly.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert, signer, NID_subject_alt_name, san.c_str());
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  // Last, because the signature covers every field and extension set above.
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

std::string SubjectAltName(const std::string& host) {
  const bool ip = host.find_first_not_of("0123456789.") == std::string::npos;
  return (ip ? "IP:" : "DNS:") + host;
}

}  // namespace

TestPki::TestPki() {
  // mkdtemp writes over the X's, so this is a writable array.
  char tmpl[] = "/tmp/fatura-pki-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a scratch directory");
  dir_ = tmpl;
  EVP_PKEY* key = NewKey();
  X509* cert = MakeCert("Fatura Test CA", key, nullptr, nullptr, -1, 30, "", true);
  ca_ = {dir_ + "/ca.pem", dir_ + "/ca.key"};
  WritePem(ca_.cert, cert, nullptr);
  caKey_.reset(key);
  caCert_.reset(cert);
}

TestPki::~TestPki() { std::filesystem::remove_all(dir_); }

void TestPki::FreeCert::operator()(x509_st* c) const { X509_free(c); }
void TestPki::FreeKey::operator()(evp_pkey_st* k) const { EVP_PKEY_free(k); }

CertificateFiles TestPki::Issue(const std::string& name, const std::string& host, int daysFrom, int daysTo,
                                bool byUnknownIssuer) {
  const std::unique_ptr<evp_pkey_st, FreeKey> key(NewKey());
  const std::unique_ptr<x509_st, FreeCert> cert(
      byUnknownIssuer
          ? MakeCert(host, key.get(), nullptr, nullptr, daysFrom, daysTo, SubjectAltName(host), false)
          : MakeCert(host, key.get(), caCert_.get(), caKey_.get(), daysFrom, daysTo, SubjectAltName(host),
                     false));
  // A name used twice overwrites the earlier pair.
  CertificateFiles files{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  WritePem(files.cert, cert.get(), nullptr);
  WritePem(files.key, nullptr, key.get());
  return files;
}

}  // namespace testsupport
