/*
 * Keeps one entry per interface GUID for the whole process and answers lookups on it.
 * RegisterInterface has to run first: the calls that add a SOAP action or invoke options change an
 * existing entry and do nothing for an unknown GUID. Methods that touch the entries hold the one
 * mutex while they do so and hand back copies, so a caller never keeps a reference into the map.
 * CompleteSOAPAction stands apart from the registry and turns an action template into the action
 * of one operation.
 */
#include "soap/inv_registry.h"

namespace soap {

bool TInvokableClassRegistry::RegisterInterface(const InterfaceInfo& info, const std::string& ns,
                                                const std::string& wsdlEncoding,
                                                const std::string& documentation,
                                                const std::string& externalName) {
  std::lock_guard lock(mutex_);
  if (entries_.count(info.guid) != 0) return false;
  InterfaceEntry entry;
  entry.info = info;
  entry.ns = ns;
  entry.wsdlEncoding = wsdlEncoding;
  entry.documentation = documentation;
  entry.externalName = externalName;
  entries_.emplace(info.guid, std::move(entry));
  return true;
}

void TInvokableClassRegistry::RegisterDefaultSOAPAction(const Guid& guid, const std::string& action) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(guid); it != entries_.end()) {
    it->second.soapAction = action;
    // Set even when the action is empty, so the flag tells a registered empty action from none at
    // all; GetDefaultSOAPAction returns an empty string for both.
    it->second.invokeOptions.Include(InvokeOption::ioHasDefaultSOAPAction);
  }
}

void TInvokableClassRegistry::RegisterInvokeOptions(const Guid& guid, InvokeOptions options) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(guid); it != entries_.end()) {
    // Copies these five options and ignores the three ioHas... ones, which describe what the entry
    // holds. Options add up over repeated calls; leaving one out does not clear it.
    for (auto o : {InvokeOption::ioDefault, InvokeOption::ioDocument, InvokeOption::ioLiteral,
                   InvokeOption::ioIsAppServerSOAP, InvokeOption::ioSOAP12})
      if (options.Contains(o)) it->second.invokeOptions.Include(o);
  }
}

std::optional<InterfaceEntry> TInvokableClassRegistry::GetInterface(const Guid& guid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::string TInvokableClassRegistry::GetNamespaceByGUID(const Guid& guid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  return it == entries_.end() ? std::string{} : it->second.ns;
}

std::string TInvokableClassRegistry::GetDefaultSOAPAction(const Guid& guid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(guid);
  return it == entries_.end() ? std::string{} : it->second.soapAction;
}

std::string TInvokableClassRegistry::GetMethExternalName(const Guid&, const std::string& methodName) const {
  return methodName;
}

std::string TInvokableClassRegistry::GetParamExternalName(const Guid&, const std::string&,
                                                          const std::string& paramName) const {
  return paramName;
}

std::vector<std::string> TInvokableClassRegistry::GetReturnParamNames(const Guid& guid) const {
  std::string names;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(guid);
    if (it != entries_.end()) names = it->second.returnParamNames;
  }
  if (names.empty()) names = kDefaultReturnParamNames;
  std::vector<std::string> out;
  std::string current;
  // "Result;Return" gives Result and Return, and "A;;B/" gives A and B, since empty pieces are
  // dropped. Spaces stay part of a name. Text made of separators alone gives an empty list,
  // because the defaults replace only empty text.
  for (char c : names) {
    if (c == ';' || c == ',' || c == '/' || c == ':') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

TInvokableClassRegistry& InvRegistry() {
  static TInvokableClassRegistry registry;
  return registry;
}

std::string CompleteSOAPAction(const std::string& actionTemplate, const std::string& operationName) {
  const std::string marker = kOperationNameMarker;
  const auto pos = actionTemplate.find(marker);
  if (pos == std::string::npos) return actionTemplate;
  // With the operation Add, "urn:calc#%operationName%" becomes "urn:calc#Add".
  std::string out = actionTemplate;
  out.replace(pos, marker.size(), operationName);
  return out;
}

}  // namespace soap
