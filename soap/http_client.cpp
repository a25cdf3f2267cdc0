/*
 * Sends HTTP requests through libcurl, one at a time per client, and returns a response or a
 * described failure. Perform prepares the handles and the request state in Impl, Configure sets
 * the options, and Run drives the transfer by socket events until it ends. The callbacks receive
 * the Impl pointer and work on its fields: they collect the body, record the sockets and timer
 * that Run waits for, and set a flag when they stop a transfer, from which Perform names the
 * cause. The connection is kept after a completed exchange and dropped after a failed one. Nothing
 * here locks this state, so a client must not run two requests at once.
 */
#include "soap/http_client.h"
#include "soap/http_trace.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>

#include "base/c_handle.h"
#include "soap/errors.h"
#include "soap/messages.h"
#include "soap/wire.h"

namespace soap::http {
namespace {

constexpr std::size_t kMaxFailureText = 255;

using EasyFree = base::CFree<curl_easy_cleanup>;
using MultiFree = base::CFree<curl_multi_cleanup>;
using SlistFree = base::CFree<curl_slist_free_all>;
using UrlFree = base::CFree<curl_url_cleanup>;
using CurlFree = base::CFree<curl_free>;

// libcurl wants its global set-up done once before other use; call_once lets every client and
// IsHttpUrl ask for it, also from several threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts a certificate whose only fault is its validity period; every other error still fails.
int VerifyIgnoringDates(int preverifyOk, X509_STORE_CTX* ctx) {
  // OpenSSL calls this for the certificates of the chain; returning 1 goes on with the check and 0
  // ends the handshake.
  if (preverifyOk) return 1;
  const int err = X509_STORE_CTX_get_error(ctx);
  if (err == X509_V_ERR_CERT_HAS_EXPIRED || err == X509_V_ERR_CERT_NOT_YET_VALID) {
    // The stored error is cleared as well, because libcurl reads the verification result again
    // after the handshake.
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 1;
  }
  return 0;
}

// libcurl calls this with its OpenSSL context before connecting. SSL_VERIFY_PEER stays on, so a 0
// from the callback still refuses the certificate.
CURLcode IgnoreDatesInContext(CURL*, void* sslctx, void*) {
  SSL_CTX_set_verify(static_cast<SSL_CTX*>(sslctx), SSL_VERIFY_PEER, VerifyIgnoringDates);
  return CURLE_OK;
}

// Zero and negative settings select the default, so a time-out cannot be switched off by setting
// it to 0.
int OrDefault(int ms, int fallback) { return ms > 0 ? ms : fallback; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The CA bundle as the curl tool picks it: the setting, else CURL_CA_BUNDLE, else SSL_CERT_FILE.
// libcurl itself reads none of these variables.
std::string CaFile(const ClientSettings& cfg) {
  if (!cfg.caFile.empty()) return cfg.caFile;
  if (std::string v = Env("CURL_CA_BUNDLE"); !v.empty()) return v;
  return Env("SSL_CERT_FILE");
}

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > kMaxFailureText) text.resize(kMaxFailureText);
  return text;
}

}  // namespace

// libcurl holds this object's address as callback data, so it must stay in place for as long as
// the handles are in use.
struct Client::Impl {
  ClientSettings settings;
  std::unique_ptr<CURL, EasyFree> easy;
  // The transfer runs in a multi handle of its own, which keeps the connection between exchanges.
  // Driving it by socket events spares libcurl two polls of its own per exchange.
  std::unique_ptr<CURLM, MultiFree> multi;
  std::vector<pollfd> sockets;                                    // what libcurl asks to be watched
  std::optional<std::chrono::steady_clock::time_point> timerDue;  // when libcurl next wants to run

