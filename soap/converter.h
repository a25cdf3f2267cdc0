// The message converter of a proxy component: builds each call's SOAP 1.1 request document and reads
// the response into the operation's result text or an error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "soap/attachments.h"
#include "soap/converter_options.h"
#include "soap/intf_info.h"
#include "soap/inv_registry.h"

namespace soap {

// A SOAP header entry to send with a call: one element with text content.
struct SOAPHeader {
  std::string ns;
  std::string name;
  std::string text;
  bool mustUnderstand = false;
};

class TOPToSoapDomConvert {
 public:
  TOPToSoapDomConvert();
  ~TOPToSoapDomConvert();
  TOPToSoapDomConvert(const TOPToSoapDomConvert&) = delete;
  TOPToSoapDomConvert& operator=(const TOPToSoapDomConvert&) = delete;

  SOAPConvertOptions Options = kDefaultConvertOptions;
  // Told of each response header entry that no header type or handler takes: its namespace and local
  // name joined by a colon, and its markup.
  std::function<void(const std::string& qualifiedName, const std::string& markup)> OnUnhandledHeader;
  std::string Encoding;  // document encoding; empty: none named in the declaration, UTF-8 bytes

  // The request document of one call, serialized. wrapperNamespace, when not empty, replaces the
  // interface's registered namespace (a WSDL document named one for the operation's input).
  std::string BuildRequest(const InterfaceEntry& intf, const MethodInfo& method,
                           const std::vector<Argument>& args, const std::vector<SOAPHeader>& headers,
                           const std::string& wrapperNamespace = {}) const;

  // Reads one response: splits a multipart body when boundary is not empty, parses, and returns the
  // result text (empty when the body holds no response element); raises the errors a reading can end in.
  // Attachments are kept in temporary files while the response is read, and removed after.
  std::string ProcessResponse(std::string_view body, const std::string& boundary,
                              const InterfaceEntry& intf) const;
  // The same for a body it may free as soon as it is parsed, before the result is taken out: a large
  // response is then never held beside both its document and its result.
  std::string ProcessResponse(std::string&& body, const std::string& boundary,
                              const InterfaceEntry& intf) const;

 private:
  std::string Read(std::string_view bytes, const std::string& boundary, const InterfaceEntry& intf,
                   std::string* ownedBody) const;
};

}  // namespace soap
