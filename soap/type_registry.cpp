/*
 * Holds two maps under one mutex: native name to the XML type used for writing, and XML type back
 * to native name for reading. Registration fills both, and lookups return copies, or nothing for
 * an unknown name. RemTypeRegistry gives the process its one instance, which registers its
 * built-in types as it is constructed.
 */
#include "soap/type_registry.h"

#include "soap/wire.h"

namespace soap {

TRemotableTypeRegistry::TRemotableTypeRegistry() {
  // The simple types that need no class of their own.
  const std::pair<const char*, const char*> builtins[] = {
      {"UnicodeString", "string"}, {"string", "string"}, {"Integer", "int"},  {"Int64", "long"},
      {"Boolean", "boolean"},      {"Double", "double"}, {"Single", "float"}, {"Byte", "unsignedByte"},
  };
  for (const auto& [native, xml] : builtins) RegisterXSClass(native, wire::kXmlSchemaNs, xml);
}

bool TRemotableTypeRegistry::RegisterXSClass(const std::string& nativeName, const std::string& ns,
                                             const std::string& xmlName, const std::string&) {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(ns, xmlName);
  // This check comes before either map changes, so a refused call leaves them in step.
  if (byXml_.count(key) != 0) return false;
  byXml_.emplace(key, nativeName);
  // try_emplace keeps an existing entry. If T is registered as a and then as b, both names lead
  // back to T, while T is still written as a.
  byNative_.try_emplace(nativeName, XmlTypeName{ns, xmlName});
  return true;
}

std::optional<XmlTypeName> TRemotableTypeRegistry::TypeInfoToXSD(const std::string& nativeName) const {
  std::lock_guard lock(mutex_);
  auto it = byNative_.find(nativeName);
  if (it == byNative_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> TRemotableTypeRegistry::XSDToTypeName(const std::string& ns,
                                                                 const std::string& xmlName) const {
  std::lock_guard lock(mutex_);
  auto it = byXml_.find(std::make_pair(ns, xmlName));
  if (it == byXml_.end()) return std::nullopt;
  return it->second;
}

TRemotableTypeRegistry& RemTypeRegistry() {
  static TRemotableTypeRegistry registry;
  return registry;
}

}  // namespace soap
