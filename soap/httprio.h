// THTTPRIO, the service-proxy component: hands out registered interfaces, turns their calls into SOAP
// requests over HTTP, and holds the addressing settings that say where they go.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "soap/converter.h"
#include "soap/http_web_node.h"
#include "soap/intf_info.h"

namespace soap {

class WSDLDocument;

class THTTPRIO : public std::enable_shared_from_this<THTTPRIO> {
 public:
  // A new component: transport and converter defaults, no address.
  static std::shared_ptr<THTTPRIO> Create();
  ~THTTPRIO();
  THTTPRIO(const THTTPRIO&) = delete;
  THTTPRIO& operator=(const THTTPRIO&) = delete;

  TOPToSoapDomConvert& Converter() { return converter_; }
  THTTPReqResp& HTTPWebNode() { return webNode_; }

  // Endpoint-URL mode: a non-empty URL is parsed (an unusable one fails and keeps the previous
  // endpoint), closes the connection and clears WSDLLocation, Service and Port; an empty one ends
  // endpoint-URL mode and leaves the WSDL settings alone.
  const std::string& URL() const { return webNode_.URL(); }
  void SetURL(const std::string& url);

  // WSDL mode: a non-empty location first clears a URL; any loaded document is dropped and Service and
  // Port are cleared. Nothing is fetched until a call or a read of Service or Port needs it.
  const std::string& WSDLLocation() const { return wsdlLocation_; }
  void SetWSDLLocation(const std::string& location);
  // Reading an empty Service or Port loads the document to pick the only candidate.
  std::string Service();
  void SetService(const std::string& name);
  std::string Port();
  void SetPort(const std::string& name);

  // Hands out the interface registered under iid, prepared for its contract: document style and
  // literal parameters from its invoke options, its SOAP action template to the transport.
  std::shared_ptr<IInvokable> GetInterface(const Guid& iid);
  template <typename T>
  std::shared_ptr<T> As() {
    return std::dynamic_pointer_cast<T>(GetInterface(T::IID));
  }

  // One operation call: build, send, read. Returns the result text or throws.
  std::string Invoke(const Guid& iid, const std::string& methodName, const std::vector<Argument>& args);

  // Before and after each execution, with the operation's name and the request or response text.
  std::function<void(const std::string& methodName, const std::string& request)> OnBeforeExecute;
  std::function<void(const std::string& methodName, const std::string& response)> OnAfterExecute;

 private:
  THTTPRIO();
  WSDLDocument& LoadedWSDL();
  void PickServiceAndPort();
  std::string FetchLocation(const std::string& location);

  TOPToSoapDomConvert converter_;
  THTTPReqResp webNode_;
  std::string wsdlLocation_;
  bool urlMode_ = false;               // the endpoint was set directly
  bool wsdlLocationRecorded_ = false;  // a location was set at any time (even an empty one)
  std::string service_;
  std::string port_;
  std::unique_ptr<WSDLDocument> wsdl_;
};

}  // namespace soap
