// The type registry: which native types map to which XML Schema types, for writing parameters and
// for finding a native class from an XML type name.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace soap {

struct XmlTypeName {
  std::string ns;
  std::string name;
  friend bool operator==(const XmlTypeName&, const XmlTypeName&) = default;
};

class TRemotableTypeRegistry {
 public:
  TRemotableTypeRegistry();

  // Records the XML type (ns, name) for a native type. The first XML name registered for a type is the
  // one used when writing it; later names only map back to it. Returns false, changing nothing, when
  // that XML type is registered already.
  bool RegisterXSClass(const std::string& nativeName, const std::string& ns, const std::string& xmlName,
                       const std::string& externalName = {});

  std::optional<XmlTypeName> TypeInfoToXSD(const std::string& nativeName) const;
  std::optional<std::string> XSDToTypeName(const std::string& ns, const std::string& xmlName) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, XmlTypeName> byNative_;
  std::map<std::pair<std::string, std::string>, std::string> byXml_;
};

TRemotableTypeRegistry& RemTypeRegistry();

}  // namespace soap
