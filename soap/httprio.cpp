/*
 * Carries a call on a registered interface through to its result: Invoke builds the request with
 * the converter, settles the SOAP action and endpoint, posts through webNode_ and has the
 * converter read the answer. The address comes either from a URL set directly or from a WSDL
 * document, and setting one clears the other. In WSDL mode the document's endpoint is stored in
 * webNode_ as well, so urlMode_, not a non-empty URL, tells the modes apart. The document is
 * loaded on first need and kept until the location is set again.
 */
#include "soap/httprio.h"

#include <fstream>

#include "soap/errors.h"
#include "soap/messages.h"
#include "soap/wsdl.h"

namespace soap {

// The constructor is private, so make_shared cannot reach it. Shared ownership is required because
// GetInterface calls shared_from_this.
std::shared_ptr<THTTPRIO> THTTPRIO::Create() { return std::shared_ptr<THTTPRIO>(new THTTPRIO()); }

THTTPRIO::THTTPRIO() = default;
THTTPRIO::~THTTPRIO() = default;

void THTTPRIO::SetURL(const std::string& url) {
  // Goes first because it throws on an unusable URL, leaving the mode and the WSDL settings
  // untouched.
  webNode_.SetURL(url);
  urlMode_ = !url.empty();
  // An empty location skips the branch that clears the URL, so the endpoint just set survives.
  if (urlMode_) SetWSDLLocation({});
}

void THTTPRIO::SetWSDLLocation(const std::string& location) {
  // The URL may also be one that an earlier call took from the previous document.
  if (!location.empty() && !webNode_.URL().empty()) {
    webNode_.SetURL({});
    urlMode_ = false;
  }
  wsdl_.reset();
  wsdlLocation_ = location;
  // Also set through SetURL, which passes an empty location. Until then SetService and SetPort
  // ignore their argument.
  wsdlLocationRecorded_ = true;
  service_.clear();
  port_.clear();
}

// The location has to be set first, since setting it clears both names.
void THTTPRIO::SetService(const std::string& name) {
  if (wsdlLocationRecorded_) service_ = name;
}

void THTTPRIO::SetPort(const std::string& name) {
  if (wsdlLocationRecorded_) port_ = name;
}

std::string THTTPRIO::Service() {
  if (service_.empty() && wsdlLocationRecorded_) PickServiceAndPort();
  return service_;
}

std::string THTTPRIO::Port() {
  if (port_.empty() && wsdlLocationRecorded_) PickServiceAndPort();
  return port_;
}

std::string THTTPRIO::FetchLocation(const std::string& location) {
  if (IsHttpLocation(location)) return webNode_.Get(location, kMaxWsdlDocumentBytes);
  std::ifstream in(location, std::ios::binary);
  if (!in) throw Exception(Format(messages::kCannotOpenFile, {location}));
  std::string bytes;
  char chunk[65536];
  // The last read usually comes up short and fails, yet gcount still holds its bytes: a 70000-byte
  // file gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxWsdlDocumentBytes)
      throw Exception(Format(messages::kDocumentTooLarge, {std::to_string(kMaxWsdlDocumentBytes)}));
  }
  return bytes;
}

// If loading throws, wsdl_ stays empty and the next use tries again.
WSDLDocument& THTTPRIO::LoadedWSDL() {
  if (!wsdl_)
    wsdl_ =
        WSDLDocument::Load(wsdlLocation_, [this](const std::string& where) { return FetchLocation(where); });
  return *wsdl_;
}

// Fills only names that are still empty, the service first because ports are listed per service.
// With two services neither is chosen, and the port is left empty too.
void THTTPRIO::PickServiceAndPort() {
  WSDLDocument& wsdl = LoadedWSDL();
  if (service_.empty()) {
    const auto services = wsdl.ServiceNames();
    if (services.size() == 1) service_ = services.front();
  }
  if (port_.empty() && !service_.empty()) {
    const auto ports = wsdl.PortNames(service_);
    if (ports.size() == 1) port_ = ports.front();
  }
}

std::shared_ptr<IInvokable> THTTPRIO::GetInterface(const Guid& iid) {
  const auto entry = InvRegistry().GetInterface(iid);
  if (!entry || !entry->info.makeProxy) throw Exception(messages::kInterfaceNotSupported);
  // The options and the action belong to this component, not to the proxy handed out, so both
  // cases are written: Exclude clears what an earlier interface may have left.
  if (entry->invokeOptions.Contains(InvokeOption::ioDocument))
    converter_.Options.Include(SOAPConvertOption::soDocument);
  else
    converter_.Options.Exclude(SOAPConvertOption::soDocument);
  if (entry->invokeOptions.Contains(InvokeOption::ioLiteral))
    converter_.Options.Include(SOAPConvertOption::soLiteralParams);
  else
    converter_.Options.Exclude(SOAPConvertOption::soLiteralParams);
  webNode_.SoapAction = entry->soapAction;
  return entry->info.makeProxy(shared_from_this());
}

std::string THTTPRIO::Invoke(const Guid& iid, const std::string& methodName,
                             const std::vector<Argument>& args) {
  const auto entry = InvRegistry().GetInterface(iid);
  if (!entry) throw Exception(messages::kInterfaceNotSupported);
  const MethodInfo* method = entry->info.FindMethod(methodName);
  if (!method) throw Exception(Format(messages::kNotAnOperation, {methodName, entry->info.name}));
  const std::string opName = InvRegistry().GetMethExternalName(iid, method->name);
  // A component that was never given an address is in neither mode and ends at the kNoWsdlOrUrl
  // error below.
  const bool wsdlMode = !urlMode_ && wsdlLocationRecorded_;

  // 1. The request; in WSDL mode the document may name the wrapper's namespace.
  std::string wrapperNs;
  if (wsdlMode) {
    PickServiceAndPort();
    wrapperNs = LoadedWSDL().InputNamespace(service_, port_, opName).value_or("");
  }
  const std::string request = converter_.BuildRequest(*entry, *method, args, {}, wrapperNs);
  if (OnBeforeExecute) OnBeforeExecute(method->name, request);

  // 2. The call's SOAP action and endpoint.
  const std::string actionTemplate = entry->soapAction;
  std::optional<std::string> wsdlAction;
  if (wsdlMode) {
    wsdlAction = LoadedWSDL().SoapAction(service_, port_, opName);
    const std::string endpoint = LoadedWSDL().Endpoint(service_, port_);
    if (endpoint.empty())
      throw ESOAPHTTPException(Format(messages::kNoEndpointInWsdl, {service_, port_, wsdlLocation_}));
    // Setting the URL closes the connection, so it is done only on a change. It goes to webNode_
    // directly because this class's SetURL would leave WSDL mode.
    if (endpoint != webNode_.URL()) webNode_.SetURL(endpoint);
  } else if (!urlMode_) {
    throw ESOAPHTTPException(messages::kNoWsdlOrUrl);
  }
  // An action found in the document wins even when it is empty; the template serves only when none
  // was found.
  webNode_.SoapAction = wsdlAction ? *wsdlAction : CompleteSOAPAction(actionTemplate, opName);

  // 3. The exchange; 4. the reading.
  HTTPResponse response = webNode_.Execute(request);
  // Must run before the body is moved into the converter.
  if (OnAfterExecute) OnAfterExecute(method->name, response.body);
  return converter_.ProcessResponse(std::move(response.body), response.boundary, *entry);
}

}  // namespace soap
