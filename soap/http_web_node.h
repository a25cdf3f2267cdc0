// The HTTP transport of a proxy component: posts each request to the endpoint over libcurl and
// brings the whole response back.
#pragma once

#include <string>

#include "soap/option_set.h"

namespace soap {

enum class HTTPInvokeOption {
  soNoValueForEmptySOAPAction,    // an empty action goes out as "SOAPAction:" with no value
  soIgnoreInvalidCerts,           // https: ignore certificate host-name and date errors
  soNoSOAPActionHeader,           // send no SOAPAction header
  soAutoCheckAccessPointViaUDDI,  // fallback endpoint lookup through UDDI
};
using HTTPInvokeOptions = OptionSet<HTTPInvokeOption>;

inline constexpr const char* kDefaultAgent = "Fatura SOAP 1.2";

class THTTPReqResp {
 public:
  THTTPReqResp();
  ~THTTPReqResp();
  THTTPReqResp(const THTTPReqResp&) = delete;
  THTTPReqResp& operator=(const THTTPReqResp&) = delete;

  std::string Agent = kDefaultAgent;
  std::string UserName;
  std::string Password;
  std::string Proxy;
  std::string ProxyByPass;
  bool UseUTF8InHeader = false;
  HTTPInvokeOptions InvokeOptions{HTTPInvokeOption::soAutoCheckAccessPointViaUDDI};
  std::string UDDIOperator;
  std::string UDDIBindingKey;
  int ConnectTimeout = 0;  // milliseconds; 0: the client's defaults
  int SendTimeout = 0;
  int ReceiveTimeout = 0;
};

}  // namespace soap
