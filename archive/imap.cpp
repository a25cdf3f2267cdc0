/*
 * Reads and files the messages of one IMAP folder through a single libcurl handle. The constructor
 * checks the URL and sets the options that last; after that every exchange passes through Perform,
 * either as a custom command sent by Command or as a message download by Fetch. The exchanges
 * share the buffers and the size limit in State, so calls on one mailbox must not overlap. Fetch
 * needs the UIDVALIDITY that UidValidity returns, and failures come out as MailboxError with a
 * kind that separates network, service, configuration and malformed input.
 */
#include "archive/imap.h"

#include <curl/curl.h>

#include <cctype>
#include <regex>

#include "base/c_handle.h"
#include "base/text.h"
#include "base/url.h"

namespace archive {

// libcurl keeps the address of error, so this object must stay where it is for as long as the
// handle is used.
struct ImapMailbox::State {
  base::CHandle<CURL, curl_easy_cleanup> easy{curl_easy_init()};
  std::string received;
  std::uint64_t limit = 0;
  bool overLimit = false;
  char error[CURL_ERROR_SIZE] = {};
};

namespace {

constexpr std::size_t kHeadersKept = std::size_t{4} << 20;  // what a command's answer may hold

// Nothing is escaped here, so the name must have passed MailboxFolder, which refuses quotes,
// backslashes and line ends.
std::string Quoted(const std::string& folder) { return "\"" + folder + "\""; }

// Returning fewer bytes than were offered makes libcurl abort the transfer, which Perform then
// reports as a failed exchange.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (s->size() + n > kHeadersKept) return 0;
  s->append(data, n);
  return n;
}

}  // namespace

// The host pattern has no '@', so a URL carrying a user name is refused. The folder is everything
// after the first slash behind the host, so INBOX/2026 stays whole, and it cannot be empty.
std::string MailboxFolder(const std::string& url) {
  static const std::regex kUrl(R"(^(imaps?)://([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?/(.+)$)");
  std::smatch m;
  if (!std::regex_match(url, m, kUrl))
    throw MailboxError(
        "'" + base::text::EscapeControls(url) + "' is not a mailbox: imaps://HOST[:PORT]/FOLDER",
        base::ErrorKind::Config);
  std::string folder = m[4];
  // A quote, backslash or line end could break out of the quoted name in a command; % and * are
  // wildcards in IMAP.
  if (folder.find_first_of("\"\\\r\n%*") != std::string::npos || folder.back() == '/')
    throw MailboxError("the mailbox's folder '" + base::text::EscapeControls(folder) + "' cannot be used",
                       base::ErrorKind::Config);
  return folder;
}

ImapMailbox::ImapMailbox(ImapSettings settings) : s_(std::move(settings)), state_(std::make_unique<State>()) {
  folder_ = MailboxFolder(s_.url);
  // The folder is the URL's tail, so cutting its length off leaves scheme, host and port with the
  // closing slash, ready for a folder to be appended.
  base_ = s_.url.substr(0, s_.url.size() - folder_.size());
  if (!state_->easy) throw MailboxError("libcurl: out of memory", base::ErrorKind::General);
  CURL* e = state_->easy.get();
  // These options stay on the handle for every later exchange; libcurl copies the strings it is
  // given here.
  curl_easy_setopt(e, CURLOPT_USERNAME, s_.user.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, s_.password.c_str());
  // TLS always: imaps, or STARTTLS that must succeed; the server's certificate and name checked.
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, s_.caFile.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, s_.timeoutSeconds);
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, state_->error);
}

ImapMailbox::~ImapMailbox() = default;

// A null custom means a plain download of what the URL names. The caller sets state_->limit first,
// since this resets the other per-exchange state but not the limit.
std::string ImapMailbox::Perform(const std::string& url, const char* custom) {
  CURL* e = state_->easy.get();
  state_->received.clear();
  state_->overLimit = false;
  state_->error[0] = '\0';
  std::string answer;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Set every time, also to null: the handle remembers the last command and would otherwise send
  // it again in place of a download.
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Collect);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, state_.get());
  // The unary plus turns the lambda into a plain function pointer, which the variadic
  // curl_easy_setopt needs.
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* st = static_cast<State*>(user);
        const std::size_t n = size * count;
        if (st->received.size() + n > st->limit) {
          st->overLimit = true;
          return 0;
        }
        st->received.append(data, n);
        return n;
      });
  const CURLcode rc = curl_easy_perform(e);
  if (rc != CURLE_OK) {
    // Tested before the code itself, because libcurl reports the callback's refusal only as a
    // write error.
    if (state_->overLimit)
      throw MailboxError("a message larger than " + std::to_string(s_.maxMessageBytes >> 20) + " MiB",
                         base::ErrorKind::Malformed);
    const std::string detail = state_->error[0] ? state_->error : curl_easy_strerror(rc);
    if (rc == CURLE_LOGIN_DENIED)
      throw MailboxError("the server refused the user " + s_.user + " and its password",
                         base::ErrorKind::Service);
    // Failures to reach the server or to agree on TLS, a rejected certificate included, count as
    // Network; whatever else goes wrong is the Service's.
    const bool away = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                      rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_SSL_CONNECT_ERROR ||
                      rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_RECV_ERROR ||
                      rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_USE_SSL_FAILED;
    throw MailboxError(base_ + ": " + detail, away ? base::ErrorKind::Network : base::ErrorKind::Service);
  }
  // A custom command's untagged answers come as the exchange's lines.
  return custom ? answer + state_->received : state_->received;
}