  // Per-request state the callbacks see.
  const Request* request = nullptr;
  // Points to a local variable of Perform, and is null between exchanges.
  Response* response = nullptr;
  std::size_t uploaded = 0;
  std::size_t maxBody = 0;
  // libcurl reports a stopped transfer with a general code; these flags keep the actual cause for
  // Perform.
  bool shortBody = false;
  bool idleTimeout = false;
  bool tooLarge = false;
  bool aborted = false;
  int idleLimitMs = 0;
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t lastUp = 0, lastDown = 0;
  // libcurl writes into this buffer while it is set on the handle, so it lives here and not in a
  // function's frame.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<Trace> trace;  // with traceFile: the header blocks of the exchange in flight
  std::string headersOut, headersIn;

  // Only the header blocks are gathered, since Perform hands both bodies to the trace itself. The
  // data has no terminating zero, hence the explicit size.
  static int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (type == CURLINFO_HEADER_OUT) self->headersOut.append(data, size);
    if (type == CURLINFO_HEADER_IN) self->headersIn.append(data, size);
    return 0;
  }

  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    std::string& body = self->response->body;
    // The body never exceeds maxBody, so the subtraction cannot wrap, whereas a sum could
    // overflow. With a limit of 100 and 90 bytes held, 10 more fit and 11 end the transfer.
    if (n > self->maxBody - body.size()) {
      self->tooLarge = true;
      return 0;  // ends the transfer
    }
    if (body.empty()) {
      // Announced lengths within the limit are reserved at once, so the body is not regrown.
      curl_off_t announced = -1;
      if (curl_easy_getinfo(self->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
          announced > 0 && static_cast<std::size_t>(announced) <= self->maxBody)
        body.reserve(static_cast<std::size_t>(announced));
    }
    // With capacity 1000, 900 bytes held, 300 arriving and a limit of 1500, doubling would give
    // 2000 and the limit cuts that to 1500. The check at the top ensures that the result is still
    // large enough.
    if (body.size() + n > body.capacity())  // grow geometrically, but never past the limit
      body.reserve(std::min(std::max(body.capacity() * 2, body.size() + n), self->maxBody));
    body.append(data, n);
    if (self->request->onReceivingData) self->request->onReceivingData(body.size(), 0);
    return n;
  }

  // Hands over the next piece of the request body, at most singleSendLimit bytes. A 10-byte body
  // with a limit of 4 goes out as 4, 4 and 2; the 0 after that tells libcurl that the upload is
  // complete.
  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::string_view body = self->request->body;
    const std::size_t room = std::min(size * count, self->request->singleSendLimit);
    const std::size_t n = std::min(room, body.size() - self->uploaded);
    // Nothing can be handed over although bytes remain, as with a limit of 0. Returning 0 would
    // pass for a normal end, so the transfer is aborted.
    if (n == 0 && self->uploaded < body.size()) {
      self->shortBody = true;
      return CURL_READFUNC_ABORT;
    }
    std::memcpy(buffer, body.data() + self->uploaded, n);
    self->uploaded += n;
    if (self->request->onPostingData) self->request->onPostingData(self->uploaded, body.size());
    return n;
  }

  // Only the reason phrase is read here: libcurl has no getter for it.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {  // a new status line: an interim or redirected response ends
      const auto sp1 = line.find(' ');
      // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason starts at 13. A line
      // without a second space gives an empty reason.
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      self->response->reason =
          sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
    }
    return n;
  }

  // Ends a transfer that has neither sent nor received a byte for the time allowed.
  static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<Impl*>(user);
    const auto now = std::chrono::steady_clock::now();
    // A change in either counter counts as activity and restarts the idle clock.
    if (dlnow != self->lastDown || ulnow != self->lastUp) {
      self->lastDown = dlnow;
      self->lastUp = ulnow;
      self->lastActivity = now;
      return 0;
    }
    // The send limit applies while part of an upload of known size is outstanding, such as 40 of
    // 100 bytes; at other times, including the wait for an answer, the receive limit does.
    const bool sending = ultotal > 0 && ulnow < ultotal;
    const int limit = sending ? OrDefault(self->settings.sendTimeoutMs, kDefaultTimeoutMs)
                              : OrDefault(self->settings.receiveTimeoutMs, kDefaultTimeoutMs);
    // A non-zero return makes libcurl abort; the limit is kept for the message.
    if (now - self->lastActivity > std::chrono::milliseconds(limit)) {
      self->idleTimeout = true;
      self->idleLimitMs = limit;
      return 1;
    }
    return 0;
  }

  // libcurl calls this when its interest in a socket changes. The list has one entry per
  // descriptor, so a repeated call updates the events instead of adding a second entry.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& sockets = static_cast<Impl*>(user)->sockets;
    auto it = std::find_if(sockets.begin(), sockets.end(), [fd](const pollfd& p) { return p.fd == fd; });
    if (what == CURL_POLL_REMOVE) {
      if (it != sockets.end()) sockets.erase(it);
      return 0;
    }
    if (it == sockets.end()) it = sockets.insert(sockets.end(), pollfd{fd, 0, 0});
    // CURL_POLL_INOUT has both bits set, so testing them separately covers it too.
    it->events =
        static_cast<short>(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
    return 0;
  }

  // Only records the time, because libcurl must not be called back from here; Run acts on it. A
  // negative value cancels the timer, and 0 makes it due at once.
  static int OnTimer(CURLM*, long timeoutMs, void* user) {
    auto& due = static_cast<Impl*>(user)->timerDue;
    if (timeoutMs < 0)
      due.reset();
    else
      due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
  }

  // Runs the exchange set up on the easy handle to its end; its result code.
  CURLcode Run();

  // Sets every option of one exchange; false when memory ran out.
  bool Configure(CURL* c, const Request& request, std::unique_ptr<curl_slist, SlistFree>& headers);
};

