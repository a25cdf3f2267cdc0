#include "soap/http_web_node.h"

#include <algorithm>
#include <cctype>

#include "soap/errors.h"
#include "soap/http_client.h"
#include "soap/messages.h"

namespace soap {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void RejectLineBreaks(const char* what, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos)
    throw ESOAPHTTPException(Format(messages::kHeaderInjection, {what, http::MaskUrlPassword(value)}));
}

}  // namespace

THTTPReqResp::THTTPReqResp() = default;
THTTPReqResp::~THTTPReqResp() = default;

void THTTPReqResp::SetURL(const std::string& url) {
  if (url.empty()) {
    Close();
    url_.clear();
    return;
  }
  RejectLineBreaks("URL", url);
  if (!http::IsHttpUrl(url))
    throw ESOAPHTTPException(Format(messages::kInvalidUrl, {http::MaskUrlPassword(url)}));
  Close();
  url_ = url;
}

void THTTPReqResp::Close() { client_.reset(); }

http::ClientSettings THTTPReqResp::MakeSettings(bool forGet) const {
  http::ClientSettings s;
  s.agent = forGet ? kDefaultAgent : Agent;
  s.proxy = Proxy;
  s.proxyBypass = ProxyByPass;
  s.userName = UserName;
  s.password = Password;
  s.caFile = CACertFile;
  s.ignoreCertHostAndDate = !forGet && InvokeOptions.Contains(HTTPInvokeOption::soIgnoreInvalidCerts);
  s.connectTimeoutMs = ConnectTimeout;
  s.sendTimeoutMs = SendTimeout;
  s.receiveTimeoutMs = ReceiveTimeout;
  return s;
}

HTTPResponse THTTPReqResp::Execute(const std::string& request) {
  RejectLineBreaks("SOAP action", SoapAction);
  RejectLineBreaks("agent", Agent);
  const std::string shownUrl = http::MaskUrlPassword(url_);
  const std::string shownAction =
      SoapAction.empty() && !InvokeOptions.Contains(HTTPInvokeOption::soNoValueForEmptySOAPAction)
          ? "\"\""
          : SoapAction;

  http::Request req;
  req.method = "POST";
  req.url = url_;
  req.body = request;
  req.singleSendLimit = kSingleRequestLimit;
  req.onPostingData = OnPostingData;
  req.onReceivingData = OnReceivingData;
  if (!InvokeOptions.Contains(HTTPInvokeOption::soNoSOAPActionHeader)) {
    if (!SoapAction.empty())
      req.headers.push_back("SOAPAction: \"" + SoapAction + "\"");
    else if (InvokeOptions.Contains(HTTPInvokeOption::soNoValueForEmptySOAPAction))
      req.headers.push_back("SOAPAction:");
    else
      req.headers.push_back("SOAPAction: \"\"");
  }
  req.headers.push_back(UseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                        : "Content-Type: text/xml");
  if (OnBeforePost) OnBeforePost(*this, req.headers);

  http::Response resp;
  try {
    if (!client_) client_ = std::make_unique<http::Client>(MakeSettings(false));
    resp = client_->Perform(req);
  } catch (const http::ShortBodyError&) {
    Close();
    throw ESOAPHTTPException(messages::kEmptyStreamedBody);
  } catch (const http::ClientError& e) {
    Close();
    throw ESOAPHTTPException(Format(messages::kHttpClientFailure, {e.what(), shownUrl, shownAction}));
  }

  if (resp.status >= 300 && resp.status != 500 && resp.reasonReadable) {
    Close();
    throw ESOAPHTTPException(
        Format(messages::kHttpStatus, {resp.reason, std::to_string(resp.status), shownUrl}),
        static_cast<int>(resp.status));
  }
  HTTPResponse out;
  out.contentType = resp.contentType.value_or("");
  out.boundary = MultipartBoundary(out.contentType);
  const std::string lowerType = Lower(out.contentType);
  if (lowerType == "text/plain" || lowerType == "text/html") {
    Close();
    throw ESOAPHTTPException(Format(messages::kInvalidContentType, {out.contentType}));
  }
  out.body = std::move(resp.body);
  return out;
}

std::string THTTPReqResp::Get(const std::string& url) {
  const std::string shownUrl = http::MaskUrlPassword(url);
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back("Accept: */*");
  req.headers.push_back("Cache-Control: no-cache");
  http::Response resp;
  try {
    http::Client client(MakeSettings(true));
    resp = client.Perform(req);
  } catch (const http::ClientError& e) {
    throw ESOAPHTTPException(Format(messages::kHttpClientFailure, {e.what(), shownUrl, ""}));
  }
  if (resp.status >= 300 && resp.status != 500 && resp.reasonReadable)
    throw ESOAPHTTPException(
        Format(messages::kHttpStatus, {resp.reason, std::to_string(resp.status), shownUrl}),
        static_cast<int>(resp.status));
  return std::move(resp.body);
}

std::string MultipartBoundary(const std::string& contentType) {
  if (Lower(contentType).rfind("multipart/related", 0) != 0) return {};
  const auto at = contentType.find("boundary=");
  if (at == std::string::npos) return {};
  std::string boundary = contentType.substr(at + 9);
  const auto semicolon = boundary.find(';');
  if (semicolon != std::string::npos && semicolon != 0) boundary.resize(semicolon);
  return boundary;
}

}  // namespace soap
