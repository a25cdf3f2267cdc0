#include "invoice/signature.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/io.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "invoice/ubl_names.h"
#include "soap/text.h"

namespace invoice {
namespace {

using soap::xml::Node;

constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";
constexpr std::size_t kMaxErrorText = 300;

// xmlsec reports through one global callback; each check collects what its own thread caused.
thread_local std::string* currentErrors = nullptr;

void CollectError(const char*, int, const char*, const char* errorObject, const char* errorSubject, int,
                  const char* msg) {
  if (currentErrors == nullptr || currentErrors->size() > kMaxErrorText) return;
  std::string piece = msg && *msg ? msg : (errorSubject ? errorSubject : (errorObject ? errorObject : ""));
  if (piece.empty()) return;
  if (!currentErrors->empty()) *currentErrors += "; ";
  *currentErrors += piece;
}

class CollectErrors {
 public:
  CollectErrors() { currentErrors = &text_; }
  ~CollectErrors() { currentErrors = nullptr; }
  std::string Text() const {
    return text_.size() > kMaxErrorText ? text_.substr(0, kMaxErrorText) + "..." : text_;
  }

 private:
  std::string text_;
};

void InitializeXmlsec() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecOpenSSLAppInit(nullptr) < 0 ||
        xmlSecOpenSSLInit() < 0)
      throw std::runtime_error("xmlsec could not be initialised");
    xmlSecErrorsSetCallback(&CollectError);  // after xmlSecInit, which sets its own
    // A signature may name nothing outside the document: no file, no network.
    xmlSecIOCleanupCallbacks();
  });
}

// The keys manager xmlsec reads certificates through. Making one loads the system's certificate
// store (tens of milliseconds), which a check never consults (chains are checked against the user's
// roots only), so one serves every check, one check at a time.
xmlSecKeysMngr& Keys() {
  static xmlSecKeysMngr* keys = [] {
    xmlSecKeysMngr* m = xmlSecKeysMngrCreate();
    if (!m || xmlSecOpenSSLAppDefaultKeysMngrInit(m) < 0) throw std::runtime_error("xmlsec: no keys manager");
    return m;
  }();
  return *keys;
}

std::mutex& KeysLock() {
  static std::mutex lock;
  return lock;
}
struct FreeDSigCtx {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
struct FreePtrList {
  void operator()(xmlSecPtrList* l) const { xmlSecPtrListDestroy(l); }
};
struct FreeX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, FreeX509>;

Node FindDescendant(Node from, const char* ns, const char* name) {
  for (Node c = from ? from.FirstChild() : Node(); c; c = c.NextSibling()) {
    if (!c.IsElement()) continue;
    if (c.LocalName() == name && c.NamespaceURI() == ns) return c;
    if (const Node found = FindDescendant(c, ns, name)) return found;
  }
  return Node();
}

// Registers every Id attribute, as the signature's "#id" references need; an Id given twice could let
// a reference point at another element than the one displayed, so it makes the signature unreadable.
bool RegisterIds(xmlDoc* doc, xmlNode* node, std::set<std::string>& seen) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttr* a = node->properties; a; a = a->next) {
      if (a->ns != nullptr || xmlStrcmp(a->name, BAD_CAST "Id") != 0) continue;
      xmlChar* value = xmlNodeListGetString(doc, a->children, 1);
      const std::string id = value ? reinterpret_cast<const char*>(value) : "";
      if (!seen.insert(id).second || xmlAddID(nullptr, doc, value, a) == nullptr) {
        xmlFree(value);
        return false;
      }
      xmlFree(value);
    }
    if (!RegisterIds(doc, node->children, seen)) return false;
  }
  return true;
}

