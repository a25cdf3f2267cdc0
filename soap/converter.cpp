/*
 * Builds the request document of a document-style SOAP call from an operation's description and
 * its arguments. BuildRequest checks the style and the argument count, picks the namespace, and
 * lets WriteDirectly try the common case first; if that returns nothing, it builds the tree of
 * envelope, header, body, wrapper and parameters and serializes it. Both paths have to give the
 * same bytes for the same call, so a change of layout in one belongs in the other as well.
 * WriteDirectly answers unsuitable input with nullopt and leaves the error message to the tree
 * path.
 */
#include "soap/converter.h"

#include <cstdio>
#include <optional>

#include "base/xml.h"
#include "soap/errors.h"
#include "soap/messages.h"
#include "soap/type_registry.h"
#include "soap/wire.h"

namespace soap {
namespace {

// Throws unless text may stand in an XML document. A negative bad selects the UTF-8 message;
// otherwise it is the offending character, shown in at least four hex digits, so 11 appears as
// 000B.
void CheckText(const std::string& paramName, const std::string& text) {
  long bad = 0;
  if (base::xml::IsXmlText(text, &bad)) return;
  if (bad < 0) throw Exception(Format(messages::kInvalidUtf8, {paramName}));
  char hex[24];
  std::snprintf(hex, sizeof hex, "%04lX", bad);
  throw Exception(Format(messages::kInvalidXmlCharacter, {paramName, hex}));
}

XmlTypeName RegisteredType(const TypeInfo& type) {
  auto xsd = RemTypeRegistry().TypeInfoToXSD(type.name);
  if (!xsd) throw Exception(Format(messages::kTypeNotRegistered, {type.name}));
  return *xsd;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name.find_first_of(":&<>\"' \t\r\n") == std::string::npos;
}

// The request of the usual call (UTF-8, no header entries, a wrapper element, every parameter a
// value in the wrapper's namespace) written straight into one buffer, byte for byte as the document
// tree would serialize it. Anything else, including every call that fails, takes the tree.
std::optional<std::string> WriteDirectly(const InterfaceEntry& intf, const MethodInfo& method,
                                         const std::vector<Argument>& args, const std::string& ns) {
  // The namespace is appended below as it stands, so one that would need escaping inside the
  // attribute is left to the tree.
  if (method.params.empty() || ns.find_first_of("&<>\"'\r\n\t") != std::string::npos) return std::nullopt;
  const std::string opName = InvRegistry().GetMethExternalName(intf.info.guid, method.name);
  if (!PlainName(opName)) return std::nullopt;
  std::string out;
  out.reserve(512);
  // This declaration names no encoding, which fits only because BuildRequest comes here with an
  // empty Encoding.
  out += "<?xml version=\"1.0\"?>\n<";
  out += wire::kSoapEnvPrefix;
  out += ":Envelope xmlns:";
  out += wire::kSoapEnvPrefix;
  out += "=\"";
  out += wire::kSoapEnvelopeNs;
  out += "\" xmlns:xsd=\"";
  out += wire::kXmlSchemaNs;
  out += "\" xmlns:xsi=\"";
  out += wire::kXmlSchemaInstanceNs;
  out += "\"><";
  out += wire::kSoapEnvPrefix;
  out += ":Body><" + opName + " xmlns=\"" + ns + "\">";
  for (std::size_t i = 0; i < method.params.size(); ++i) {
    const ParamInfo& param = method.params[i];
    // An output-only parameter writes nothing but still takes up a slot in args, so i has to count
    // it.
    if (param.IsOutputOnly()) continue;
    const std::string name = InvRegistry().GetParamExternalName(intf.info.guid, method.name, param.name);
    // Giving up halfway costs nothing: out is local, and the tree path starts again from the
    // arguments.
    if (!PlainName(name)) return std::nullopt;
    std::string text;
    switch (param.type.kind) {
      case TypeKind::UString:
      case TypeKind::Integer:
      case TypeKind::Float:
      case TypeKind::Enumeration: {
        const auto* value = std::get_if<std::string>(&args[i]);
        // The tree path raises an error for either case, a value that is not text or a type that
        // is not registered.
        if (!value || !RemTypeRegistry().TypeInfoToXSD(param.type.name)) return std::nullopt;
        text = *value;
        break;
      }
      case TypeKind::Class: {
        const auto* object = std::get_if<const TRemotableXS*>(&args[i]);
        const auto xsd = RemTypeRegistry().TypeInfoToXSD(param.type.name);
        // A null object needs xsi:nil and a type outside the XML Schema namespace needs its own
        // namespace; this path writes neither.
        if (!object || !*object || !xsd || xsd->ns != wire::kXmlSchemaNs) return std::nullopt;
        text = (*object)->NativeToXS();
        break;
      }
      default:
        return std::nullopt;
    }
    // Text that XML does not allow goes to the tree, where CheckText raises the error with the
    // parameter's name.
    if (!base::xml::IsXmlText(text)) return std::nullopt;
    out += "<" + name + ">";
    base::xml::AppendEscaped(out, text);
    out += "</" + name + ">";
  }
  out += "</" + opName + "></";
  out += wire::kSoapEnvPrefix;
  out += ":Body></";
  out += wire::kSoapEnvPrefix;
  out += ":Envelope>\n";
  return out;
}

}  // namespace

TOPToSoapDomConvert::TOPToSoapDomConvert() = default;
TOPToSoapDomConvert::~TOPToSoapDomConvert() = default;

std::string TOPToSoapDomConvert::BuildRequest(const InterfaceEntry& intf, const MethodInfo& method,
                                              const std::vector<Argument>& args,
                                              const std::vector<SOAPHeader>& headers,
                                              const std::string& wrapperNamespace) const {
  // The default options do not include soDocument, so a converter refuses to build requests until
  // it is added.
  if (!Options.Contains(SOAPConvertOption::soDocument))
    throw Exception(Format(messages::kNotDocumentStyle, {method.name}));
  // The loops over the parameters index args without a check of their own and rely on this one.
  if (args.size() != method.params.size())
    throw Exception(Format(messages::kArgumentCount,
                           {method.name, std::to_string(method.params.size()), std::to_string(args.size())}));

  const std::string ns = wrapperNamespace.empty() ? intf.ns : wrapperNamespace;
  // Each condition rules out something WriteDirectly cannot express: a named encoding, header
  // entries, or parameters without a wrapper.
  if (Encoding.empty() && headers.empty() && !Options.Contains(SOAPConvertOption::soLiteralParams))
    if (auto request = WriteDirectly(intf, method, args, ns)) return std::move(*request);

  base::xml::Document doc;
  doc.SetEncoding(Encoding);

  base::xml::Node envelope = doc.CreateRoot(std::string(wire::kSoapEnvPrefix) + ":Envelope", std::nullopt);
  envelope.SetAttributeNS(wire::kXmlnsNs, std::string("xmlns:") + wire::kSoapEnvPrefix,
                          wire::kSoapEnvelopeNs);
  envelope.SetAttributeNS(wire::kXmlnsNs, "xmlns:xsd", wire::kXmlSchemaNs);
  envelope.SetAttributeNS(wire::kXmlnsNs, "xmlns:xsi", wire::kXmlSchemaInstanceNs);

  if (!headers.empty()) {
    base::xml::Node header =
        envelope.AppendElement(std::string(wire::kSoapEnvPrefix) + ":Header", wire::kSoapEnvelopeNs);
    for (const auto& h : headers) {
      CheckText(h.name, h.text);
      base::xml::Node entry = header.AppendElement(h.name, h.ns);
      // Written only when set; in SOAP 1.1 a missing mustUnderstand means the same as "0".
      if (h.mustUnderstand)
        entry.SetAttributeNS(wire::kSoapEnvelopeNs, std::string(wire::kSoapEnvPrefix) + ":mustUnderstand",
                             "1");
      entry.AppendText(h.text);
    }
  }

  base::xml::Node body =
      envelope.AppendElement(std::string(wire::kSoapEnvPrefix) + ":Body", wire::kSoapEnvelopeNs);
  const std::string opName = InvRegistry().GetMethExternalName(intf.info.guid, method.name);
  const bool literalParams = Options.Contains(SOAPConvertOption::soLiteralParams);
  // With literal parameters the elements go straight under the body; otherwise parent becomes the
  // wrapper element.
  base::xml::Node parent = body;
  if (!literalParams) {
    parent = body.AppendElement(opName, ns);
    // The wrapper's name has no prefix, so its namespace is declared as the default one.
    parent.SetAttributeNS(wire::kXmlnsNs, "xmlns", ns);
  }

  for (std::size_t i = 0; i < method.params.size(); ++i) {
    const ParamInfo& param = method.params[i];
    if (param.IsOutputOnly()) continue;
    std::string name = InvRegistry().GetParamExternalName(intf.info.guid, method.name, param.name);
    switch (param.type.kind) {
      case TypeKind::UString:
      case TypeKind::Integer:
      case TypeKind::Float:
      case TypeKind::Enumeration: {
        const XmlTypeName xsd = RegisteredType(param.type);
        // Without a wrapper the element is named after its XML Schema type instead of the
        // parameter.
        if (literalParams) name = xsd.name;
        const auto* value = std::get_if<std::string>(&args[i]);
        if (!value) throw Exception(Format(messages::kArgumentNotText, {param.name, method.name}));
        CheckText(param.name, *value);
        parent.AppendElement(name, ns).AppendText(*value);
        break;
      }
      case TypeKind::Class: {
        const XmlTypeName xsd = RegisteredType(param.type);
        if (literalParams) name = xsd.name;
        const auto* object = std::get_if<const TRemotableXS*>(&args[i]);
        if (!object) throw Exception(Format(messages::kArgumentNotObject, {param.name, method.name}));
        // A null object is sent as an element marked nil rather than left out; the xsi prefix was
        // declared on the root.
        if (*object == nullptr) {
          base::xml::Node nil = parent.AppendElement(name, std::nullopt);
          nil.SetAttributeNS(wire::kXmlSchemaInstanceNs, "xsi:nil", "true");
          break;
        }
        const std::string text = (*object)->NativeToXS();
        CheckText(param.name, text);
        // A type of the XML Schema namespace is written in the wrapper's namespace; any other type's
        // element goes in its own.
        const std::string elementNs = xsd.ns == wire::kXmlSchemaNs ? ns : xsd.ns;
        parent.AppendElement(name, elementNs).AppendText(text);
        break;
      }
      // The kinds are listed instead of using a default, so that a compiler can warn when a new
      // kind is not handled.
      case TypeKind::Set:
      case TypeKind::Method:
      case TypeKind::Array:
      case TypeKind::DynArray:
      case TypeKind::Record:
      case TypeKind::Interface:
        throw Exception(Format(messages::kTypeKindNotSupported, {TypeKindName(param.type.kind)}));
    }
  }
  return doc.Serialize();
}

}  // namespace soap
