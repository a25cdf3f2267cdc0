#include "archive/store.h"

#include <sys/stat.h>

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
  // A password given as a parameter (?password=...) is hidden too.
  for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 12)) {
    const std::size_t valueEnd = std::min(out.find('&', p), out.size());
    out.replace(p + 9, valueEnd - p - 9, "***");
  }
  return out;
}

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

std::string AnswerWindowStart(const std::string& now) {
  const auto at = ParseUtc(now);
  return at ? UtcOf(*at - kAnswerDays * kDay) : now;
}

std::string AnswerClockStart(const Row& row) {
  const std::string issued = row.issueDate + kIssueDayEnd;
  return ParseUtc(issued) && issued < row.arrivedAt ? issued : row.arrivedAt;
}

std::optional<int> AnswerDaysLeft(const Row& row, const std::string& now) {
  if (invoice::KindNamed(row.kind) != invoice::DocumentKind::Invoice ||
      invoice::FamilyOf(row.profile) != invoice::ProfileFamily::Commercial)
    return std::nullopt;
  const auto arrived = ParseUtc(AnswerClockStart(row)), at = ParseUtc(now);
  if (!arrived || !at) return std::nullopt;
  const std::time_t left = *arrived + kAnswerDays * kDay - *at;
  return left <= 0 ? 0 : static_cast<int>((left + kDay - 1) / kDay);
}

}  // namespace archive