// Perform resets the handle between exchanges, so everything is set anew here. libcurl does not
// copy the header list, which is why the caller owns it and keeps it until the transfer is over.
bool Client::Impl::Configure(CURL* c, const Request& request,
                             std::unique_ptr<curl_slist, SlistFree>& headers) {
  const ClientSettings& cfg = settings;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the request target goes out as the URL spells it
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs never use signals; no handlers set per call
  curl_easy_setopt(c, CURLOPT_USERAGENT, cfg.agent.c_str());
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(OrDefault(cfg.connectTimeoutMs, kDefaultTimeoutMs)));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(OrDefault(cfg.callTimeoutMs, kDefaultCallTimeoutMs)));
  // This refuses a response by its announced length; OnWrite catches those that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
  // Without this libcurl would not call OnProgress, and the idle limits would have no effect.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  if (trace) {
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Impl::OnDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  }
  // With an empty setting libcurl still follows the usual proxy environment variables.
  if (!cfg.proxy.empty()) {
    std::string bypass = cfg.proxyBypass;
    // libcurl separates the entries by commas, so "a;b" becomes "a,b". It copies the string, so
    // the local may go.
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
  if (const std::string ca = CaFile(cfg); !ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  // The directory from the environment is left out when a CA file is configured, so that it does
  // not add to the authorities chosen there.
  if (const std::string dir = Env("SSL_CERT_DIR"); !dir.empty() && cfg.caFile.empty())
    curl_easy_setopt(c, CURLOPT_CAPATH, dir.c_str());

  auto addHeader = [&](const std::string& line) {
    // Appending returns the list's head: a new one only for the first line.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) return false;
    // Resetting to the head already held would free the list, so ownership is taken for the first
    // line only.
    if (!headers) headers.reset(head);
    return true;
  };
  for (const auto& h : request.headers) {
    // libcurl drops a header written "Name:"; "Name;" sends it with no value.
    if (!addHeader(!h.empty() && h.back() == ':' ? h.substr(0, h.size() - 1) + ";" : h)) return false;
  }
  if (request.method == "POST") {
    if (!addHeader(wire::kNoExpectHeader)) return false;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // A body that fits in one send is passed by pointer and not copied, so the request has to
    // outlive the transfer. OnRead, and with it onPostingData, is used for larger bodies only.
    if (request.body.size() <= request.singleSendLimit) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Impl::OnRead);
      curl_easy_setopt(c, CURLOPT_READDATA, this);
    }
  } else {
    // A method other than "POST" is sent as a GET, without the request's body.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  return true;
}

