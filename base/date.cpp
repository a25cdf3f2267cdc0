/*
 * Parses and prints calendar days and UTC seconds, and converts between the two. Both parsers
 * share the same steps: CalendarDay checks the first ten characters and Zone whatever follows the
 * day or the time, and a failure in either gives nullopt, not an exception. Arithmetic on days
 * goes through a count of days since 1970-01-01, which leaves month lengths and leap years to
 * std::chrono.
 */
#include "base/date.h"

#include <chrono>
#include <cstdio>

namespace base {
namespace {

// Digits at text[at, at + n) as a number; -1 when any is not a digit.
int Number(std::string_view text, std::size_t at, std::size_t n) {
  // Text that ends too early also gives -1, so callers need not measure each field first.
  if (at + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::optional<std::chrono::year_month_day> CalendarDay(std::string_view text) {
  // The length is tested first because the tests after it index into the text. Whatever follows
  // the tenth character is left to the caller to judge.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = Number(text, 0, 4), m = Number(text, 5, 2), d = Number(text, 8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // Two digits can still name no day: month 00, month 13 and 2026-04-31 are all refused here.
  if (!day.ok()) return std::nullopt;
  return day;
}

// A zone as xs:date and xs:dateTime write it, in seconds east of UTC; nullopt when it is not one.
std::optional<long> Zone(std::string_view zone) {
  if (zone.empty() || zone == "Z") return 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  const int h = Number(zone, 1, 2), m = Number(zone, 4, 2);
  if (h < 0 || m < 0 || h > 14 || m > 59) return std::nullopt;
  // "+03:00" gives 10800 and "-05:30" gives -19800.
  return (zone[0] == '+' ? 1 : -1) * (h * 3600L + m * 60L);
}

}  // namespace

std::optional<Date> Date::Parse(std::string_view iso) {
  // With exactly ten characters the zone part is empty, which Zone accepts, so only a bare date
  // gets through.
  if (iso.size() != 10) return std::nullopt;
  return ParseXsDate(iso);
}

std::optional<Date> Date::ParseXsDate(std::string_view text) {
  const auto day = CalendarDay(text);
  // CalendarDay has to succeed first: it guarantees the ten characters without which substr(10)
  // would throw. The offset itself is discarded; it only has to be well formed.
  if (!day || !Zone(text.substr(10))) return std::nullopt;
  return Date(static_cast<int>(day->year()), static_cast<int>(static_cast<unsigned>(day->month())),
              static_cast<int>(static_cast<unsigned>(day->day())));
}

Date Date::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return Date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

Date Date::FromDaysSinceEpoch(std::int64_t days) {
  // Negative counts work too: -1 is 1969-12-31.
  const std::chrono::year_month_day day{std::chrono::sys_days(std::chrono::days(days))};
  return Date(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
              static_cast<int>(static_cast<unsigned>(day.day())));
}

std::int64_t Date::DaysSinceEpoch() const {
  const std::chrono::year_month_day day{std::chrono::year{year_},
                                        std::chrono::month{static_cast<unsigned>(month_)},
                                        std::chrono::day{static_cast<unsigned>(day_)}};
  return std::chrono::sys_days{day}.time_since_epoch().count();
}

std::string Date::ToIso() const {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year_, month_, day_);
  return text;
}

std::string Date::ToTurkish() const {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", day_, month_, year_);
  return text;
}

std::optional<UtcMoment> UtcMoment::Parse(std::string_view text) {
  const auto day = CalendarDay(text);
  // The length of 19 covers everything up to the seconds, so the indexes after it and the substr
  // below stay within the text.
  if (!day || text.size() < 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  const int h = Number(text, 11, 2), mi = Number(text, 14, 2), s = Number(text, 17, 2);
  if (h < 0 || mi < 0 || s < 0 || h > 23 || mi > 59 || s > 60) return std::nullopt;  // 60: a leap second
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Steps over the point and remembers where the fraction starts, so that a point with no digit
    // after it is refused.
    const std::size_t digits = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits) return std::nullopt;
  }
  const auto zone = Zone(text.substr(at));
  if (!zone) return std::nullopt;
  using namespace std::chrono;
  const auto since = sys_days{*day}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s};
  // Local time is UTC plus the offset, so the offset is subtracted: 12:30:00+03:00 becomes
  // 09:30:00Z. A second of 60 simply runs on into the next minute.
  return UtcMoment(static_cast<std::time_t>(duration_cast<seconds>(since).count() - *zone));
}

UtcMoment UtcMoment::Now() { return UtcMoment(std::time(nullptr)); }

std::string UtcMoment::ToIso() const {
  std::tm utc{};
  gmtime_r(&seconds_, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

Date UtcMoment::Day() const {
  // Integer division truncates toward zero, so moments before 1970 are shifted to round down: -1
  // gives (-1 - 86399) / 86400 = -1, which is 1969-12-31, where plain division would give
  // 1970-01-01.
  const auto days = static_cast<std::int64_t>(seconds_ >= 0 ? seconds_ / 86400 : (seconds_ - 86399) / 86400);
  return Date::FromDaysSinceEpoch(days);
}

Date Date::LastOfMonth() const {
  // Takes the first of the next month and steps back one day, so February needs no case of its
  // own: 2028-02 goes to 2028-03-01 and back to 2028-02-29.
  const int year = month_ == 12 ? year_ + 1 : year_, month = month_ == 12 ? 1 : month_ + 1;
  return FromDaysSinceEpoch(Date(year, month, 1).DaysSinceEpoch() - 1);
}

}  // namespace base
