#include "base/xml.h"
#include "base/text.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/c_handle.h"
#include "base/format.h"

namespace base::xml {

ParseError::ParseError(const std::string& reason, int line, const std::string& srcText)
    : Error(Format(messages::kDOMParseError, {reason, "\r\n", "Line", std::to_string(line), "\r\n", srcText}),
            ErrorKind::Malformed),
      reason_(reason),
      line_(line),
      srcText_(srcText) {}

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

using BufferFree = base::CFree<xmlBufferFree>;
using CtxtFree = base::CFree<xmlFreeParserCtxt>;
using SaveClose = base::CFree<xmlSaveClose>;
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFree>;

// Responses come from the network: nothing they name outside themselves is ever loaded.
xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
  });
}

std::pair<std::string, std::string> SplitQName(const std::string& qname) {
  const auto colon = qname.find(':');
  if (colon == std::string::npos) return {std::string(), qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// Binds an element to the namespace (prefix, uri): reuses the in-scope declaration when it names the
// same URI, else declares it on the element.
void BindNamespace(xmlDoc* doc, xmlNode* el, const std::string& prefix, const std::string& uri) {
  const xmlChar* p = prefix.empty() ? nullptr : X(prefix.c_str());
  xmlNs* found = xmlSearchNs(doc, el, p);
  if (found && S(found->href) == uri) {
    xmlSetNs(el, found);
    return;
  }
  xmlSetNs(el, xmlNewNs(el, X(uri.c_str()), p));
}

xmlNode* NewElement(xmlDoc* doc, xmlNode* parent, const std::string& qname,
                    const std::optional<std::string>& nsURI) {
  const auto [prefix, local] = SplitQName(qname);
  xmlNode* el = xmlNewDocNode(doc, nullptr, X(nsURI ? local.c_str() : qname.c_str()), nullptr);
  if (parent)
    xmlAddChild(parent, el);
  else
    xmlDocSetRootElement(doc, el);
  if (nsURI) BindNamespace(doc, el, prefix, *nsURI);
  return el;
}

std::string SaveNode(xmlNode* node) {
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  if (!buf) throw Error(messages::kOutOfMemory);
  {
    std::unique_ptr<xmlSaveCtxt, SaveClose> ctx(
        xmlSaveToBuffer(buf.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML));
    if (!ctx) throw Error(messages::kOutOfMemory);
    xmlSaveTree(ctx.get(), node);
  }  // closing the context flushes it into the buffer
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
}

// Text accumulation without libxml2's 10 MB cap on a text node: invoices carry their attachments as
// base64 text. Each text node grows geometrically, so a long run of character data costs linear time.
// Entity expansion keeps libxml2's own bounds.
struct TextAccumulator {
  xmlNode* node = nullptr;
  xmlChar* content = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
};

// What one parse keeps: the text being accumulated and the first error, which names the real fault
// (libxml2 goes on scanning after it and its last error is often only "premature end of data").
struct ParseState {
  TextAccumulator text;
  bool failed = false;
  std::string reason;
  int line = 0;
};

void OnStructuredError(void* userData, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* state = static_cast<ParseState*>(ctxt->_private);
  if (state->failed || error == nullptr || error->level < XML_ERR_ERROR) return;
  state->failed = true;
  state->reason = error->message ? error->message : "";
  state->line = error->line;
}

// Called at "<!DOCTYPE name ...", before its internal subset is read.
void OnDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* state = static_cast<ParseState*>(ctxt->_private);
  if (!state->failed) {
    state->failed = true;
    state->reason = messages::kDocumentTypeNotAllowed;
    state->line = xmlSAX2GetLineNumber(ctx);
  }
  xmlStopParser(ctxt);
}

// The bytes a parser reads through its input callback.
struct MemoryReader {
  const char* at;
  const char* end;
};

int ReadFromMemory(void* context, char* buffer, int length) {
  auto* reader = static_cast<MemoryReader*>(context);
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                       static_cast<std::size_t>(reader->end - reader->at));
  std::memcpy(buffer, reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* acc = &static_cast<ParseState*>(ctxt->_private)->text;
  xmlNode* parent = ctxt->node;
  if (parent == nullptr || len < 0) return;
  xmlNode* last = parent->last;
  // A node this accumulator made holds malloc'd text (xmlNewDocTextLen never interns it in the
  // dictionary), so it can be grown in place.
  const bool ours = last && last == acc->node && last->type == XML_TEXT_NODE && last->name == xmlStringText;
  if (!ours) {
    xmlNode* text = xmlNewDocTextLen(ctxt->myDoc, ch, len);
    if (text == nullptr) {
      xmlStopParser(ctxt);
      return;
    }
    xmlAddChild(parent, text);  // may merge into a text node an entity copy left there
    acc->node = parent->last;
    acc->content = acc->node->content;
    acc->length = static_cast<std::size_t>(xmlStrlen(acc->content));
    acc->capacity = acc->length + 1;
    return;
  }
  // Should the tree code ever merge text into this node behind our back (xmlAddChild does for
  // adjacent text nodes), it reallocates it to its exact size, in place or elsewhere: then our
  // length and capacity are stale and are read again.
  if (last->content != acc->content || acc->content[acc->length] != 0) {
    acc->content = last->content;
    acc->length = static_cast<std::size_t>(xmlStrlen(acc->content));
    acc->capacity = acc->length + 1;
  }
  const std::size_t needed = acc->length + static_cast<std::size_t>(len) + 1;
  if (needed > acc->capacity) {
    const std::size_t grown = std::max(needed, acc->capacity * 2);
    auto* bigger = static_cast<xmlChar*>(xmlRealloc(last->content, grown));
    if (bigger == nullptr) {
      xmlStopParser(ctxt);
      return;
    }
    last->content = bigger;
    acc->content = bigger;
    acc->capacity = grown;
  }
  std::memcpy(acc->content + acc->length, ch, static_cast<std::size_t>(len));
  acc->length += static_cast<std::size_t>(len);
  acc->content[acc->length] = 0;
}

// Links node into ref's place in the tree, just before ref, without the text merging the tree
// functions do: merging a growing text node over and over costs quadratic time.
void LinkBefore(xmlNode* ref, xmlNode* node) {
  node->parent = ref->parent;
  node->prev = ref->prev;
  node->next = ref;
  if (ref->prev)
    ref->prev->next = node;
  else if (ref->parent)
    ref->parent->children = node;
  ref->prev = node;
}

void Unlink(xmlNode* node) {
  if (node->prev)
    node->prev->next = node->next;
  else if (node->parent)
    node->parent->children = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else if (node->parent)
    node->parent->last = node->prev;
  node->prev = node->next = node->parent = nullptr;
}

// Replaces every entity reference by copies of its replacement nodes and joins each run of adjacent
// text nodes into one, in time linear in the expanded size. The parser leaves references in place
// (substituting them itself merges text nodes once per reference, quadratic in a long text); it
// has already checked each entity and bounded how far the references may expand.
//
// Each copy counts the bytes its replacement text adds; false, with the tree left partly expanded,
// once they pass the allowance (the amplification libxml2's own substitution would refuse).
bool ExpandEntityReferences(xmlDoc* doc, xmlNode* root, std::size_t allowance) {
  std::size_t added = 0;
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    for (xmlNode* c = n->children; c != nullptr;) {
      if (c->type != XML_ENTITY_REF_NODE) {
        c = c->next;
        continue;
      }
      // The copies may hold references of their own: go on from the first of them.
      xmlNode* resume = c->next;
      bool first = true;
      if (xmlEntity* ent = xmlGetDocEntity(doc, c->name)) {
        added += ent->content ? static_cast<std::size_t>(xmlStrlen(ent->content)) : 0;
        if (added > allowance) return false;
        for (xmlNode* e = ent->children; e != nullptr; e = e->next) {
          xmlNode* copy = xmlDocCopyNode(e, doc, 1);
          if (copy == nullptr) continue;
          LinkBefore(c, copy);
          if (first) resume = copy, first = false;
        }
      }
      Unlink(c);
      xmlFreeNode(c);
      c = resume;
    }
    std::string run;
    for (xmlNode* c = n->children; c != nullptr;) {
      xmlNode* next = c->next;
      if (c->type == XML_TEXT_NODE && next != nullptr && next->type == XML_TEXT_NODE) {
        run.assign(reinterpret_cast<const char*>(c->content));
        xmlNode* last = next;
        while (last != nullptr && last->type == XML_TEXT_NODE) {
          run.append(reinterpret_cast<const char*>(last->content));
          xmlNode* after = last->next;
          Unlink(last);
          xmlFreeNode(last);
          last = after;
        }
        xmlNodeSetContentLen(c, reinterpret_cast<const xmlChar*>(run.data()), static_cast<int>(run.size()));
        next = last;
      } else if (c->type == XML_ELEMENT_NODE) {
        stack.push_back(c);
      }
      c = next;
    }
  }
  return true;
}

