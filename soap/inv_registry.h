// The invocation registry: which interfaces can be called remotely, with the namespace, SOAP action
// template, invoke options and return-element names that build and read their messages.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "soap/intf_info.h"
#include "soap/option_set.h"

namespace soap {

enum class InvokeOption {
  ioDefault,
  ioDocument,  // document style: a literal wrapper element per operation
  ioLiteral,   // literal parameters: no wrapper element
  ioHasDefaultSOAPAction,
  ioHasReturnParamNames,
  ioHasNamespace,
  ioIsAppServerSOAP,
  ioSOAP12,
};
using InvokeOptions = OptionSet<InvokeOption>;

// The marker that a SOAP action template carries in place of the operation's name.
inline constexpr const char* kOperationNameMarker = "%operationName%";
// Return-element names used when an interface registers none of its own.
inline constexpr const char* kDefaultReturnParamNames = "Result;Return";

struct InterfaceEntry {
  InterfaceInfo info;
  std::string ns;
  std::string wsdlEncoding;
  std::string documentation;
  std::string externalName;
  std::string soapAction;
  InvokeOptions invokeOptions;
  std::string returnParamNames;  // empty: the default names apply
};

class TInvokableClassRegistry {
 public:
  // Returns false, changing nothing, when the interface is registered already.
  bool RegisterInterface(const InterfaceInfo& info, const std::string& ns, const std::string& wsdlEncoding,
                         const std::string& documentation = {}, const std::string& externalName = {});
  void RegisterDefaultSOAPAction(const Guid& guid, const std::string& action);
  void RegisterInvokeOptions(const Guid& guid, InvokeOptions options);

  std::optional<InterfaceEntry> GetInterface(const Guid& guid) const;
  std::string GetNamespaceByGUID(const Guid& guid) const;
  std::string GetDefaultSOAPAction(const Guid& guid) const;
  // No external names are ever registered for operations and parameters: the native names are used.
  std::string GetMethExternalName(const Guid& guid, const std::string& methodName) const;
  std::string GetParamExternalName(const Guid& guid, const std::string& methodName,
                                   const std::string& paramName) const;
  // The names a response's result element may carry, split from the registered (or default) text.
  std::vector<std::string> GetReturnParamNames(const Guid& guid) const;

 private:
  mutable std::mutex mutex_;
  std::map<Guid, InterfaceEntry> entries_;
};

TInvokableClassRegistry& InvRegistry();

// A SOAP action template with its first "%operationName%" (exact case) replaced by the name.
std::string CompleteSOAPAction(const std::string& actionTemplate, const std::string& operationName);

}  // namespace soap
