#include "soap/httprio.h"

namespace soap {

std::shared_ptr<THTTPRIO> THTTPRIO::Create() { return std::shared_ptr<THTTPRIO>(new THTTPRIO()); }

THTTPRIO::THTTPRIO() = default;
THTTPRIO::~THTTPRIO() = default;

void THTTPRIO::SetURL(const std::string& url) {
  url_ = url;
  if (!url.empty()) SetWSDLLocation({});
}

void THTTPRIO::SetWSDLLocation(const std::string& location) {
  if (!location.empty() && !url_.empty()) url_.clear();
  wsdlLocation_ = location;
  wsdlLocationSet_ = true;
  service_.clear();
  port_.clear();
}

void THTTPRIO::SetService(const std::string& name) {
  if (wsdlLocationSet_) service_ = name;
}

void THTTPRIO::SetPort(const std::string& name) {
  if (wsdlLocationSet_) port_ = name;
}

}  // namespace soap
