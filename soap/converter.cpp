#include "soap/converter.h"

#include <cstdio>

#include "soap/errors.h"
#include "soap/messages.h"
#include "soap/type_registry.h"
#include "soap/xml.h"

namespace soap {
namespace {

using xml::kXmlnsNamespace;

void CheckText(const std::string& paramName, const std::string& text) {
  long bad = 0;
  if (xml::IsXmlText(text, &bad)) return;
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

}  // namespace

TOPToSoapDomConvert::TOPToSoapDomConvert() = default;
TOPToSoapDomConvert::~TOPToSoapDomConvert() = default;

void TOPToSoapDomConvert::ResetRequestState() {
  nextMultiRefId_ = 1;
  attachments_.clear();
}

std::string TOPToSoapDomConvert::BuildRequest(const InterfaceEntry& intf, const MethodInfo& method,
                                              const std::vector<Argument>& args,
                                              const std::vector<SOAPHeader>& headers,
                                              const std::string& wrapperNamespace) {
  if (!Options.Contains(SOAPConvertOption::soDocument))
    throw Exception("Operation " + method.name + ": only document-style messages are supported");
  if (args.size() != method.params.size())
    throw Exception("Operation " + method.name + " takes " + std::to_string(method.params.size()) +
                    " arguments, " + std::to_string(args.size()) + " given");

  xml::Document doc;
  doc.SetEncoding(Encoding);
  ResetRequestState();
  // The bookkeeping of objects being written goes also when writing a parameter fails.
  struct ClearBookkeeping {
    TOPToSoapDomConvert* c;
    ~ClearBookkeeping() {
      c->objectsBeingWritten_.clear();
      c->nextMultiRefId_ = 1;
    }
  } clearBookkeeping{this};

  xml::Node envelope = doc.CreateRoot(std::string(kSoapEnvPrefix) + ":Envelope", std::nullopt);
  envelope.SetAttributeNS(kXmlnsNamespace, std::string("xmlns:") + kSoapEnvPrefix, kSoapEnvelopeNamespace);
  envelope.SetAttributeNS(kXmlnsNamespace, "xmlns:xsd", kXMLSchemaNamespace);
  envelope.SetAttributeNS(kXmlnsNamespace, "xmlns:xsi", kXMLSchemaInstanceNamespace);

  if (!headers.empty()) {
    xml::Node header =
        envelope.AppendElement(std::string(kSoapEnvPrefix) + ":Header", kSoapEnvelopeNamespace);
    for (const auto& h : headers) {
      CheckText(h.name, h.text);
      xml::Node entry = header.AppendElement(h.name, h.ns);
      if (h.mustUnderstand)
        entry.SetAttributeNS(kSoapEnvelopeNamespace, std::string(kSoapEnvPrefix) + ":mustUnderstand", "1");
      entry.AppendText(h.text);
    }
  }

  xml::Node body = envelope.AppendElement(std::string(kSoapEnvPrefix) + ":Body", kSoapEnvelopeNamespace);
  const std::string ns = wrapperNamespace.empty() ? intf.ns : wrapperNamespace;
  const std::string opName = InvRegistry().GetMethExternalName(intf.info.guid, method.name);
  const bool literalParams = Options.Contains(SOAPConvertOption::soLiteralParams);
  xml::Node parent = body;
  if (!literalParams) {
    parent = body.AppendElement(opName, ns);
    parent.SetAttributeNS(kXmlnsNamespace, "xmlns", ns);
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
        if (literalParams) name = xsd.name;
        const auto* value = std::get_if<std::string>(&args[i]);
        if (!value) throw Exception("Argument " + param.name + " of " + method.name + " must be text");
        CheckText(param.name, *value);
        parent.AppendElement(name, ns).AppendText(*value);
        break;
      }
      case TypeKind::Class: {
        const XmlTypeName xsd = RegisteredType(param.type);
        if (literalParams) name = xsd.name;
        const auto* object = std::get_if<const TRemotableXS*>(&args[i]);
        if (!object) throw Exception("Argument " + param.name + " of " + method.name + " must be an object");
        if (*object == nullptr) {
          xml::Node nil = parent.AppendElement(name, std::nullopt);
          nil.SetAttributeNS(kXMLSchemaInstanceNamespace, "xsi:nil", "true");
          break;
        }
        objectsBeingWritten_.push_back(*object);
        const std::string text = (*object)->NativeToXS();
        CheckText(param.name, text);
        // A type of the XML Schema namespace is written in the wrapper's namespace; any other type's
        // element goes in its own.
        const std::string elementNs = xsd.ns == kXMLSchemaNamespace ? ns : xsd.ns;
        parent.AppendElement(name, elementNs).AppendText(text);
        break;
      }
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
