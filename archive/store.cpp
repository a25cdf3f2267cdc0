/*
 * Works out facts about the archive from plain strings and rows, without opening a store. One
 * group of functions handles the location: it tells a PostgreSQL URL from a file path, hides or
 * splits off the password, and puts it back; whatever is not such a URL passes through unchanged.
 * Another reckons the time left to answer a commercial invoice, counting from the earlier of
 * arrival and the end of the issue day. The rest builds record keys and verifies the check digits
 * of Turkish tax and identity numbers. The functions share no mutable state.
 */
#include "archive/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "archive/errors.h"
#include "archive/messages.h"
#include "base/date.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"

namespace archive {

bool IsPostgresLocation(const std::string& location) {
  return base::text::StartsWithIgnoringAsciiCase(location, "postgresql://") ||
         base::text::StartsWithIgnoringAsciiCase(location, "postgres://");
}

std::string RedactLocation(const std::string& location) {
  if (!IsPostgresLocation(location)) return location;
  // user:password@ as every URL's password is hidden, however the password is written.
  std::string out = base::MaskUrlPassword(location);
  // A password given as a parameter (?password=..., in any case, as libpq reads keys) is hidden too.
  for (std::size_t p = base::text::AsciiLower(out).find("password="); p != std::string::npos;
       p = base::text::AsciiLower(out).find("password=", p + 12)) {
    // Lowering ASCII letters keeps the length, so a position found in the lowered copy fits the
    // original. The search resumes 12 characters on, past the 9 of "password=" and the 3 of the
    // mask, and so ends. It matches inside longer names too, such as sslpassword=.
    const std::size_t valueEnd = std::min(out.find('&', p), out.size());
    out.replace(p + 9, valueEnd - p - 9, "***");
  }
  return out;
}

// Collects the forms in which the location's password may show up in a message, the full one
// first, and replaces each occurrence with a mask. The full password has to go before its pieces,
// or replacing a piece would stop the whole from matching.
std::string WithoutPasswordOf(std::string message, const std::string& location) {
  if (!IsPostgresLocation(location)) return message;
  std::vector<std::string> secrets;
  // user:password@host: libpq ends the user's part at the first "@", MaskUrlPassword at the last, so
  // a password with an "@" in it may come back as part of a host name: every piece of it is hidden.
  const std::string masked = base::MaskUrlPassword(location);
  if (const auto star = masked.find(":***@"); star != std::string::npos) {
    const std::size_t end = location.size() - (masked.size() - star - 4);
    const std::string password = location.substr(star + 1, end - star - 1);
    secrets.push_back(password);
    std::size_t from = 0;
    for (std::size_t at; (at = password.find('@', from)) != std::string::npos; from = at + 1)
      secrets.push_back(password.substr(from, at - from));
    secrets.push_back(password.substr(from));
  }
  // Only used to find the key in any case; the value itself is cut from the location, as its case
  // matters.
  const std::string lower = base::text::AsciiLower(location);
  for (std::size_t p = lower.find("password="); p != std::string::npos; p = lower.find("password=", p + 9))
    secrets.push_back(location.substr(p + 9, std::min(location.find('&', p), location.size()) - p - 9));
  for (const std::string& secret : secrets) {
    if (secret.size() < 3 && secret != secrets.front()) continue;  // a short piece of a longer one
    // An empty secret in first place gets past the check above, and find would match it at 0
    // forever.
    if (secret.empty()) continue;
    for (std::size_t at; (at = message.find(secret)) != std::string::npos;)
      message.replace(at, secret.size(), "***");
  }
  return message;
}

namespace {

// Decodes %XX once and does not look at the result again, so %2541 gives %41. A "%" without two
// hex digits after it stays as written, and "+" is not turned into a space.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

LocationPassword SplitLocationPassword(const std::string& location) {
  LocationPassword split{location, ""};
  if (!IsPostgresLocation(location)) return split;
  std::string& url = split.location;
  // user:password@ in the authority, as libpq reads it: the user's part ends at the first "@".
  const std::size_t start = url.find("://") + 3;
  const std::size_t at = url.find('@', start);
  const std::size_t path = url.find_first_of("/?", start);
  // An "@" after the first "/" or "?" belongs to the path or the parameters and ends no user's
  // part.
  if (at != std::string::npos && (path == std::string::npos || at < path)) {
    const std::size_t colon = url.find(':', start);
    if (colon != std::string::npos && colon < at) {
      split.password = PercentDecoded(url.substr(colon + 1, at - colon - 1));
      // Removes the colon and the password but leaves the "@", so u:pw@h becomes u@h.
      url.erase(colon, at - colon);
    }
  }
  // password=... among the parameters.
  if (const std::size_t query = url.find('?'); query != std::string::npos) {
    std::string kept;
    std::size_t from = query + 1;
    // A start equal to the size is allowed, as after a trailing "&": it yields an empty pair,
    // which is dropped, and then from passes the size and the loop ends.
    while (from <= url.size()) {
      const std::size_t end = std::min(url.find('&', from), url.size());
      const std::string pair = url.substr(from, end - from);
      if (base::text::AsciiLower(pair.substr(0, 9)) == "password=")
        split.password = PercentDecoded(pair.substr(9));
      else if (!pair.empty())
        kept += (kept.empty() ? "" : "&") + pair;
      from = end + 1;
    }
    // The "?" goes with the parameters and returns only if some remain.
    url.erase(query);
    if (!kept.empty()) url += "?" + kept;
  }
  return split;
}

// The counterpart of SplitLocationPassword, which decodes what is encoded here. The password is
// added as a parameter, encoded so that an "&" in it does not end the value early.
std::string WithLocationPassword(const std::string& location, const std::string& password) {
  if (password.empty() || !IsPostgresLocation(location)) return location;
  return location + (location.find('?') == std::string::npos ? "?" : "&") +
         "password=" + base::PercentEncoded(password);
}

// Leaves the password out, so the key stays the same when the password changes or is missing from
// the location.
std::string LocationKeyringKey(const std::string& location) {
  return "archive " + SplitLocationPassword(location).location;
}

// An unset or empty XDG_DATA_HOME falls back to .local/share under HOME, and without HOME to the
// current directory. Nothing is created here.
std::string DefaultLocation() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = data && *data ? data : "";
  if (base.empty()) {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : ".") + "/.local/share";
  }
  return base + "/fatura/archive.sqlite";
}

