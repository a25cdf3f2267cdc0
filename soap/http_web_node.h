// The HTTP transport of a proxy component (its HTTPWebNode): posts each request to the endpoint and
// brings the whole response back, turning failures and error statuses into errors.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "soap/option_set.h"

namespace soap {

namespace http {
class Client;
struct ClientSettings;
}  // namespace http

enum class HTTPInvokeOption {
  soNoValueForEmptySOAPAction,    // an empty action goes out as "SOAPAction:" with no value
  soIgnoreInvalidCerts,           // https: ignore certificate host-name and date errors
  soNoSOAPActionHeader,           // send no SOAPAction header
  soAutoCheckAccessPointViaUDDI,  // fallback endpoint lookup through UDDI
};
using HTTPInvokeOptions = OptionSet<HTTPInvokeOption>;

inline constexpr const char* kDefaultAgent = "Fatura SOAP 1.2";
inline constexpr std::size_t kSingleRequestLimit = 32768;

// The response of one exchange, handed to the converter.
struct HTTPResponse {
  std::string body;
  std::string contentType;
  std::string boundary;  // of a multipart/related response; empty otherwise
};

class THTTPReqResp {
 public:
  THTTPReqResp();
  ~THTTPReqResp();
  THTTPReqResp(const THTTPReqResp&) = delete;
  THTTPReqResp& operator=(const THTTPReqResp&) = delete;

  std::string Agent = kDefaultAgent;
  std::string UserName;
  std::string Password;
  std::string Proxy;  // empty: the system's proxy configuration
  std::string ProxyByPass;
  bool UseUTF8InHeader = false;
  HTTPInvokeOptions InvokeOptions{HTTPInvokeOption::soAutoCheckAccessPointViaUDDI};
  std::string UDDIOperator;
  std::string UDDIBindingKey;
  int ConnectTimeout = 0;           // milliseconds; 0: the client's defaults (60 s here)
  int SendTimeout = 0;              // longest time without sending a byte
  int ReceiveTimeout = 0;           // longest time without receiving a byte
  int CallTimeout = 0;              // longest time for a whole exchange, milliseconds; 0: 5 minutes
  std::size_t MaxResponseSize = 0;  // bytes of a response body; 0: 256 MiB
  std::string CACertFile;           // trusted certificates for https; empty: the system's
  std::string TraceFile;            // every exchange recorded there, secrets hidden; empty: none

  // The SOAP action of the current call: the contract's template until the call is prepared.
  std::string SoapAction;

  // Hooks around the exchange: before the POST with its header lines, while a large body is
  // streamed, and while the response body arrives.
  std::function<void(THTTPReqResp&, std::vector<std::string>& headerLines)> OnBeforePost;
  std::function<void(std::size_t sent, std::size_t total)> OnPostingData;
  std::function<void(std::size_t received, std::size_t total)> OnReceivingData;
  // When set and turned true, the call in flight ends at once with the "cancelled" error.
  const std::atomic<bool>* Abort = nullptr;

  // The endpoint. Setting a non-empty URL parses it (throwing ESOAPHTTPException with the
  // invalid-URL message and keeping the previous endpoint) and closes the connection; an empty one
  // clears the endpoint.
  const std::string& URL() const { return url_; }
  void SetURL(const std::string& url);

  // Sends the request and returns the response; any failure closes the connection.
  HTTPResponse Execute(const std::string& request);

  // A GET with this transport's credentials, proxy and agent over a client of its own, for WSDL
  // documents, whose bodies may be at most maxBytes long. Any certificate error fails it.
  std::string Get(const std::string& url, std::size_t maxBytes);

  bool Connected() const { return client_ != nullptr; }
  void Close();

 private:
  http::ClientSettings MakeSettings(bool forGet) const;

  std::string url_;
  std::unique_ptr<http::Client> client_;
};

// The boundary of a multipart/related content type, as the transport reads it.
std::string MultipartBoundary(const std::string& contentType);

}  // namespace soap
