// Reading a response: envelope, header entries, body, result and fault.
#include "base/text.h"
#include "base/xml.h"
#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/messages.h"
#include "soap/wire.h"

namespace soap {
namespace {

using base::text::EqualsIgnoringAsciiCase;
using base::xml::Node;
using base::xml::NodeType;

// The element whose "id", behind a "#", equals href: among the children of each level in turn,
// nearest level first.
Node FindReferenced(const std::string& href, std::initializer_list<Node> levels) {
  // Only references within the document are followed. An empty Node, which tests false, tells the
  // caller that nothing was found.
  if (href.empty() || href[0] != '#') return Node();
  const std::string id = href.substr(1);
  for (Node level : levels) {
    // Only direct children of a level are compared; an id deeper down is found only if its parent
    // is passed as a level.
    for (Node c = level.FirstChild(); c; c = c.NextSibling())
      if (c.IsElement() && c.Attribute("id") == id) return c;
  }
  return Node();
}

// One text node gives its text; no children give empty text; anything else gives the children's
// markup, concatenated.
std::string ValueOf(Node el) {
  // For example, an element holding just 5 gives "5", while one holding elements a and b gives the
  // markup of both in order. Unlike in SingleText, a lone CDATA section is returned as markup.
  Node first = el.FirstChild();
  if (!first) return {};
  if (!first.NextSibling() && first.Type() == NodeType::Text) return first.Text();
  std::string out;
  for (Node c = first; c; c = c.NextSibling()) out += c.Markup();
  return out;
}

// Stricter than ValueOf: an empty element gives empty text, but a child element or a second node
// throws. RaiseFault uses it, so a fault with such a field ends in EXMLDocError instead.
std::string SingleText(Node el) {
  Node first = el.FirstChild();
  if (!first) return {};
  if (!first.NextSibling() && (first.Type() == NodeType::Text || first.Type() == NodeType::CData))
    return first.Text();
  throw EXMLDocError(messages::kNotSingleTextNode);
}

void ReadHeaderEntry(Node entry, Node envelope, Node document,
                     const std::function<void(const std::string&, const std::string&)>& onUnhandled) {
  // An entry may merely point to the real one. From here on the name, markup and mustUnderstand
  // come from the target; a reference that finds nothing leaves the entry itself in use.
  if (auto href = entry.Attribute("href"); href && !href->empty())
    if (Node target = FindReferenced(*href, {envelope, document})) entry = target;
  // No header types or handlers are registered: every entry takes the default path.
  if (onUnhandled) onUnhandled(entry.NamespaceURI() + ":" + entry.LocalName(), entry.Markup());
  // The callback has already run, so the owner hears of a mandatory entry before the call fails
  // because of it.
  const auto mustUnderstand = entry.AttributeNS(wire::kSoapEnvelopeNs, "mustUnderstand");
  if (mustUnderstand && (*mustUnderstand == "1" || EqualsIgnoringAsciiCase(*mustUnderstand, "true")))
    throw ERemotableException(Format(messages::kMustUnderstand, {entry.LocalName()}), "MustUnderstand");
}

// Fields are matched by local name without regard to case, and a repeated one replaces the
// earlier. Missing fields become empty strings, so even an empty fault raises an error.
[[noreturn]] void RaiseFault(Node fault) {
  Node code, text, actor, detail;
  for (Node c = fault.FirstChild(); c; c = c.NextSibling()) {
    if (!c.IsElement()) continue;
    const std::string name = c.LocalName();
    if (EqualsIgnoringAsciiCase(name, "faultcode"))
      code = c;
    else if (EqualsIgnoringAsciiCase(name, "faultstring"))
      text = c;
    else if (EqualsIgnoringAsciiCase(name, "faultactor"))
      actor = c;
    else if (EqualsIgnoringAsciiCase(name, "detail"))
      detail = c;
  }
  const std::string message = text ? SingleText(text) : std::string();
  // No error types are registered, so the detail never names one: the generic fault it is.
  const std::string faultActor = actor ? SingleText(actor) : std::string();
  const std::string faultCode = code ? SingleText(code) : std::string();
  throw ERemotableException(message, faultCode, faultActor, detail ? detail.Markup() : std::string());
}

std::string ReadResult(Node response, Node body, Node envelope, Node document,
                       const std::vector<std::string>& returnNames) {
  Node result;
  int elementCount = 0;
  for (Node c = response.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement()) ++elementCount;
  // A single child element is the result whatever its name, so a service may call it anything.
  // With several, the first one whose name is in returnNames is taken.
  if (elementCount == 1) {
    result = response.FirstElementChild();
  } else {
    for (Node c = response.FirstChild(); c && !result; c = c.NextSibling()) {
      if (!c.IsElement()) continue;
      for (const auto& name : returnNames)
        if (EqualsIgnoringAsciiCase(c.LocalName(), name)) result = c;
    }
  }
  // A response element without child elements also ends here, so it is an error and not an empty
  // result.
  if (!result) throw ESOAPDomConvertError(Format(messages::kResultElementExpected, {response.Markup()}));
  // Elements named after the operation's parameters would fill their slots here; every parameter of
  // this system is an input, so they change nothing and are not read.
  if (auto href = result.Attribute("href"); href && !href->empty())
    if (Node target = FindReferenced(*href, {response, body, envelope, document})) result = target;
  return ValueOf(result);
}

}  // namespace

// The bytes belong to the caller; the null pointer tells Read that there is no body to free.
std::string TOPToSoapDomConvert::ProcessResponse(std::string_view bytes, const std::string& boundary,
                                                 const InterfaceEntry& intf) const {
  return Read(bytes, boundary, intf, nullptr);
}

// The same string goes in twice, as a view to parse and as a pointer to free. Nothing is moved on
// the way, so the view holds until Read releases the string.
std::string TOPToSoapDomConvert::ProcessResponse(std::string&& body, const std::string& boundary,
                                                 const InterfaceEntry& intf) const {
  return Read(body, boundary, intf, &body);
}

std::string TOPToSoapDomConvert::Read(std::string_view bytes, const std::string& boundary,
                                      const InterfaceEntry& intf, std::string* ownedBody) const {
  MultipartMessage parts;  // its attachments' files are removed when it goes, also on failure
  if (!boundary.empty()) {
    parts = SplitMultipart(bytes, boundary);
    // The view now points into parts.envelope, so that string has to stay unchanged until the
    // parse is done.
    bytes = parts.envelope;
  }

  const base::xml::Document doc = base::xml::Document::Parse(bytes);
  if (ownedBody) {  // everything below reads the document only
    // Swapping with an empty temporary gives the memory back at once, whereas clear() may keep the
    // capacity. After this, bytes must not be used.
    std::string().swap(*ownedBody);
    std::string().swap(parts.envelope);
  }
  const Node document = doc.AsNode();
  const Node envelope = doc.Root();
  if (!envelope) throw ESOAPDomConvertError(messages::kInvalidSoapResponseNoDocElement);
  // The local name and namespace decide; the prefix the service chose does not matter.
  if (envelope.LocalName() != "Envelope" || envelope.NamespaceURI() != wire::kSoapEnvelopeNs)
    throw ESOAPDomConvertError(
        Format(messages::kDocumentElementExpected,
               {wire::kSoapEnvelopeNs, "Envelope", envelope.NamespaceURI(), envelope.LocalName()}));
  if (!envelope.HasChildren()) throw ESOAPDomConvertError(messages::kInvalidSoapResponse);

  const auto returnNames = InvRegistry().GetReturnParamNames(intf.info.guid);
  std::string result;
  bool headerSeen = false;
  bool bodySeen = false;
  for (Node child = envelope.FirstChild(); child; child = child.NextSibling()) {
    if (!child.IsElement()) continue;
    const std::string name = child.LocalName();
    if (name == "Header") {
      if (headerSeen) throw ESOAPDomConvertError(messages::kInvalidSoapResponse);
      headerSeen = true;
      for (Node entry = child.FirstChild(); entry; entry = entry.NextSibling())
        if (entry.IsElement()) ReadHeaderEntry(entry, envelope, document, OnUnhandledHeader);
    } else if (name == "Body") {
      if (bodySeen) throw ESOAPDomConvertError(messages::kInvalidSoapResponse);
      bodySeen = true;
      Node response = child.FirstElementChild();
      // Without a wrapper the body itself plays the part of the response element, so its children
      // are the candidates for the result, unless it starts with a Fault.
      if (Options.Contains(SOAPConvertOption::soLiteralParams)) {
        Node first = child.FirstChild();
        response = (first && first.IsElement() && first.LocalName() == "Fault") ? first : child;
      }
      // An empty body is accepted and leaves the result text empty.
      if (!response) continue;
      // This has to come before ReadResult, which would otherwise search the fault's children for
      // a result.
      if (response.LocalName() == "Fault") RaiseFault(response);
      result = ReadResult(response, child, envelope, document, returnNames);
    }
  }
  return result;
}

}  // namespace soap