CURLcode Client::Impl::Run() {
  using Clock = std::chrono::steady_clock;
  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, easy.get()) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  int running = 0;
  // This first call starts the transfer; during it libcurl names its sockets and timer through
  // OnSocket and OnTimer.
  CURLMcode mc = curl_multi_socket_action(m, CURL_SOCKET_TIMEOUT, 0, &running);
  std::vector<pollfd> ready;
  // An exchange that may be aborted looks at its flag at least this often.
  const std::atomic<bool>* abort = request->abort;
  const long long longestWait = abort ? 20 : 1000;
  while (mc == CURLM_OK && running > 0) {
    // Leaving here keeps the general receive error as the result, but Perform looks at aborted
    // first.
    if (abort && abort->load()) {
      aborted = true;
      break;
    }
    // The transfer runs at least once a second whatever happens, so that the progress callback
    // sees an idle connection.
    const auto now = Clock::now();
    const auto due = timerDue.value_or(now + std::chrono::seconds(1));
    // A timer due in 350 ms gives a wait of 350, or 20 with an abort flag; an overdue one gives 0.
    // Rounding up avoids waking just before the timer and spinning.
    const int wait = static_cast<int>(std::clamp<long long>(
        std::chrono::ceil<std::chrono::milliseconds>(due - now).count(), 0, longestWait));
    // A copy is polled because OnSocket may add or erase entries while the loop below calls into
    // libcurl.
    ready = sockets;
    int n = 0;
    // libcurl may have no socket to watch for a while, for example during name resolution; then
    // only time has to pass.
    if (!ready.empty())
      n = poll(ready.data(), ready.size(), wait);
    else if (wait > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    if (n < 0) {
      // A signal cut the wait short, which is no failure. Other poll errors end the loop with the
      // receive error.
      if (errno == EINTR) continue;
      break;
    }
    if (n > 0) {
      for (const pollfd& p : ready) {
        if (p.revents == 0 || mc != CURLM_OK) continue;
        // A hang-up counts as readable, so that libcurl reads the remaining data and sees the end
        // itself.
        const int mask = ((p.revents & (POLLIN | POLLHUP)) ? CURL_CSELECT_IN : 0) |
                         ((p.revents & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                         ((p.revents & (POLLERR | POLLNVAL)) ? CURL_CSELECT_ERR : 0);
        mc = curl_multi_socket_action(m, p.fd, mask, &running);
      }
    } else if (timerDue && Clock::now() >= *timerDue) {
      mc = curl_multi_socket_action(m, CURL_SOCKET_TIMEOUT, 0, &running);
    } else {
      // Nothing happened in this round. An empty mask still makes libcurl run the transfer, and so
      // lets OnProgress notice an idle connection.
      for (const pollfd& p : ready)
        if (mc == CURLM_OK) mc = curl_multi_socket_action(m, p.fd, 0, &running);
    }
  }
  // This result stands when the loop ended without a completion message, as after an abort or a
  // failed poll.
  CURLcode rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
  int left = 0;
  // The messages have to be read before the handle is removed, since removal discards them.
  while (CURLMsg* msg = curl_multi_info_read(m, &left))
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) rc = msg->data.result;
  curl_multi_remove_handle(m, easy.get());
  return rc;
}

Client::Client(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  if (!settings.traceFile.empty()) impl_->trace = Trace::Open(settings.traceFile);
  // Moved last, because the trace file's name is read from settings just above.
  impl_->settings = std::move(settings);
}

Client::~Client() = default;

// Reports transport failures in the response's failure fields. An HTTP error status such as 500 is
// not one of them: it comes back in status with its body.
Response Client::Perform(const Request& request) {
  Impl& s = *impl_;
  Response response;
  auto fail = [&](Failure failure, std::string text) {
    // Frees the handles, so the pointer c below must not be used after a call to fail. The next
    // Perform creates new ones.
    s.multi.reset();  // a failed exchange leaves no connection behind
    s.easy.reset();
    response.failure = failure;
    response.failureText = OneLine(std::move(text));
    return std::move(response);
  };
  if (!s.easy) {
    s.easy.reset(curl_easy_init());
    s.multi.reset(curl_multi_init());
    if (!s.easy || !s.multi) return fail(Failure::Transfer, messages::kOutOfMemory);
    // Entries left by a failed exchange belong to closed sockets and must not be polled for the
    // new handle.
    s.sockets.clear();
    s.timerDue.reset();
    curl_multi_setopt(s.multi.get(), CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    curl_multi_setopt(s.multi.get(), CURLMOPT_SOCKETDATA, &s);
    curl_multi_setopt(s.multi.get(), CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    curl_multi_setopt(s.multi.get(), CURLMOPT_TIMERDATA, &s);
  } else {
    curl_easy_reset(s.easy.get());  // options go, the open connection stays
  }
  CURL* c = s.easy.get();
  s.request = &request;
  s.response = &response;
  s.uploaded = 0;
  s.maxBody = s.settings.maxResponseBytes > 0 ? s.settings.maxResponseBytes : kDefaultMaxResponseBytes;
  s.shortBody = s.idleTimeout = s.tooLarge = s.aborted = false;
  s.lastUp = s.lastDown = 0;
  // Set now, so that the time since the previous exchange does not count as idle.
  s.lastActivity = std::chrono::steady_clock::now();
  s.errorBuffer[0] = 0;

  std::unique_ptr<curl_slist, SlistFree> headers;
  s.headersOut.clear();
  s.headersIn.clear();
  const CURLcode rc = s.Configure(c, request, headers) ? s.Run() : CURLE_OUT_OF_MEMORY;
  // The trace is written before the results are sorted out, so it covers failed exchanges too,
  // while the body and error text are still in place.
  if (s.trace)
    s.trace->Record(
        request.method, request.url, s.headersOut, request.body, s.headersIn, response.body,
        rc == CURLE_OK ? std::string() : (s.errorBuffer[0] ? s.errorBuffer : curl_easy_strerror(rc)));
  // The easy handle outlives this call but the header list does not, so the handle must not keep a
  // pointer to it.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  s.request = nullptr;
  s.response = nullptr;
  // Checked before the result code, which for an abort is merely a receive error.
  if (s.aborted) return fail(Failure::Aborted, messages::kCallAborted);
  if (rc != CURLE_OK) {
    if (s.shortBody) return fail(Failure::ShortBody, {});
    // Either OnWrite counted too many bytes or libcurl refused the announced length; both give the
    // same message.
    if (s.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(Failure::Transfer, Format(messages::kResponseTooLarge, {std::to_string(s.maxBody)}));
    if (s.idleTimeout)
      return fail(Failure::Transfer, Format(messages::kIdleTimeout, {std::to_string(s.idleLimitMs)}));
    if (rc == CURLE_OUT_OF_MEMORY) return fail(Failure::Transfer, messages::kOutOfMemory);
    // The buffer is empty for some errors; the general text for the code then takes its place.
    return fail(Failure::Transfer, s.errorBuffer[0] ? s.errorBuffer : curl_easy_strerror(rc));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // The string belongs to the handle and is copied, cut to 255 bytes; it is null when the response
  // names no type.
  if (char* type = nullptr; curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    response.contentType = std::string(type).substr(0, 255);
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
    // curl_url_get allocates the text, which has to go back through curl_free. A missing part
    // reads as an empty string.
    std::unique_ptr<char, CurlFree> owned(value);
    return std::string(value);
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  return (scheme == "http" || scheme == "https") && !part(CURLUPART_HOST).empty();
}

}  // namespace soap::http
