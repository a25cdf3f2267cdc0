// The WSDL reader with its imports: the input holds the documents, separated by lines "--next--";
// the first is at http://fuzz.example/svc/main.wsdl and any location names the next one in turn, so
// nothing is read from disk or the network.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "soap/errors.h"
#include "soap/wsdl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> documents;
  for (std::size_t at = 0;;) {
    const std::size_t next = input.find("\n--next--\n", at);
    documents.push_back(input.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 10;
  }
  std::size_t served = 0;
  const auto fetch = [&](const std::string&) -> std::string {
    if (served >= documents.size()) throw base::Error("no such document");
    return documents[served++];
  };
  try {
    const auto wsdl = soap::WSDLDocument::Load("http://fuzz.example/svc/main.wsdl", fetch);
    for (const auto& service : wsdl->ServiceNames())
      for (const auto& port : wsdl->PortNames(service)) {
        (void)wsdl->Endpoint(service, port);
        (void)wsdl->SoapAction(service, port, "GetServisInvoice");
        (void)wsdl->InputNamespace(service, port, "GetServisInvoiceList");
      }
  } catch (const base::Error&) {
  }
  return 0;
}