// With the folder in the URL, libcurl selects it before sending the command, as the UID commands
// require; STATUS names its folder itself and runs without a selection.
std::string ImapMailbox::Command(const std::string& command, bool inFolder) {
  state_->limit = kHeadersKept;
  return Perform(inFolder ? base_ + base::PercentEncoded(folder_, "/") : base_, command.c_str());
}

std::string ImapMailbox::UidValidity() {
  const std::string answer = Command("STATUS " + Quoted(folder_) + " (UIDVALIDITY)", false);
  std::smatch m;
  if (!std::regex_search(answer, m, std::regex(R"(UIDVALIDITY ([0-9]+))")))
    throw MailboxError("the server named no UIDVALIDITY for " + folder_, base::ErrorKind::Service);
  return m[1];
}

std::vector<std::uint64_t> ImapMailbox::Uids() {
  std::vector<std::uint64_t> uids;
  const std::string answer = Command("UID SEARCH ALL", true);
  // Takes every SEARCH line, as the answer may hold more than one: "* SEARCH 3 17" gives 3 and 17,
  // and a line without numbers gives nothing.
  for (std::size_t at = answer.find("* SEARCH"); at != std::string::npos;
       at = answer.find("* SEARCH", at + 1)) {
    const std::size_t end = std::min(answer.find('\n', at), answer.size());
    const std::string line = answer.substr(at + 8, end - at - 8);
    for (std::size_t p = 0; p < line.size();) {
      while (p < line.size() && !std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
      std::size_t q = p;
      while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q]))) ++q;
      // At most 19 digits always fit in 64 bits, so stoull cannot throw for range.
      if (q > p && q - p < 20) uids.push_back(std::stoull(line.substr(p, q - p)));
      p = q;
    }
  }
  // Leaves the numbers ascending and each once, even when the answer repeats a line.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

// A size of 0 means that the server named none, not that the message is empty.
std::pair<std::uint64_t, bool> ImapMailbox::SizeAndSeen(std::uint64_t uid) {
  const std::string answer = Command("UID FETCH " + std::to_string(uid) + " (FLAGS RFC822.SIZE)", true);
  std::smatch m;
  const bool seen = answer.find("\\Seen") != std::string::npos;
  if (!std::regex_search(answer, m, std::regex(R"(RFC822\.SIZE ([0-9]{1,19}))"))) return {0, seen};
  return {std::stoull(m[1]), seen};
}

// Downloading a message by its URL makes the server mark it \Seen; this takes the mark off again.
void ImapMailbox::Unsee(std::uint64_t uid) {
  Command("UID STORE " + std::to_string(uid) + " -FLAGS (\\Seen)", true);
}

std::string ImapMailbox::Fetch(const std::string& uidValidity, std::uint64_t uid) {
  state_->limit = s_.maxMessageBytes;
  // The UIDVALIDITY in the URL: a folder made anew since is refused, never another message read.
  return Perform(base_ + base::PercentEncoded(folder_, "/") + ";UIDVALIDITY=" + uidValidity +
                     "/;UID=" + std::to_string(uid),
                 nullptr);
}

// Adds to the flags already set. The keyword goes into the command as given, so it must be a valid
// IMAP flag name.
void ImapMailbox::Flag(std::uint64_t uid, const std::string& keyword) {
  Command("UID STORE " + std::to_string(uid) + " +FLAGS (\\Seen " + keyword + ")", true);
}

void ImapMailbox::Move(std::uint64_t uid, const std::string& folder) {
  MailboxFolder(base_ + folder);  // the same checks as the mailbox's own folder
  // MOVE is an IMAP extension; when the server rejects it, Perform throws.
  Command("UID MOVE " + std::to_string(uid) + " " + Quoted(folder), true);
}

}  // namespace archive
