// The XML layer: a small RAII wrapper over libxml2 that builds, parses and serializes documents.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::xml {

namespace messages {
inline constexpr const char* kDOMParseError = "%s%s%s: %d%s%s";
inline constexpr const char* kDocumentIsEmpty = "Document is empty";
inline constexpr const char* kNotWellFormed = "Document is not well-formed";
inline constexpr const char* kDocumentTypeNotAllowed =
    "A SOAP message must not contain a document type declaration";
inline constexpr const char* kEntityAmplification = "Maximum entity amplification factor exceeded";
inline constexpr const char* kOutOfMemoryParsing = "Out of memory while parsing XML";
inline constexpr const char* kUnsupportedEncoding = "Unsupported document encoding: %s";
inline constexpr const char* kOutOfMemory = "Out of memory";
}  // namespace messages

// The namespace of namespace declarations ("xmlns:p" and "xmlns" attributes).
inline constexpr const char* kXmlnsNs = "http://www.w3.org/2000/xmlns/";

// Bytes that are not a well-formed XML document: why, on which line, and that line's text.
class ParseError : public Error {
 public:
  ParseError(const std::string& reason, int line, const std::string& srcText);
  const std::string& Reason() const { return reason_; }
  int Line() const { return line_; }
  const std::string& SrcText() const { return srcText_; }

 private:
  std::string reason_;
  int line_;
  std::string srcText_;
};

// Bytes entity references may add to a document however small it is.
inline constexpr std::size_t kMaxEntityExpansion = 16u << 20;

enum class NodeType { Element, Text, CData, Comment, ProcessingInstruction, EntityRef, Other };

// Whether text nodes that hold only whitespace stay in a parsed document. A SOAP message drops them;
// a signed document keeps them, since its digests cover every byte of its text.
enum class Whitespace { Drop, Keep };

// A node inside a Document; valid while the document lives.
class Node {
 public:
  Node() = default;
  explicit Node(xmlNode* n) : n_(n) {}
  explicit operator bool() const { return n_ != nullptr; }
  friend bool operator==(Node a, Node b) { return a.n_ == b.n_; }
  xmlNode* Raw() const { return n_; }

  NodeType Type() const;
  bool IsElement() const { return n_ && n_->type == XML_ELEMENT_NODE; }
  std::string LocalName() const;
  std::string NamespaceURI() const;  // empty when none
  std::string Text() const;          // content of a text, CDATA, comment or PI node

  Node FirstChild() const;
  Node NextSibling() const;
  Node FirstElementChild() const;
  bool HasChildren() const { return n_ && n_->children; }

  // An attribute without a namespace, or in the given one.
  std::optional<std::string> Attribute(const char* name) const;
  std::optional<std::string> AttributeNS(const char* nsURI, const char* localName) const;

  // The node as XML markup, UTF-8.
  std::string Markup() const;

  // Building. A qualified name "p:local" binds to the in-scope declaration of p when it names the same
  // namespace, else the element declares it; with no namespace the element has none.
  Node AppendElement(const std::string& qualifiedName, const std::optional<std::string>& nsURI);
  // Namespace declarations go in kXmlnsNs as "xmlns:prefix" or "xmlns".
  void SetAttributeNS(const std::optional<std::string>& nsURI, const std::string& qualifiedName,
                      const std::string& value);
  void AppendText(const std::string& text);

 private:
  xmlNode* n_ = nullptr;
};

class Document {
 public:
  // A new, empty document with the declaration version "1.0".
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // Parses without loading anything external and with entity expansion bounded (to ten times the
  // input or kMaxEntityExpansion, whichever is larger), dropping text nodes that hold only whitespace;
  // a namespace prefix that is not declared makes the document not well-formed. Throws ParseError.
  // With refuseDocumentType, a document type declaration fails the parse (kDocumentTypeNotAllowed)
  // before anything it declares is read: a SOAP message carries none.
  static Document Parse(std::string_view bytes, bool refuseDocumentType = false,
                        Whitespace whitespace = Whitespace::Drop);

  Node Root() const;
  Node AsNode() const;  // the document node itself
  // For the layers that hand a whole document to another libxml2-based library (libxslt, xmlsec).
  xmlDoc* Raw() const { return doc_.get(); }
  // Hands the tree to a library that frees it itself (libxslt keeps a stylesheet's tree).
  xmlDoc* Release() { return doc_.release(); }
  Node CreateRoot(const std::string& qualifiedName, const std::optional<std::string>& nsURI);

  // The encoding named in the declaration; empty names none (the text is UTF-8 then).
  void SetEncoding(const std::string& encoding) { encoding_ = encoding; }

  // Declaration first, then the document's nodes, as bytes in the declared encoding (UTF-8 by default).
  std::string Serialize() const;

 private:
  explicit Document(xmlDoc* doc);
  struct Free {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  std::unique_ptr<xmlDoc, Free> doc_;
  std::string encoding_;
};

// The reference resolved against the base location, as RFC 3986 and xml:base resolve it: host- and
// scheme-relative references keep the base's scheme, dot segments are removed. A reference that
// cannot be resolved comes back unchanged.
std::string ResolveReference(const std::string& base, const std::string& reference);

// The first child element of parent (which may be null) with this namespace and local name; null
// when there is none.
Node FindChild(Node parent, const char* nsURI, const char* localName);
// The text of a node's text and CDATA children joined, trimmed of surrounding whitespace.
std::string TrimmedText(Node node);

// Appends text as character data that parses back to exactly the same text, carriage returns
// included: "&", "<", ">" and CR escaped as the serializer escapes them, and with quotes also "\"",
// for attribute values.
void AppendEscaped(std::string& out, std::string_view text, bool quotes = false);

// Whether text is well-formed UTF-8 holding only characters XML 1.0 can carry; on failure
// badCodePoint is the first offending character (or -1 for broken UTF-8).
bool IsXmlText(std::string_view text, long* badCodePoint = nullptr);

}  // namespace base::xml
