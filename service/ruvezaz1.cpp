/*
 * Describes the Service1Soap contract to the SOAP layer and hands out proxies that turn a C++ call
 * into a named invocation on a transport component. InitializeModule has to run first: it keeps
 * the settings and registers the contract, and AcquireService1Soap later reads both. The table in
 * Service1SoapInfo and the proxy's Invoke calls must agree on operation names and argument order,
 * because the compiler does not tie them together.
 */
#include "service/ruvezaz1.h"

#include "base/error.h"
#include "base/secrets.h"
#include "service/messages.h"
#include "soap/inv_registry.h"
#include "soap/messages.h"
#include "soap/type_registry.h"

namespace service {
namespace {

using soap::ParamFlag;
using soap::TypeKind;

constexpr std::uint8_t kConst = static_cast<std::uint8_t>(ParamFlag::Const);
constexpr std::uint8_t kConstRef =
    static_cast<std::uint8_t>(ParamFlag::Const) | static_cast<std::uint8_t>(ParamFlag::Reference);

const soap::TypeInfo kString{"UnicodeString", TypeKind::UString};
const soap::TypeInfo kDateTime{TXSDateTime::kClassName, TypeKind::Class};

// Service1Soap over a proxy component: each operation is one call through it.
class Service1SoapProxy : public Service1Soap {
 public:
  explicit Service1SoapProxy(std::shared_ptr<soap::THTTPRIO> rio) : rio_(std::move(rio)) {}

  GetServisInvoiceListResult GetServisInvoiceList(const std::string& UserName, const std::string& Password,
                                                  const TXSDateTime* StartDate,
                                                  const TXSDateTime* EndDate) override {
    base::secrets::Remember(Password);  // a fault that quotes it never shows it
    // Arguments go by position, in the order of the table in Service1SoapInfo. The dates go as
    // pointers the caller still owns, so they must stay alive until the call returns.
    return rio_->Invoke(IID, "GetServisInvoiceList",
                        {UserName, Password, static_cast<const soap::TRemotableXS*>(StartDate),
                         static_cast<const soap::TRemotableXS*>(EndDate)});
  }

  GetServisInvoiceResult GetServisInvoice(const std::string& UserName, const std::string& Password,
                                          const std::string& FaturaNo) override {
    base::secrets::Remember(Password);
    return rio_->Invoke(IID, "GetServisInvoice", {UserName, Password, FaturaNo});
  }

 private:
  // Shared, so the component cannot go away while this proxy still calls through it.
  std::shared_ptr<soap::THTTPRIO> rio_;
};

std::shared_ptr<soap::IInvokable> MakeProxy(std::shared_ptr<soap::THTTPRIO> rio) {
  return std::make_shared<Service1SoapProxy>(std::move(rio));
}

// The one instance behind ModuleSettings and SetModuleSettings, made on first use with every
// setting empty.
Settings& MutableSettings() {
  static Settings settings;
  return settings;
}

}  // namespace

const soap::InterfaceInfo& Service1SoapInfo() {
  static const soap::InterfaceInfo info = [] {
    soap::InterfaceInfo i;
    i.guid = Service1Soap::IID;
    i.name = "Service1Soap";
    i.unitName = "ruvezaz1";
    i.makeProxy = &MakeProxy;
    i.methods = {
        {"GetServisInvoiceList",
         {{"UserName", kConst, kString},
          {"Password", kConst, kString},
          {"StartDate", kConstRef, kDateTime},
          {"EndDate", kConstRef, kDateTime}},
         {"GetServisInvoiceListResult", TypeKind::UString}},
        {"GetServisInvoice",
         {{"UserName", kConst, kString}, {"Password", kConst, kString}, {"FaturaNo", kConst, kString}},
         {"GetServisInvoiceResult", TypeKind::UString}},
    };
    return i;
  }();
  return info;
}

void RegisterService1Soap(const std::string& serviceNamespace) {
  auto& inv = soap::InvRegistry();
  // When this returns false, the SOAP action and the options are left as they are. The action is
  // the namespace and the operation marker with nothing between them, so the slash that
  // ServiceNamespace guarantees is what parts the two.
  if (inv.RegisterInterface(Service1SoapInfo(), serviceNamespace, kWsdlEncoding, "", "")) {
    inv.RegisterDefaultSOAPAction(Service1Soap::IID, serviceNamespace + soap::kOperationNameMarker);
    inv.RegisterInvokeOptions(Service1Soap::IID, {soap::InvokeOption::ioDocument});
  }
  auto& types = soap::RemTypeRegistry();
  types.RegisterXSClass("GetServisInvoiceListResult", serviceNamespace, "GetServisInvoiceListResult");
  types.RegisterXSClass("GetServisInvoiceResult", serviceNamespace, "GetServisInvoiceResult");
}

void InitializeModule(const Settings& settings) {
  // Kept before the namespace is checked, so that AcquireService1Soap can ask the same settings
  // again and raise their message.
  SetModuleSettings(settings);
  RegisterXSDateTime();
  std::string ns;
  try {
    ns = settings.ServiceNamespace();
  } catch (const base::Error&) {
    // Reported when the proxy is asked for; the window must still open.
  }
  RegisterService1Soap(ns);
}

std::shared_ptr<Service1Soap> AcquireService1Soap(bool useWsdlLocation, const std::string& address,
                                                  std::shared_ptr<soap::THTTPRIO> proxyComponent) {
  // A contract registered without a namespace means the settings were unusable at start-up: the
  // namespace setting's own check says which and why.
  if (soap::InvRegistry().GetNamespaceByGUID(Service1Soap::IID).empty()) {
    (void)ModuleSettings().ServiceNamespace();
    // Reached when the namespace check passes now but did not at registration, for example after
    // SetModuleSettings replaced the settings: that call does not register the contract again.
    throw base::Error(messages::kNamespaceNotSet);
  }
  std::string where = address;
  // The defaults may throw for a missing host, so they are asked only when no address was given.
  if (where.empty())
    where = useWsdlLocation ? ModuleSettings().DefaultWsdlLocation() : ModuleSettings().DefaultServiceUrl();
  // A component made here ends with the last reference to what it handed out, or at once when it
  // handed out nothing.
  std::shared_ptr<soap::THTTPRIO> rio = proxyComponent ? std::move(proxyComponent) : soap::THTTPRIO::Create();
  // This also overwrites the limits of a component the caller supplied, and throws on a malformed
  // limit before any proxy is handed out.
  ModuleSettings().ApplyTo(rio->HTTPWebNode());
  auto service = rio->As<Service1Soap>();
  if (!service) throw base::Error(soap::messages::kInterfaceNotSupported);
  // A WSDL document can describe several endpoints, so the service and port names select one; a
  // URL is the endpoint itself.
  if (useWsdlLocation) {
    rio->SetWSDLLocation(where);
    rio->SetService(kWsdlServiceName);
    rio->SetPort(kWsdlPortName);
  } else {
    rio->SetURL(where);
  }
  return service;
}

const Settings& ModuleSettings() { return MutableSettings(); }
void SetModuleSettings(const Settings& settings) { MutableSettings() = settings; }

}  // namespace service
