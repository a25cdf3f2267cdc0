#include "archive/store.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "archive/errors.h"
#include "archive/messages.h"
#include "archive/store_engines.h"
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

std::optional<int> AnswerDaysLeft(const Row& row, const std::string& now) {
  if (row.kind != "Invoice" || row.profile != "TICARIFATURA") return std::nullopt;
  const auto arrived = ParseUtc(row.arrivedAt), at = ParseUtc(now);
  if (!arrived || !at) return std::nullopt;
  const std::time_t left = *arrived + kAnswerDays * kDay - *at;
  return left <= 0 ? 0 : static_cast<int>((left + kDay - 1) / kDay);
}

std::string NewerSchemaMessage(const std::string& location, int version) {
  return base::Format(messages::kNewerSchema,
                      {location, std::to_string(version), std::to_string(kSchemaVersion)});
}

std::string OrderKey(Query::Order order) {
  // Each as its index is made (see the engines' migrations), so that the planner reads that index.
  switch (order) {
    case Query::Order::IssueDate:
      return "issue_date";
    case Query::Order::Number:
      return "number";
    case Query::Order::Supplier:
      return "supplier_name";
    case Query::Order::Customer:
      return "customer_name";
    case Query::Order::Amount:  // documents without an amount first
      return "coalesce(payable_scaled, -9000000000000000000)";
    case Query::Order::Signature:
      return "signature";
    case Query::Order::Validity:  // better to worse; not yet checked last
      return "(CASE validity WHEN 'valid' THEN 0 WHEN 'warning' THEN 1 WHEN 'invalid' THEN 2 ELSE 3 END)";
    case Query::Order::Kind:
      return "coalesce(kind, '')";
    case Query::Order::Arrival:
      return "arrived_at";
  }
  return "issue_date";
}

bool OrderKeyIsNumber(Query::Order order) {
  return order == Query::Order::Amount || order == Query::Order::Validity;
}

// By the order's key, then the number, then the row (one order for rows alike in both).
std::string OrderBy(const Query& query) {
  const char* direction = query.descending ? " DESC" : " ASC";
  if (query.order == Query::Order::Number)
    return std::string(" ORDER BY number") + direction + ", id" + direction;
  return " ORDER BY " + OrderKey(query.order) + direction + ", number" + direction + ", id" + direction;
}

std::unique_ptr<Store> OpenStore(const std::string& location, Access access) {
  if (IsPostgresLocation(location)) return OpenPostgresStore(location, access);
  if (location.empty()) throw ArchiveError(messages::kEmptyLocation);
  if (access == Access::ReadOnly) {
    std::error_code error;
    if (!std::filesystem::exists(location, error))
      throw ArchiveError(base::Format(messages::kNoArchive, {location}));
    return OpenSqliteStore(location, access);
  }
  const std::filesystem::path folder = std::filesystem::path(location).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw ArchiveError(base::Format(messages::kFolderNotMade, {folder.string(), error.message()}));
    ::chmod(folder.c_str(), 0700);  // business documents: the owner's alone, as XDG data folders are
  }
  return OpenSqliteStore(location, access);
}

}  // namespace archive