std::unique_ptr<xmlSecPtrList, FreePtrList> AllowedReferenceTransforms() {
  std::unique_ptr<xmlSecPtrList, FreePtrList> list(xmlSecPtrListCreate(xmlSecTransformIdListId));
  // Canonicalisation, the enveloped-signature transform, XPath filters and the digests; never XSLT.
  for (const xmlSecTransformId id :
       {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformInclC14N11Id,
        xmlSecTransformInclC14N11WithCommentsId, xmlSecTransformExclC14NId,
        xmlSecTransformExclC14NWithCommentsId, xmlSecTransformEnvelopedId, xmlSecTransformXPathId,
        xmlSecTransformXPath2Id, xmlSecOpenSSLTransformSha1Id, xmlSecOpenSSLTransformSha256Id,
        xmlSecOpenSSLTransformSha384Id, xmlSecOpenSSLTransformSha512Id})
    if (!list || xmlSecPtrListAdd(list.get(), const_cast<void*>(static_cast<const void*>(id))) < 0)
      throw std::bad_alloc();
  return list;
}

std::string NameOf(const xmlSecDSigReferenceCtx* ref) {
  const std::string uri = ref->uri ? reinterpret_cast<const char*>(ref->uri) : "";
  if (uri.empty()) return "the invoice";
  if (ref->type && xmlStrcmp(ref->type, BAD_CAST kSignedPropertiesType) == 0)
    return "the signed properties (" + uri + ")";
  return "the reference " + uri;
}

std::vector<X509Ptr> CertificatesOf(Node signature) {
  std::vector<X509Ptr> certs;
  const Node data = FindDescendant(FindDescendant(signature, ubl::kDsig, "KeyInfo"), ubl::kDsig, "X509Data");
  for (Node c = data ? data.FirstChild() : Node(); c; c = c.NextSibling()) {
    if (!c.IsElement() || c.LocalName() != "X509Certificate" || c.NamespaceURI() != ubl::kDsig) continue;
    std::string b64;
    for (const char ch : soap::xml::TrimmedText(c))
      if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') b64 += ch;
    std::string der(b64.size() / 4 * 3 + 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                        reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    if (X509* x = d2i_X509(nullptr, &p, n)) certs.emplace_back(x);
  }
  return certs;
}

std::string Subject(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string Serial(X509* cert) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr),
                                                 &BN_free);
  if (!bn) return "";
  char* hex = BN_bn2hex(bn.get());
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  return out;
}

// xsd:dateTime to seconds since the epoch; a time without a zone is taken as UTC.
std::optional<time_t> ParseXsdDateTime(const std::string& text) {
  int y, mo, d, h, mi, s, n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6)
    return std::nullopt;
  std::size_t at = static_cast<std::size_t>(n);
  if (at < text.size() && text[at] == '.')
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';) ++at;
  long offset = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh, om;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (text[at] == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
  } else if (at < text.size() && text[at] != 'Z') {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto seconds = sys_days{date}.time_since_epoch() + hours{h} + minutes{mi} + std::chrono::seconds{s};
  return static_cast<time_t>(duration_cast<std::chrono::seconds>(seconds).count() - offset);
}

void CheckTrust(SignatureCheck& r, X509* signer, const std::vector<X509Ptr>& certs, const std::string& caFile,
                std::optional<time_t> at) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
    r.trust = Trust::NotTrusted;
    r.trustDetail = "the certificate authorities in " + caFile + " cannot be read";
    return;
  }
  struct FreeStack {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
  };
  std::unique_ptr<STACK_OF(X509), FreeStack> untrusted(sk_X509_new_null());
  for (const auto& c : certs)
    if (c.get() != signer) sk_X509_push(untrusted.get(), c.get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted.get()) != 1)
    throw std::bad_alloc();
  if (at) X509_STORE_CTX_set_time(ctx.get(), 0, *at);
  if (X509_verify_cert(ctx.get()) == 1) {
    r.trust = Trust::Trusted;
  } else {
    r.trust = Trust::NotTrusted;
    r.trustDetail = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  }
}

}  // namespace

const char* StateName(SignatureState state) {
  switch (state) {
    case SignatureState::Intact:
      return "intact";
    case SignatureState::Altered:
      return "altered";
    case SignatureState::Unsigned:
      return "unsigned";
    case SignatureState::Unreadable:
      return "unreadable";
  }
  return "";
}

const char* TrustName(Trust trust) {
  switch (trust) {
    case Trust::Trusted:
      return "trusted";
    case Trust::NotTrusted:
      return "not trusted";
    case Trust::NotChecked:
      return "not checked against a trusted root";
  }
  return "";
}

