#include "soap/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace soap::http {
namespace {

constexpr int kDefaultTimeoutMs = 60000;
constexpr std::size_t kMaxReasonLength = 4096;

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts a certificate whose only fault is its validity period; every other error still fails.
int VerifyIgnoringDates(int preverifyOk, X509_STORE_CTX* ctx) {
  if (preverifyOk) return 1;
  const int err = X509_STORE_CTX_get_error(ctx);
  if (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  return 0;
}

CURLcode IgnoreDatesInContext(CURL*, void* sslctx, void*) {
  SSL_CTX_set_verify(static_cast<SSL_CTX*>(sslctx), SSL_VERIFY_PEER, VerifyIgnoringDates);
  return CURLE_OK;
}

int TimeoutOr(int ms) { return ms > 0 ? ms : kDefaultTimeoutMs; }

}  // namespace

struct Client::Impl {
  ClientSettings settings;
  std::unique_ptr<CURL, EasyFree> easy;

  // Per-request state the callbacks see.
  const Request* request = nullptr;
  Response* response = nullptr;
  std::size_t uploaded = 0;
  bool shortBody = false;
  bool idleTimeout = false;
  int idleLimitMs = 0;
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t lastUp = 0, lastDown = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    self->response->body.append(data, n);
    if (self->request->onReceivingData) self->request->onReceivingData(self->response->body.size(), 0);
    return n;
  }

  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::string_view body = self->request->body;
    const std::size_t room = std::min(size * count, self->request->singleSendLimit);
    const std::size_t n = std::min(room, body.size() - self->uploaded);
    if (n == 0 && self->uploaded < body.size()) {
      self->shortBody = true;
      return CURL_READFUNC_ABORT;
    }
    std::memcpy(buffer, body.data() + self->uploaded, n);
    self->uploaded += n;
    if (self->request->onPostingData) self->request->onPostingData(self->uploaded, body.size());
    return n;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {  // a new status line: an interim or redirected response ends
      self->response->contentType.reset();
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      const std::string_view reason =
          sp2 == std::string_view::npos ? std::string_view() : line.substr(sp2 + 1);
      self->response->reasonReadable = reason.size() < kMaxReasonLength;
      self->response->reason = std::string(reason);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "content-type") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        self->response->contentType = std::string(value.substr(0, 255));
      }
    }
    return n;
  }

  // Ends a transfer that has neither sent nor received a byte for the time allowed.
  static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<Impl*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != self->lastDown || ulnow != self->lastUp) {
      self->lastDown = dlnow;
      self->lastUp = ulnow;
      self->lastActivity = now;
      return 0;
    }
    const bool sending = ultotal > 0 && ulnow < ultotal;
    const int limit =
        sending ? TimeoutOr(self->settings.sendTimeoutMs) : TimeoutOr(self->settings.receiveTimeoutMs);
    if (now - self->lastActivity > std::chrono::milliseconds(limit)) {
      self->idleTimeout = true;
      self->idleLimitMs = limit;
      return 1;
    }
    return 0;
  }
};

Client::Client(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->settings = std::move(settings);
}

Client::~Client() = default;

Response Client::Perform(const Request& request) {
  Impl& s = *impl_;
  if (!s.easy) {
    s.easy.reset(curl_easy_init());
    if (!s.easy) throw ClientError("Out of memory");
  } else {
    curl_easy_reset(s.easy.get());  // options go, the open connection stays
  }
  CURL* c = s.easy.get();
  const ClientSettings& cfg = s.settings;
  Response response;
  s.request = &request;
  s.response = &response;
  s.uploaded = 0;
  s.shortBody = false;
  s.idleTimeout = false;
  s.lastUp = s.lastDown = 0;
  s.lastActivity = std::chrono::steady_clock::now();
  s.errorBuffer[0] = 0;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, cfg.agent.c_str());
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.errorBuffer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TimeoutOr(cfg.connectTimeoutMs)));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
  if (!cfg.proxy.empty()) {
    std::string bypass = cfg.proxyBypass;
    std::replace(bypass.begin(), bypass.end(), ';', ',');
    curl_easy_setopt(c, CURLOPT_PROXY, cfg.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, bypass.c_str());
  }
  if (!cfg.userName.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, cfg.userName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, cfg.password.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }
  // Certificates are always checked; the one relaxation ignores host-name and date errors only.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, cfg.ignoreCertHostAndDate ? 0L : 2L);
  if (cfg.ignoreCertHostAndDate) curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &IgnoreDatesInContext);
  if (!cfg.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cfg.caFile.c_str());

  std::unique_ptr<curl_slist, SlistFree> headers;
  auto addHeader = [&](const std::string& line) {
    // Appending returns the list's head: a new one only for the first line.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) throw ClientError("Out of memory");
    if (!headers) headers.reset(head);
  };
  for (const auto& h : request.headers) {
    // libcurl drops a header written "Name:"; "Name;" sends it with no value.
    if (!h.empty() && h.back() == ':')
      addHeader(h.substr(0, h.size() - 1) + ";");
    else
      addHeader(h);
  }
  if (request.method == "POST") {
    addHeader("Expect:");  // no 100-continue round trip before the body
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (request.body.size() <= request.singleSendLimit) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Impl::OnRead);
      curl_easy_setopt(c, CURLOPT_READDATA, &s);
    }
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  s.request = nullptr;
  s.response = nullptr;
  if (rc != CURLE_OK) {
    std::string text;
    if (s.shortBody) throw ShortBodyError("short body");
    if (s.idleTimeout)
      text = "Operation timed out: no data for " + std::to_string(s.idleLimitMs) + " milliseconds";
    else
      text = s.errorBuffer[0] ? s.errorBuffer : curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > 255) text.resize(255);
    s.easy.reset();  // a failed exchange leaves no connection behind
    throw ClientError(text);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

bool IsHttpUrl(const std::string& url) {
  GlobalInit();
  // The scheme must be written out: curl would otherwise guess one.
  if (url.find_first_of("\r\n") != std::string::npos || url.find("://") == std::string::npos) return false;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, 0) != CURLUE_OK) return std::string();
    std::unique_ptr<char, CurlFree> owned(value);
    return std::string(value);
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && !part(CURLUPART_HOST).empty();
}

std::string MaskUrlPassword(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos) return url;
  const auto authorityEnd = url.find_first_of("/?#", sep + 3);
  const auto at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at == std::string::npos || at < sep + 3) return url;
  const auto colon = url.find(':', sep + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace soap::http
