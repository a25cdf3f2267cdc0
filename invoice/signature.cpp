#include "invoice/signature.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/io.h>
#include <xmlsec/keyinfo.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/c_handle.h"
#include "base/date.h"
#include "base/text.h"
#include "invoice/ubl_names.h"

namespace invoice {
namespace {

using base::xml::Node;

constexpr const char* kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";
constexpr std::size_t kMaxErrorText = 300;

// A UBL-TR signature has two or three references of one or two transforms each. The bounds keep a
// check's work a small multiple of the document's own size, whatever a signature asks for.
constexpr std::size_t kMaxReferences = 8;
constexpr std::size_t kMaxTransforms = 4;
constexpr std::size_t kMaxCertificates = 16;

constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kCanonicalisations[] = {
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
    "http://www.w3.org/2006/12/xml-c14n11",
    "http://www.w3.org/2006/12/xml-c14n11#WithComments",
    "http://www.w3.org/2001/10/xml-exc-c14n#",
    "http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
};
constexpr const char* kXPathTransforms[] = {"http://www.w3.org/TR/1999/REC-xpath-19991116",
                                            "http://www.w3.org/2002/06/xmldsig-filter2"};
constexpr const char* kXsltTransform = "http://www.w3.org/TR/1999/REC-xslt-19991116";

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
// roots only), so the process makes one and every check shares it: xmlsec's keys manager is meant to
// be shared by threads once made, as long as nothing is added to it, and nothing is.
struct KeysManagerFree {
  void operator()(xmlSecKeysMngr* m) const { xmlSecKeysMngrDestroy(m); }
};
xmlSecKeysMngr& Keys() {
  static const std::unique_ptr<xmlSecKeysMngr, KeysManagerFree> keys = [] {
    std::unique_ptr<xmlSecKeysMngr, KeysManagerFree> m(xmlSecKeysMngrCreate());
    if (!m || xmlSecOpenSSLAppDefaultKeysMngrInit(m.get()) < 0)
      throw std::runtime_error("xmlsec: no keys manager");
    return m;
  }();
  return *keys;
}

using FreeDSigCtx = base::CFree<xmlSecDSigCtxDestroy>;
using FreePtrList = base::CFree<xmlSecPtrListDestroy>;
using FreeX509 = base::CFree<X509_free>;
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
  // Canonicalisation, the enveloped-signature transform and the digests: never XPath, never XSLT.
  for (const xmlSecTransformId id :
       {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformInclC14N11Id,
        xmlSecTransformInclC14N11WithCommentsId, xmlSecTransformExclC14NId,
        xmlSecTransformExclC14NWithCommentsId, xmlSecTransformEnvelopedId, xmlSecOpenSSLTransformSha1Id,
        xmlSecOpenSSLTransformSha256Id, xmlSecOpenSSLTransformSha384Id, xmlSecOpenSSLTransformSha512Id})
    if (!list || xmlSecPtrListAdd(list.get(), const_cast<void*>(static_cast<const void*>(id))) < 0)
      throw std::bad_alloc();
  return list;
}

bool IsCanonicalisation(const std::string& algorithm) {
  return std::find(std::begin(kCanonicalisations), std::end(kCanonicalisations), algorithm) !=
         std::end(kCanonicalisations);
}

// "#name": an element of the document by its Id, and nothing an XPointer expression would compute.
bool IsIdReference(const std::string& uri) {
  if (uri.size() < 2 || uri[0] != '#') return false;
  return std::all_of(uri.begin() + 1, uri.end(), [](unsigned char c) {
    return c >= 0x80 || std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

// What a document's text may say in a reason: bounded, so a hostile attribute cannot flood it.
std::string Quoted(const std::string& text) {
  constexpr std::size_t kMax = 80;
  return "\"" + (text.size() > kMax ? text.substr(0, kMax) + "..." : text) + "\"";
}

// A reference as SignedInfo writes it, read before xmlsec is asked to compute anything.
struct ReferenceShape {
  std::string uri;
  std::vector<std::string> transforms;  // algorithms, in order
};

// The references of SignedInfo into out; a reason when the signature is not to be checked at all.
std::string ReadReferences(Node signature, std::vector<ReferenceShape>& out) {
  const Node info = base::xml::FindChild(signature, ubl::kDsig, "SignedInfo");
  if (!info) return "the signature has no SignedInfo";
  for (Node c = info.FirstChild(); c; c = c.NextSibling()) {
    if (!c.IsElement() || c.LocalName() != "Reference" || c.NamespaceURI() != ubl::kDsig) continue;
    if (out.size() == kMaxReferences)
      return "the signature has more than " + std::to_string(kMaxReferences) + " references";
    const std::optional<std::string> uri = c.Attribute("URI");
    if (!uri) return "a reference names nothing (no URI)";
    if (!uri->empty() && !IsIdReference(*uri))
      return "a reference may name only the document itself or one of its elements by Id, not " +
             Quoted(*uri);
    ReferenceShape ref{*uri, {}};
    const Node transforms = base::xml::FindChild(c, ubl::kDsig, "Transforms");
    for (Node t = transforms ? transforms.FirstChild() : Node(); t; t = t.NextSibling()) {
      if (!t.IsElement()) continue;
      if (ref.transforms.size() == kMaxTransforms)
        return "a reference has more than " + std::to_string(kMaxTransforms) + " transforms";
      const std::string algorithm = t.Attribute("Algorithm").value_or("");
      if (std::find(std::begin(kXPathTransforms), std::end(kXPathTransforms), algorithm) !=
          std::end(kXPathTransforms))
        return "a reference selects part of the document with an XPath transform, which is not run";
      if (algorithm == kXsltTransform) return "a reference uses an XSLT transform, which is not run";
      if (algorithm != kEnveloped && !IsCanonicalisation(algorithm))
        return "a reference uses a transform that is not accepted: " + Quoted(algorithm);
      ref.transforms.push_back(algorithm);
    }
    out.push_back(std::move(ref));
  }
  if (out.empty()) return "the signature has no reference";
  return "";
}

// The whole document less the signature: "" with the enveloped-signature transform and at most a
// canonicalisation after it. Anything else selects less, or something else.
bool CoversWholeDocument(const ReferenceShape& ref) {
  const auto& t = ref.transforms;
  return ref.uri.empty() && !t.empty() && t.size() <= 2 && t[0] == kEnveloped &&
         (t.size() == 1 || IsCanonicalisation(t[1]));
}

// An element whole, by its Id, canonicalised at most.
bool CoversElementWhole(const ReferenceShape& ref) {
  return IsIdReference(ref.uri) &&
         (ref.transforms.empty() || (ref.transforms.size() == 1 && IsCanonicalisation(ref.transforms[0])));
}

bool IsInside(Node node, Node ancestor) {
  for (xmlNode* n = node.Raw(); n; n = n->parent)
    if (n == ancestor.Raw()) return true;
  return false;
}

// xades:SigningTime as the signed properties that a verified reference covers write it; empty when
// no such signed properties carry one. A SigningTime anywhere else is not signed, so not read.
std::string SignedSigningTime(const base::xml::Document& doc, Node signature, const xmlSecDSigCtx& ctx,
                              const std::vector<ReferenceShape>& shapes) {
  const std::size_t checked = xmlSecPtrListGetSize(const_cast<xmlSecPtrList*>(&ctx.signedInfoReferences));
  for (std::size_t i = 0; i < checked && i < shapes.size(); ++i) {
    const auto* ref = static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(
        const_cast<xmlSecPtrList*>(&ctx.signedInfoReferences), static_cast<xmlSecSize>(i)));
    if (!ref || ref->status != xmlSecDSigStatusSucceeded || !CoversElementWhole(shapes[i])) continue;
    const xmlAttr* id = xmlGetID(doc.Raw(), BAD_CAST(shapes[i].uri.c_str() + 1));
    if (!id || !id->parent) continue;
    const Node properties(id->parent);
    if (properties.LocalName() != "SignedProperties" || properties.NamespaceURI() != ubl::kXades ||
        !IsInside(properties, signature))
      continue;
    const Node time =
        base::xml::FindChild(base::xml::FindChild(properties, ubl::kXades, "SignedSignatureProperties"),
                             ubl::kXades, "SigningTime");
    if (time) return base::xml::TrimmedText(time);
  }
  return "";
}

// The public key a key holds, when it is an asymmetric one.
EVP_PKEY* PublicKeyOf(xmlSecKeyPtr key) {
  const xmlSecKeyDataPtr value = key ? xmlSecKeyGetValue(key) : nullptr;
  if (!value) return nullptr;
  const xmlSecKeyDataId id = value->id;
  if (id != xmlSecOpenSSLKeyDataRsaId && id != xmlSecOpenSSLKeyDataEcdsaId && id != xmlSecOpenSSLKeyDataDsaId)
    return nullptr;
  return xmlSecOpenSSLEvpKeyDataGetEvp(value);
}

// Whether every bare ds:KeyValue in the signature's KeyInfo is the signer's own key: xmlsec reads
// the first key it meets and passes over the rest, which could then name another signer.
bool KeyValuesAreOf(Node signature, X509* signer) {
  const Node keyInfo = base::xml::FindChild(signature, ubl::kDsig, "KeyInfo");
  for (Node c = keyInfo ? keyInfo.FirstChild() : Node(); c; c = c.NextSibling()) {
    if (!c.IsElement() || c.LocalName() != "KeyValue" || c.NamespaceURI() != ubl::kDsig) continue;
    std::unique_ptr<xmlSecKey, decltype(&xmlSecKeyDestroy)> key(xmlSecKeyCreate(), &xmlSecKeyDestroy);
    std::unique_ptr<xmlSecKeyInfoCtx, decltype(&xmlSecKeyInfoCtxDestroy)> read(
        xmlSecKeyInfoCtxCreate(nullptr), &xmlSecKeyInfoCtxDestroy);
    if (!key || !read) throw std::bad_alloc();
    read->mode = xmlSecKeyInfoModeRead;
    if (xmlSecKeyDataXmlRead(xmlSecKeyDataValueId, key.get(), c.Raw(), read.get()) < 0) return false;
    const EVP_PKEY* value = PublicKeyOf(key.get());
    if (!value || EVP_PKEY_eq(X509_get0_pubkey(signer), value) != 1) return false;
  }
  return true;
}

ChangedPart PartOf(const xmlSecDSigReferenceCtx* ref) {
  if (!ref->uri || !*ref->uri) return ChangedPart::Document;
  if (ref->type && xmlStrcmp(ref->type, BAD_CAST kSignedPropertiesType) == 0)
    return ChangedPart::SignedProperties;
  return ChangedPart::Reference;
}

std::string NameOf(const xmlSecDSigReferenceCtx* ref) {
  const std::string uri = ref->uri ? reinterpret_cast<const char*>(ref->uri) : "";
  if (uri.empty()) return "the invoice";
  if (ref->type && xmlStrcmp(ref->type, BAD_CAST kSignedPropertiesType) == 0)
    return "the signed properties (" + uri + ")";
  return "the reference " + uri;
}

// The certificates in the signature's own KeyInfo (not one inside an Object), at most kMaxCertificates.
std::vector<X509Ptr> CertificatesOf(Node signature) {
  std::vector<X509Ptr> certs;
  const Node keyInfo = base::xml::FindChild(signature, ubl::kDsig, "KeyInfo");
  for (Node data = keyInfo ? keyInfo.FirstChild() : Node(); data; data = data.NextSibling()) {
    if (!data.IsElement() || data.LocalName() != "X509Data" || data.NamespaceURI() != ubl::kDsig) continue;
    for (Node c = data.FirstChild(); c && certs.size() < kMaxCertificates; c = c.NextSibling()) {
      if (!c.IsElement() || c.LocalName() != "X509Certificate" || c.NamespaceURI() != ubl::kDsig) continue;
      std::string b64;
      for (const char ch : base::xml::TrimmedText(c))
        if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') b64 += ch;
      std::string der(b64.size() / 4 * 3 + 3, '\0');
      const int n =
          EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
      if (n < 0) continue;
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      if (X509* x = d2i_X509(nullptr, &p, n)) certs.emplace_back(x);
    }
  }
  return certs;
}

// The certificate whose public key is the one that verified: xmlsec's own choice when it holds that
// key, else the first of the signature's certificates that does. Null when none does.
X509* CertificateOfKey(const xmlSecDSigCtx& ctx, const EVP_PKEY* key, const std::vector<X509Ptr>& certs) {
  if (!key) return nullptr;
  if (ctx.signKey)
    if (xmlSecKeyDataPtr data = xmlSecKeyGetData(ctx.signKey, xmlSecOpenSSLKeyDataX509Id))
      if (X509* own = xmlSecOpenSSLKeyDataX509GetKeyCert(data))
        for (const auto& c : certs)
          if (X509_cmp(c.get(), own) == 0 && EVP_PKEY_eq(X509_get0_pubkey(c.get()), key) == 1) return c.get();
  for (const auto& c : certs)
    if (EVP_PKEY_eq(X509_get0_pubkey(c.get()), key) == 1) return c.get();
  return nullptr;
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
  const auto at = base::UtcMoment::Parse(text);
  if (!at) return std::nullopt;
  return at->ToTimeT();
}

// Why a certificate may not sign a document, or nothing: its key usage allows neither a digital
// signature nor non-repudiation, it is a certificate authority's, or its extended key usage is TLS's
// alone.
std::string NotForSigning(X509* cert) {
  if (X509_check_ca(cert) == 1) return "it is a certificate authority's";
  if (const std::uint32_t usage = X509_get_key_usage(cert);
      usage != UINT32_MAX && !(usage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
    return "its key usage allows no signature";
  if (const std::uint32_t extended = X509_get_extended_key_usage(cert);
      extended != UINT32_MAX &&
      (extended & ~static_cast<std::uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT)) == 0)
    return "it is for TLS alone";
  return "";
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

namespace {

// Whether an ECDSA signature's value is DER-encoded (an ASN.1 SEQUENCE of r and s, as OpenSSL and Java
// write it) rather than XMLDSig's r‖s: some signers' software writes it that way, and no XMLDSig
// verifier reads it.
bool IsDerEcdsaValue(Node signature) {
  const Node method = FindDescendant(signature, ubl::kDsig, "SignatureMethod");
  const std::string algorithm = method ? method.Attribute("Algorithm").value_or("") : "";
  if (algorithm.find("ecdsa") == std::string::npos) return false;
  const Node value = base::xml::FindChild(signature, ubl::kDsig, "SignatureValue");
  std::string text;
  for (const char c : value ? base::xml::TrimmedText(value) : std::string())
    if (!std::isspace(static_cast<unsigned char>(c))) text += c;
  if (text.empty() || text.size() > 4096 || text.size() % 4 != 0) return false;
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded <= 0 || bytes[0] != 0x30) return false;
  const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  const long length = decoded - static_cast<long>(padding);
  const unsigned char* at = bytes.data();
  ECDSA_SIG* der = d2i_ECDSA_SIG(nullptr, &at, length);
  const bool whole = der && at == bytes.data() + length;
  ECDSA_SIG_free(der);
  return whole;
}

// A signature that failed for a DER-encoded value says so, in English and Turkish.
bool ExplainedAsDer(Node signature, SignatureCheck& r) {
  if (!IsDerEcdsaValue(signature)) return false;
  r.detail =
      "the ECDSA signature value is DER-encoded (an ASN.1 SEQUENCE of r and s), not XMLDSig's r and s "
      "side by side: the signer's software wrote it in a form XML signatures do not use";
  r.detailInTurkish =
      "ECDSA imza değeri DER (ASN.1) biçiminde yazılmış; XML imzalarında r ve s yan yana yazılır: "
      "imzalayanın yazılımı imzayı okunamayan bir biçimde yazmış";
  return true;
}

}  // namespace

SignatureCheck CheckSignature(const base::xml::Document& invoice, const std::string& caFile) {
  SignatureCheck r;
  const Node root = invoice.Root();
  const Node signature =
      FindDescendant(base::xml::FindChild(root, ubl::kExt, "UBLExtensions"), ubl::kDsig, "Signature");
  if (!signature) return r;  // unsigned

  r.state = SignatureState::Unreadable;
  std::vector<ReferenceShape> shapes;
  if (std::string why = ReadReferences(signature, shapes); !why.empty()) {
    r.detail = std::move(why);
    return r;
  }
  const std::vector<X509Ptr> certs = CertificatesOf(signature);

  InitializeXmlsec();
  CollectErrors errors;
  std::set<std::string> ids;
  if (!RegisterIds(invoice.Raw(), root.Raw(), ids)) {
    r.detail = "an Id attribute is given twice";
    return r;
  }
  std::unique_ptr<xmlSecDSigCtx, FreeDSigCtx> ctx(xmlSecDSigCtxCreate(&Keys()));
  if (!ctx) throw std::bad_alloc();
  const auto transforms = AllowedReferenceTransforms();
  ctx->enabledReferenceTransforms = transforms.get();
  ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  ctx->keyInfoReadCtx.retrievalMethodCtx.enabledUris = xmlSecTransformUriTypeSameDocument;
  // The key comes from what the signature carries; which certificate holds it is settled below, and
  // its chain is checked only against the authorities the user trusts.
  ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;

  const int verified = xmlSecDSigCtxVerify(ctx.get(), signature.Raw());
  ctx->enabledReferenceTransforms = nullptr;  // ours, freed by its owner
  if ((verified < 0 || ctx->status != xmlSecDSigStatusSucceeded) && ExplainedAsDer(signature, r)) return r;
  if (verified < 0) {
    r.detail = errors.Text().empty() ? "the signature cannot be processed" : errors.Text();
    return r;
  }
  // In SignedInfo's order; a reference that fails stops the ones after it from being read.
  const std::size_t checked = xmlSecPtrListGetSize(&ctx->signedInfoReferences);
  if (checked > shapes.size()) {
    r.detail = "the signature cannot be processed";
    return r;
  }

  // Whoever the signature names, the signer is the holder of the key that checked its value. A bare
  // KeyValue beside a supplier's certificate would otherwise sign in that supplier's name.
  X509* signer = CertificateOfKey(*ctx, PublicKeyOf(ctx->signKey), certs);
  if (!signer || !KeyValuesAreOf(signature, signer)) {
    r.detail = certs.empty() ? "the signature's key comes with no certificate"
                             : "the signature's key is not the key of its certificate";
    return r;
  }

  bool coversDocument = false;
  for (std::size_t i = 0; i < checked; ++i) {
    const auto* ref = static_cast<xmlSecDSigReferenceCtx*>(
        xmlSecPtrListGetItem(&ctx->signedInfoReferences, static_cast<xmlSecSize>(i)));
    if (ref->status != xmlSecDSigStatusSucceeded && r.detail.empty()) {
      r.detail = "changed since signing: " + NameOf(ref);
      r.changed = PartOf(ref);
    }
    if (ref->status == xmlSecDSigStatusSucceeded && CoversWholeDocument(shapes[i])) coversDocument = true;
  }
  if (ctx->status == xmlSecDSigStatusSucceeded) {
    if (coversDocument) {
      r.state = SignatureState::Intact;
    } else {
      r.detail = "the signature does not cover the whole invoice";
      r.changed = ChangedPart::NotWhole;
    }
    r.signingTime = SignedSigningTime(invoice, signature, *ctx, shapes);
  } else {
    r.state = SignatureState::Altered;
    if (r.detail.empty()) {
      r.detail = "the signature value does not match";
      r.changed = ChangedPart::SignatureValue;
    }
  }

  r.signerSubject = Subject(signer);
  r.signerSerial = Serial(signer);
  const std::optional<time_t> at = r.signingTime.empty() ? std::nullopt : ParseXsdDateTime(r.signingTime);
  if (at) {
    time_t t = *at;
    r.validAtSigningTime = X509_cmp_time(X509_get0_notBefore(signer), &t) < 0 &&
                           X509_cmp_time(X509_get0_notAfter(signer), &t) > 0;
  }
  if (!caFile.empty()) CheckTrust(r, signer, certs, caFile, at);
  // Whatever the roots say: a certificate that is not one for signing documents signs nothing.
  if (const std::string why = NotForSigning(signer); !why.empty()) {
    r.trust = Trust::NotTrusted;
    r.trustDetail = "the signer's certificate is not one for signing documents: " + why;
  }
  return r;
}

Verdict VerdictOf(const SignatureCheck& check) {
  switch (check.state) {
    case SignatureState::Altered:
      return Verdict::Altered;
    case SignatureState::Unsigned:
      return Verdict::Unsigned;
    case SignatureState::Unreadable:
      return Verdict::Unreadable;
    case SignatureState::Intact:
      break;
  }
  return UntrustedReason(check).empty() ? Verdict::Intact : Verdict::Untrusted;
}

std::string UntrustedReason(const SignatureCheck& check) {
  if (check.state != SignatureState::Intact) return "";
  if (check.validAtSigningTime == false) return "the signer's certificate was not valid at the signing time";
  if (check.trust == Trust::NotTrusted)
    return "the signer is not trusted" + (check.trustDetail.empty() ? "" : " (" + check.trustDetail + ")");
  if (check.trust == Trust::Trusted && check.signingTime.empty())
    return "no signing time is signed, so the certificate's validity then is unknown";
  return "";
}

}  // namespace invoice
