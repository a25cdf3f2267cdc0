// THTTPRIO, the service-proxy component: hands out registered interfaces whose calls it turns into
// SOAP requests over HTTP, and holds the addressing settings that say where they go.
#pragma once

#include <memory>
#include <string>

#include "soap/converter.h"
#include "soap/http_web_node.h"
#include "soap/intf_info.h"

namespace soap {

class THTTPRIO : public std::enable_shared_from_this<THTTPRIO> {
 public:
  static std::shared_ptr<THTTPRIO> Create();
  ~THTTPRIO();
  THTTPRIO(const THTTPRIO&) = delete;
  THTTPRIO& operator=(const THTTPRIO&) = delete;

  TOPToSoapDomConvert& Converter() { return converter_; }
  THTTPReqResp& HTTPWebNode() { return webNode_; }

  const std::string& URL() const { return url_; }
  void SetURL(const std::string& url);
  const std::string& WSDLLocation() const { return wsdlLocation_; }
  void SetWSDLLocation(const std::string& location);
  std::string Service() const { return service_; }
  void SetService(const std::string& name);
  std::string Port() const { return port_; }
  void SetPort(const std::string& name);

 private:
  THTTPRIO();

  TOPToSoapDomConvert converter_;
  THTTPReqResp webNode_;
  std::string url_;
  std::string wsdlLocation_;
  bool wsdlLocationSet_ = false;
  std::string service_;
  std::string port_;
};

}  // namespace soap