bool IsXmlSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void DropWhitespaceText(xmlNode* root) {
  std::vector<xmlNode*> stack{root};
  while (!stack.empty()) {
    xmlNode* n = stack.back();
    stack.pop_back();
    for (xmlNode* c = n->children; c != nullptr;) {
      xmlNode* next = c->next;
      if (c->type == XML_TEXT_NODE) {
        const xmlChar* p = c->content;
        while (p && *p && IsXmlSpace(*p)) ++p;
        if (p == nullptr || *p == 0) {
          xmlUnlinkNode(c);
          xmlFreeNode(c);
        }
      } else if (c->type == XML_ELEMENT_NODE) {
        stack.push_back(c);
      }
      c = next;
    }
  }
}

// Up to 40 characters of the given line (1-based) of the source, for parse error messages.
std::string SourceLine(std::string_view bytes, int line) {
  std::size_t start = 0;
  for (int i = 1; i < line && start != std::string_view::npos; ++i) {
    start = bytes.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos || start > bytes.size()) return {};
  std::string_view text = bytes.substr(start);
  text = text.substr(0, std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string out;
  long bad = 0;
  const bool utf8 = IsXmlText(text, &bad) || bad >= 0;  // control characters are still UTF-8
  if (utf8) {
    int chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < 40; ++chars) {
      std::size_t n = 1;
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0xF0)
        n = 4;
      else if (c >= 0xE0)
        n = 3;
      else if (c >= 0xC0)
        n = 2;
      out.append(text.substr(i, n));
      i += n;
    }
  } else {  // not UTF-8: an 8-bit page, shown byte by byte as Latin-1
    for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return out;
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// ---- Node -----------------------------------------------------------------------------------------

NodeType Node::Type() const {
  switch (n_->type) {
    case XML_ELEMENT_NODE:
      return NodeType::Element;
    case XML_TEXT_NODE:
      return NodeType::Text;
    case XML_CDATA_SECTION_NODE:
      return NodeType::CData;
    case XML_COMMENT_NODE:
      return NodeType::Comment;
    case XML_PI_NODE:
      return NodeType::ProcessingInstruction;
    case XML_ENTITY_REF_NODE:
      return NodeType::EntityRef;
    default:
      return NodeType::Other;
  }
}

std::string Node::LocalName() const {
  if (!n_ || n_->name == nullptr) return {};
  std::string name = S(n_->name);
  if (n_->type == XML_TEXT_NODE || n_->type == XML_CDATA_SECTION_NODE || n_->type == XML_COMMENT_NODE)
    return name;
  const auto colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string Node::NamespaceURI() const {
  return (n_ && n_->type == XML_ELEMENT_NODE && n_->ns) ? S(n_->ns->href) : std::string();
}

std::string Node::Text() const { return n_ ? S(n_->content) : std::string(); }

Node Node::FirstChild() const { return Node(n_ ? n_->children : nullptr); }
Node Node::NextSibling() const { return Node(n_ ? n_->next : nullptr); }

Node Node::FirstElementChild() const {
  for (xmlNode* c = n_ ? n_->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return Node(c);
  return Node();
}

std::optional<std::string> Node::Attribute(const char* name) const {
  if (!IsElement()) return std::nullopt;
  const XmlString v(xmlGetNoNsProp(n_, X(name)));
  if (!v) return std::nullopt;
  return S(v.get());
}

std::optional<std::string> Node::AttributeNS(const char* nsURI, const char* localName) const {
  if (!IsElement()) return std::nullopt;
  const XmlString v(xmlGetNsProp(n_, X(localName), X(nsURI)));
  if (!v) return std::nullopt;
  return S(v.get());
}

std::string Node::Markup() const { return n_ ? SaveNode(n_) : std::string(); }

Node Node::AppendElement(const std::string& qualifiedName, const std::optional<std::string>& nsURI) {
  return Node(NewElement(n_->doc, n_, qualifiedName, nsURI));
}

void Node::SetAttributeNS(const std::optional<std::string>& nsURI, const std::string& qualifiedName,
                          const std::string& value) {
  const auto [prefix, local] = SplitQName(qualifiedName);
  if (nsURI && *nsURI == kXmlnsNs) {
    const std::string declared = qualifiedName == "xmlns" ? std::string() : local;
    const xmlChar* p = declared.empty() ? nullptr : X(declared.c_str());
    xmlNs* ns = nullptr;
    for (xmlNs* d = n_->nsDef; d; d = d->next)
      if (S(d->prefix) == declared && S(d->href) == value) ns = d;
    if (!ns) ns = xmlNewNs(n_, X(value.c_str()), p);
    // An element named "p:local" before p was declared now binds to the declaration.
    if (ns && n_->ns == nullptr) {
      const auto [elPrefix, elLocal] = SplitQName(S(n_->name));
      if (!declared.empty() && elPrefix == declared) {
        xmlNodeSetName(n_, X(elLocal.c_str()));
        xmlSetNs(n_, ns);
      }
    }
    return;
  }
  if (nsURI) {
    const xmlChar* p = prefix.empty() ? nullptr : X(prefix.c_str());
    xmlNs* ns = xmlSearchNs(n_->doc, n_, p);
    if (!ns || S(ns->href) != *nsURI) ns = xmlNewNs(n_, X(nsURI->c_str()), p);
    xmlSetNsProp(n_, ns, X(local.c_str()), X(value.c_str()));
    return;
  }
  xmlSetProp(n_, X(qualifiedName.c_str()), X(value.c_str()));
}

void Node::AppendText(const std::string& text) {
  xmlNode* t = xmlNewDocTextLen(n_->doc, X(text.c_str()), static_cast<int>(text.size()));
  xmlAddChild(n_, t);
}

// ---- Document -------------------------------------------------------------------------------------

Document::Document() {
  InitLibrary();
  doc_.reset(xmlNewDoc(X("1.0")));
}
Document::Document(xmlDoc* doc) : doc_(doc) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Node Document::Root() const { return Node(xmlDocGetRootElement(doc_.get())); }
Node Document::AsNode() const { return Node(reinterpret_cast<xmlNode*>(doc_.get())); }

Node Document::CreateRoot(const std::string& qualifiedName, const std::optional<std::string>& nsURI) {
  return Node(NewElement(doc_.get(), nullptr, qualifiedName, nsURI));
}

std::string Document::Serialize() const {
  std::string out = "<?xml version=\"1.0\"";
  if (!encoding_.empty()) out += " encoding=\"" + encoding_ + "\"";
  out += "?>\n";
  std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
  if (!buf) throw Error(messages::kOutOfMemory);
  {
    std::unique_ptr<xmlSaveCtxt, SaveClose> ctx(xmlSaveToBuffer(
        buf.get(), encoding_.empty() ? "UTF-8" : encoding_.c_str(), XML_SAVE_NO_DECL | XML_SAVE_AS_XML));
    if (!ctx) throw Error(Format(messages::kUnsupportedEncoding, {encoding_}));
    xmlSaveDoc(ctx.get(), doc_.get());
  }  // closing the context flushes it into the buffer
  out.append(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
  return out;
}

Document Document::Parse(std::string_view bytes, bool refuseDocumentType, Whitespace whitespace) {
  InitLibrary();
  if (bytes.empty()) throw ParseError(messages::kDocumentIsEmpty, 1, "");
  // The parser reads the bytes where they are, a few kilobytes at a time: reading from memory would
  // first copy them whole, and a push parser runs a quarter more instructions on long texts.
  MemoryReader reader{bytes.data(), bytes.data() + std::min<std::size_t>(bytes.size(), INT32_MAX)};
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(
      xmlCreateIOParserCtxt(nullptr, nullptr, ReadFromMemory, nullptr, &reader, XML_CHAR_ENCODING_NONE));
  if (!ctxt) throw Error(messages::kOutOfMemoryParsing);
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->serror = OnStructuredError;
  ctxt->sax->characters = OnCharacters;
  if (refuseDocumentType) ctxt->sax->internalSubset = OnDocumentType;
  ctxt->sax->ignorableWhitespace = OnCharacters;
  // Entities are expanded after parsing (ExpandEntityReferences), not by the parser.
  const int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOXINCNODE;
  xmlCtxtUseOptions(ctxt.get(), flags);
  xmlParseDocument(ctxt.get());
  Document doc(ctxt->myDoc);  // owned here whatever the outcome
  xmlDoc* raw = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  if (raw == nullptr || state.failed || !ctxt->wellFormed || !ctxt->nsWellFormed ||
      bytes.size() > INT32_MAX) {
    const xmlError& err = ctxt->lastError;
    std::string reason = state.failed ? state.reason : (err.message ? err.message : "");
    reason = TrimEnd(reason);
    if (reason.empty()) reason = messages::kNotWellFormed;
    int line = state.failed ? state.line : err.line;
    if (line <= 0) line = 1;
    throw ParseError(reason, line, SourceLine(bytes, line));
  }
  const std::size_t allowance = std::max(bytes.size() * 10, kMaxEntityExpansion);
  if (!ExpandEntityReferences(raw, reinterpret_cast<xmlNode*>(raw), allowance))
    throw ParseError(messages::kEntityAmplification, 1, SourceLine(bytes, 1));
  if (whitespace == Whitespace::Drop) DropWhitespaceText(reinterpret_cast<xmlNode*>(raw));
  return doc;
}

Node FindChild(Node parent, const char* nsURI, const char* localName) {
  for (Node c = parent ? parent.FirstChild() : Node(); c; c = c.NextSibling())
    if (c.IsElement() && c.LocalName() == localName && c.NamespaceURI() == nsURI) return c;
  return Node();
}

std::string TrimmedText(Node node) {
  std::string out;
  for (Node c = node ? node.FirstChild() : Node(); c; c = c.NextSibling())
    if (c.Type() == NodeType::Text || c.Type() == NodeType::CData) out += c.Text();
  return std::string(text::TrimSpaces(out, " \t\r\n"));
}

std::string ResolveReference(const std::string& base, const std::string& reference) {
  InitLibrary();
  const XmlString resolved(xmlBuildURI(X(reference.c_str()), X(base.c_str())));
  return resolved ? S(resolved.get()) : reference;
}

void AppendEscaped(std::string& out, std::string_view text, bool quotes) {
  out.reserve(out.size() + text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
}

// ---- text checks ----------------------------------------------------------------------------------

bool IsXmlText(std::string_view text, long* badCodePoint) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, n] = text::DecodeUtf8(text, i);
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!allowed) {
      if (badCodePoint) *badCodePoint = cp;
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace base::xml
