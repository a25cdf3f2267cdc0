// A WSDL 1.1 document, with its imports, as WSDL-mode addressing reads it: services, SOAP ports,
// the binding's SOAP actions and input namespaces, and the ports' SOAP 1.1 addresses.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace soap {

class WSDLDocument {
 public:
  // Reads a location's bytes: http(s) locations are fetched, anything else is a local file.
  using Fetcher = std::function<std::string(const std::string& location)>;

  // Loads the document and the documents it imports, each import resolved against the location of
  // the document that names it. A document loaded over http(s) imports only over http(s): a local
  // file is read only when the first document is one. Throws soap::Exception with the WSDL load
  // message when a document cannot be fetched, is empty or is not well-formed.
  static std::unique_ptr<WSDLDocument> Load(const std::string& location, const Fetcher& fetch);
  ~WSDLDocument();

  std::vector<std::string> ServiceNames() const;
  // Ports of the service not bound to plain HTTP GET or POST.
  std::vector<std::string> PortNames(const std::string& service) const;
  // The soapAction of the operation in the port's binding, when the document gives one.
  std::optional<std::string> SoapAction(const std::string& service, const std::string& port,
                                        const std::string& operation) const;
  // The namespace the port's binding gives for the operation's input, when it names one.
  std::optional<std::string> InputNamespace(const std::string& service, const std::string& port,
                                            const std::string& operation) const;
  // The location of the port's SOAP 1.1 address; empty when there is none.
  std::string Endpoint(const std::string& service, const std::string& port) const;

 private:
  WSDLDocument();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Bytes one WSDL document may have, fetched or read.
inline constexpr std::size_t kMaxWsdlDocumentBytes = 16u << 20;

// A location's bytes: GET for http:// and https:// (any case), else the local file.
bool IsHttpLocation(const std::string& location);

}  // namespace soap