SignatureCheck CheckSignature(const soap::xml::Document& invoice, const std::string& caFile) {
  SignatureCheck r;
  const Node root = invoice.Root();
  const Node extensions = root ? [&] {
    for (Node c = root.FirstChild(); c; c = c.NextSibling())
      if (c.IsElement() && c.LocalName() == "UBLExtensions" && c.NamespaceURI() == ubl::kExt) return c;
    return Node();
  }() : Node();
  const Node signature = FindDescendant(extensions, ubl::kDsig, "Signature");
  if (!signature) return r;  // unsigned

  r.state = SignatureState::Unreadable;
  r.signingTime = soap::xml::TrimmedText(FindDescendant(signature, ubl::kXades, "SigningTime"));
  const std::vector<X509Ptr> certs = CertificatesOf(signature);

  InitializeXmlsec();
  CollectErrors errors;
  std::set<std::string> ids;
  if (!RegisterIds(invoice.Raw(), root.Raw(), ids)) {
    r.detail = "an Id attribute is given twice";
    return r;
  }
  std::lock_guard lock(KeysLock());
  std::unique_ptr<xmlSecDSigCtx, FreeDSigCtx> ctx(xmlSecDSigCtxCreate(&Keys()));
  if (!ctx) throw std::bad_alloc();
  const auto transforms = AllowedReferenceTransforms();
  ctx->enabledReferenceTransforms = transforms.get();
  ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  ctx->keyInfoReadCtx.retrievalMethodCtx.enabledUris = xmlSecTransformUriTypeSameDocument;
  // The key comes from the certificate the signature carries; its chain is checked below, and only
  // against the authorities the user trusts.
  ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;

  const int verified = xmlSecDSigCtxVerify(ctx.get(), signature.Raw());
  ctx->enabledReferenceTransforms = nullptr;  // ours, freed by its owner
  if (verified < 0) {
    r.detail = errors.Text().empty() ? "the signature cannot be processed" : errors.Text();
    return r;
  }

  bool coversDocument = false;
  const xmlSecSize count = xmlSecPtrListGetSize(&ctx->signedInfoReferences);
  for (xmlSecSize i = 0; i < count; ++i) {
    const auto* ref =
        static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, i));
    if (ref->status != xmlSecDSigStatusSucceeded && r.detail.empty())
      r.detail = "changed since signing: " + NameOf(ref);
    if (ref->status == xmlSecDSigStatusSucceeded && (ref->uri == nullptr || ref->uri[0] == '\0'))
      coversDocument = true;
  }
  if (ctx->status == xmlSecDSigStatusSucceeded) {
    if (coversDocument) {
      r.state = SignatureState::Intact;
    } else {
      r.detail = "the signature does not cover the whole invoice";
    }
  } else {
    r.state = SignatureState::Altered;
    if (r.detail.empty()) r.detail = "the signature value does not match";
  }

  X509* signer = nullptr;
  if (ctx->signKey)
    if (xmlSecKeyDataPtr data = xmlSecKeyGetData(ctx->signKey, xmlSecOpenSSLKeyDataX509Id))
      signer = xmlSecOpenSSLKeyDataX509GetKeyCert(data);
  X509Ptr signerCopy;
  if (signer) {
    X509_up_ref(signer);
    signerCopy.reset(signer);
  } else if (!certs.empty()) {
    signer = certs.front().get();
  }
  if (!signer) return r;
  r.signerSubject = Subject(signer);
  r.signerSerial = Serial(signer);
  const std::optional<time_t> at = r.signingTime.empty() ? std::nullopt : ParseXsdDateTime(r.signingTime);
  if (at) {
    time_t t = *at;
    r.validAtSigningTime = X509_cmp_time(X509_get0_notBefore(signer), &t) < 0 &&
                           X509_cmp_time(X509_get0_notAfter(signer), &t) > 0;
  }
  if (!caFile.empty()) CheckTrust(r, signer, certs, caFile, at);
  return r;
}

}  // namespace invoice
