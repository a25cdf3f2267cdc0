// The invoice service's contract, Service1Soap, its registration with the SOAP layer, and the
// factory that hands out a configured proxy for it.
#pragma once

#include <memory>
#include <string>

#include "service/settings.h"
#include "service/xs_datetime.h"
#include "soap/httprio.h"
#include "soap/intf_info.h"

namespace service {

// The two result types: distinct named types over the result text.
struct GetServisInvoiceListResult : std::string {
  using std::string::string;
  GetServisInvoiceListResult(std::string s) : std::string(std::move(s)) {}
};
struct GetServisInvoiceResult : std::string {
  using std::string::string;
  GetServisInvoiceResult(std::string s) : std::string(std::move(s)) {}
};

class Service1Soap : public soap::IInvokable {
 public:
  static inline const soap::Guid IID{"{C777D163-8328-EC85-F8B4-506CC5B5642E}"};

  // The caller keeps ownership of the date values.
  virtual GetServisInvoiceListResult GetServisInvoiceList(const std::string& UserName,
                                                          const std::string& Password,
                                                          const TXSDateTime* StartDate,
                                                          const TXSDateTime* EndDate) = 0;
  virtual GetServisInvoiceResult GetServisInvoice(const std::string& UserName, const std::string& Password,
                                                  const std::string& FaturaNo) = 0;
};

inline constexpr const char* kWsdlEncoding = "utf-8";
inline constexpr const char* kWsdlServiceName = "Service1";
inline constexpr const char* kWsdlPortName = "Service1Soap";

// The operations, parameters and results of Service1Soap as the SOAP layer reads them.
const soap::InterfaceInfo& Service1SoapInfo();

// Registers the contract with the invocation and type registries, in the contract's order: the
// interface with its namespace and encoding, its SOAP action template, its document-style option,
// then the two result types. A second registration changes nothing.
void RegisterService1Soap(const std::string& serviceNamespace);

// The module's start-up, the one path every program, test and bench takes: keeps the settings,
// registers the date-time type and the contract with the settings' namespace. It never fails: with
// unusable settings the contract is registered without a namespace, and the factory reports the
// setting's own message when a proxy is asked for.
void InitializeModule(const Settings& settings);

// Hands out a Service1Soap backed by the given proxy component (or a new one when none is given),
// addressed at the endpoint URL or, with useWsdlLocation, at a WSDL document with the service
// "Service1" and port "Service1Soap". An empty address selects the mode's default from the settings,
// which also give the transport its limits and certificate file.
std::shared_ptr<Service1Soap> AcquireService1Soap(bool useWsdlLocation = false,
                                                  const std::string& address = {},
                                                  std::shared_ptr<soap::THTTPRIO> proxyComponent = nullptr);

// The settings in force for this process, as given to InitializeModule (tests may replace them).
const Settings& ModuleSettings();
void SetModuleSettings(const Settings& settings);

}  // namespace service
