/*
 * Posts SOAP requests and fetches documents over HTTP, turning each outcome into a returned body
 * or an exception. A URL is checked when it is set, and the first post after that builds a client
 * from the current fields. Later posts reuse that client and its open connection, so a changed
 * setting takes effect only once the client has been dropped. A new URL, a failed post or a
 * refused content type drops it. Plain fetches use a client of their own and leave the shared one
 * alone.
 */
#include "soap/http_web_node.h"

#include "base/text.h"
#include "base/url.h"
#include "soap/errors.h"
#include "soap/http_client.h"
#include "soap/messages.h"
#include "soap/wire.h"

namespace soap {
namespace {

constexpr std::size_t kMaxShownReason = 256;

// A reason phrase as a message shows it: cut to a sane length, never inside a UTF-8 character.
std::string ShownReason(const std::string& reason) {
  if (reason.size() <= kMaxShownReason) return reason;
  // The loop steps back over continuation bytes (10xxxxxx). If a two-byte character fills bytes
  // 255 and 256, the cut moves from 256 to 255 and the character is left out whole. Index 256
  // exists because shorter texts have already returned.
  std::size_t cut = kMaxShownReason;
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  return reason.substr(0, cut) + "...";
}

// A line break in a value that ends up in a header would let it start a header line of its own.
// The message masks a URL password, since the value may be a URL.
void RejectLineBreaks(const char* what, const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos)
    throw ESOAPHTTPException(Format(messages::kHeaderInjection, {what, base::MaskUrlPassword(value)}));
}

// An exchange that failed, or a status that is an error whatever its reason phrase. A 500 carries a
// SOAP fault, which the converter reads.
bool IsFailure(const http::Response& response) {
  return response.failure != http::Failure::None || (response.status >= 300 && response.status != 500);
}

// The one place that turns what the HTTP client reported into the transport's error.
[[noreturn]] void RaiseFailure(const http::Response& response, const std::string& shownUrl,
                               const std::string& shownAction) {
  switch (response.failure) {
    case http::Failure::ShortBody:
      throw ESOAPHTTPException(messages::kEmptyStreamedBody);
    case http::Failure::Aborted:
      throw ESOAPHTTPException(messages::kCallAborted);
    case http::Failure::Transfer:
      throw ESOAPHTTPException(
          Format(messages::kHttpClientFailure, {response.failureText, shownUrl, shownAction}));
    // The exchange itself completed, so the status is the error; the exception carries it as a
    // number too.
    case http::Failure::None:
      break;
  }
  throw ESOAPHTTPException(Format(messages::kHttpStatus,
                                  {ShownReason(response.reason), std::to_string(response.status), shownUrl}),
                           static_cast<int>(response.status));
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
  // Both checks come before anything changes, so a refused URL leaves the previous one and its
  // connection in use.
  RejectLineBreaks("URL", url);
  if (!http::IsHttpUrl(url))
    throw ESOAPHTTPException(Format(messages::kInvalidUrl, {base::MaskUrlPassword(url)}));
  Close();
  url_ = url;
}

void THTTPReqResp::Close() { client_.reset(); }

// Zero time-outs and sizes pass through unchanged, and the client puts its defaults in their
// place. A GET keeps certificate checks on whatever InvokeOptions says.
http::ClientSettings THTTPReqResp::MakeSettings(bool forGet) const {
  http::ClientSettings s;
  s.agent = forGet ? kDefaultAgent : Agent;
  s.proxy = Proxy;
  s.proxyBypass = ProxyByPass;
  s.userName = UserName;
  s.password = Password;
  s.caFile = CACertFile;
  s.traceFile = TraceFile;
  s.ignoreCertHostAndDate = !forGet && InvokeOptions.Contains(HTTPInvokeOption::soIgnoreInvalidCerts);
  s.connectTimeoutMs = ConnectTimeout;
  s.sendTimeoutMs = SendTimeout;
  s.receiveTimeoutMs = ReceiveTimeout;
  s.callTimeoutMs = CallTimeout;
  s.maxResponseBytes = MaxResponseSize;
  return s;
}

HTTPResponse THTTPReqResp::Execute(const std::string& request) {
  RejectLineBreaks("SOAP action", SoapAction);
  RejectLineBreaks("agent", Agent);
  const std::string shownUrl = base::MaskUrlPassword(url_);
  const bool noValue = InvokeOptions.Contains(HTTPInvokeOption::soNoValueForEmptySOAPAction);
  const std::string shownAction = SoapAction.empty() && !noValue ? "\"\"" : SoapAction;

  http::Request req;
  req.method = "POST";
  req.url = url_;
  // Only a view: the caller's string must outlive Perform, which it does because the call blocks.
  req.body = request;
  req.singleSendLimit = kSingleRequestLimit;
  req.onPostingData = OnPostingData;
  req.onReceivingData = OnReceivingData;
  req.abort = Abort;
  // An action of urn:a is sent in quotes; an empty one is sent as a pair of quotes, or as a bare
  // header name under soNoValueForEmptySOAPAction.
  if (!InvokeOptions.Contains(HTTPInvokeOption::soNoSOAPActionHeader)) {
    const std::string name = wire::kSoapActionHeader;
    if (!SoapAction.empty())
      req.headers.push_back(name + ": \"" + SoapAction + "\"");
    else if (noValue)
      req.headers.push_back(name + ":");
    else
      req.headers.push_back(name + ": \"\"");
  }
  req.headers.push_back(std::string(wire::kContentTypeHeader) + ": " +
                        (UseUTF8InHeader ? wire::kTextXmlUtf8 : wire::kTextXml));
  // Runs once the standard headers are in place and before a missing client is built, so fields
  // the handler changes still reach a new client.
  if (OnBeforePost) OnBeforePost(*this, req.headers);

  if (!client_) client_ = std::make_unique<http::Client>(MakeSettings(false));
  http::Response resp = client_->Perform(req);
  if (IsFailure(resp)) {
    Close();
    RaiseFailure(resp, shownUrl, shownAction);
  }

  HTTPResponse out;
  out.contentType = resp.contentType.value_or("");
  out.boundary = MultipartBoundary(out.contentType);
  if (base::text::EqualsIgnoringAsciiCase(out.contentType, "text/plain") ||
      base::text::EqualsIgnoringAsciiCase(out.contentType, "text/html")) {
    Close();
    throw ESOAPHTTPException(Format(messages::kInvalidContentType, {out.contentType}));
  }
  out.body = std::move(resp.body);
  return out;
}

std::string THTTPReqResp::Get(const std::string& url, std::size_t maxBytes) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back(wire::kAcceptAnyHeader);
  req.headers.push_back(wire::kNoCacheHeader);
  http::ClientSettings settings = MakeSettings(true);
  // The smaller limit wins, with 0 counting as unset: 0 or 10 MB against a maxBytes of 1 MB gives
  // 1 MB, while 512 KB stays.
  if (settings.maxResponseBytes == 0 || settings.maxResponseBytes > maxBytes)
    settings.maxResponseBytes = maxBytes;
  http::Client client(settings);
  http::Response resp = client.Perform(req);
  if (IsFailure(resp)) RaiseFailure(resp, base::MaskUrlPassword(url), "");
  // The explicit move is needed because a member of a local is otherwise copied on return.
  return std::move(resp.body);
}

std::string MultipartBoundary(const std::string& contentType) {
  if (!base::text::StartsWithIgnoringAsciiCase(contentType, wire::kMultipartRelated)) return {};
  const auto at = contentType.find("boundary=");
  if (at == std::string::npos) return {};
  // Skips the nine characters of "boundary=" and keeps what precedes the next semicolon:
  // "boundary=abc; start=x" gives "abc".
  std::string boundary = contentType.substr(at + 9);
  const auto semicolon = boundary.find(';');
  if (semicolon != std::string::npos && semicolon != 0) boundary.resize(semicolon);
  return boundary;
}

}  // namespace soap
