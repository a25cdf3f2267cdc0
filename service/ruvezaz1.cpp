#include "service/ruvezaz1.h"

#include "soap/errors.h"
#include "soap/inv_registry.h"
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
  if (inv.RegisterInterface(Service1SoapInfo(), serviceNamespace, kWsdlEncoding, "", "")) {
    inv.RegisterDefaultSOAPAction(Service1Soap::IID, serviceNamespace + soap::kOperationNameMarker);
    inv.RegisterInvokeOptions(Service1Soap::IID, {soap::InvokeOption::ioDocument});
  }
  auto& types = soap::RemTypeRegistry();
  types.RegisterXSClass("GetServisInvoiceListResult", serviceNamespace, "GetServisInvoiceListResult");
  types.RegisterXSClass("GetServisInvoiceResult", serviceNamespace, "GetServisInvoiceResult");
}

void InitializeModule() {
  SetModuleSettings(Settings::Load());
  RegisterXSDateTime();
  std::string ns;
  try {
    ns = ModuleSettings().ServiceNamespace();
  } catch (const soap::Exception&) {
    // Reported when the proxy is asked for; the window must still open.
  }
  RegisterService1Soap(ns);
}

const Settings& ModuleSettings() { return MutableSettings(); }
void SetModuleSettings(const Settings& settings) { MutableSettings() = settings; }

}  // namespace service