namespace {

std::optional<std::time_t> ParseUtc(const std::string& text) {
  const auto at = base::UtcMoment::Parse(text);
  if (!at) return std::nullopt;
  return at->ToTimeT();
}

constexpr std::time_t kDay = 24 * 60 * 60;

}  // namespace

std::string UtcOf(std::time_t when) { return base::UtcMoment::FromTimeT(when).ToIso(); }

std::string UtcNow() { return base::UtcMoment::Now().ToIso(); }

// A clock that started at or before this moment has 0 days left in AnswerDaysLeft, which uses the
// same kAnswerDays. An unreadable now comes back unchanged.
std::string AnswerWindowStart(const std::string& now) {
  const auto at = ParseUtc(now);
  return at ? UtcOf(*at - kAnswerDays * kDay) : now;
}

// The earlier of the two moments, so a document fetched days after its issue gets no fresh period.
// They are compared as text, which gives the order in time only while both have the same ISO form.
// An unreadable issue date leaves the arrival.
std::string AnswerClockStart(const Row& row) {
  const std::string issued = row.issueDate + kIssueDayEnd;
  return ParseUtc(issued) && issued < row.arrivedAt ? issued : row.arrivedAt;
}

// No value means that no answer period applies or a time could not be read; 0 means that the
// period is over.
std::optional<int> AnswerDaysLeft(const Row& row, const std::string& now) {
  if (invoice::KindNamed(row.kind) != invoice::DocumentKind::Invoice ||
      invoice::FamilyOf(row.profile) != invoice::ProfileFamily::Commercial)
    return std::nullopt;
  const auto arrived = ParseUtc(AnswerClockStart(row)), at = ParseUtc(now);
  if (!arrived || !at) return std::nullopt;
  const std::time_t left = *arrived + kAnswerDays * kDay - *at;
  // Rounds up, so a day begun counts whole: 1 second left gives 1, 86400 still 1, 86401 gives 2.
  return left <= 0 ? 0 : static_cast<int>((left + kDay - 1) / kDay);
}

}  // namespace archive

namespace archive {

// Without a taxpayer the direction is dropped as well and the key is the document's alone.
std::string RecordKey(const std::string& taxpayer, const std::string& direction, const std::string& docKey) {
  return taxpayer.empty() ? docKey : taxpayer + "/" + direction + "/" + docKey;
}

namespace {
// True for an empty string, so callers check the length first.
bool AllDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

// The tenth digit checks the nine before it. For 1234567890 each shifted digit is 0, the sum is 0
// and the check digit 0, so it passes.
bool IsValidVkn(const std::string& n) {
  if (n.size() != 10 || !AllDigits(n)) return false;
  int sum = 0;
  for (int i = 0; i < 9; ++i) {
    const int shifted = (n[static_cast<std::size_t>(i)] - '0' + 9 - i) % 10;
    int weighted = (shifted * (1 << (9 - i))) % 9;
    // The factor is a power of two, so only a shifted 9 leaves remainder 0 here, and it counts as
    // 9: a leading 0 shifts to 9, and 9 * 512 % 9 is 0.
    if (shifted != 0 && weighted == 0) weighted = 9;
    sum += weighted;
  }
  // The outer remainder turns 10 into 0 when the sum is a multiple of ten.
  return (10 - sum % 10) % 10 == n[9] - '0';
}

// Two check digits end the number. In 10000000146 odd is 2 and even 0, so 14 gives the tenth digit
// 4; the first ten digits add up to 6, the last one.
bool IsValidTckn(const std::string& n) {
  if (n.size() != 11 || !AllDigits(n) || n[0] == '0') return false;
  auto d = [&](std::size_t i) { return n[i] - '0'; };
  const int odd = d(0) + d(2) + d(4) + d(6) + d(8), even = d(1) + d(3) + d(5) + d(7);
  // The difference can be negative and % keeps the sign, so 10 is added: odd 1 and even 36 give
  // -29, then -9, then 1.
  if (((odd * 7 - even) % 10 + 10) % 10 != d(9)) return false;
  int sum = 0;
  for (std::size_t i = 0; i < 10; ++i) sum += d(i);
  return sum % 10 == d(10);
}

}  // namespace archive
