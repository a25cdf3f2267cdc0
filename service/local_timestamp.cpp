/*
 * Converts between calendar fields, a fractional day count and date-time text. Encoding adds whole
 * days to the milliseconds of the day divided by the day's length; decoding turns the number back
 * into whole milliseconds before splitting it, so both directions work on the same grid. The clock
 * reader fills calendar fields from the zone's local time and encodes them. The parser stops at
 * checked fields and leaves encoding to its caller.
 */
#include "service/local_timestamp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace service {
namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  using namespace std::chrono;
  const year_month_day date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  return sys_days{date}.time_since_epoch().count();
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{z}}};
  y = static_cast<int>(date.year());
  m = static_cast<int>(static_cast<unsigned>(date.month()));
  d = static_cast<int>(static_cast<unsigned>(date.day()));
}

// 1899-12-30, day 0 of the timestamp scale, counted from 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = -25569;

// Division that rounds down, where C++ rounds toward zero. For -1 / 1000 the quotient 0 leaves a
// remainder, the signs differ, and the result becomes -1, so the part left over is never negative
// for a positive divisor.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

LocalTimestamp EncodeLocalTimestamp(const CalendarFields& f) {
  const std::int64_t days = DaysFromCivil(f.year, f.month, f.day) - kEpochOffsetDays;
  const std::int64_t ms =
      ((static_cast<std::int64_t>(f.hour) * 60 + f.minute) * 60 + f.second) * 1000 + f.millisecond;
  // The fraction is added for dates before day 0 too: 1899-12-29 18:00 is -1 + 0.75 = -0.25.
  return static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
}

CalendarFields DecodeLocalTimestamp(LocalTimestamp timestamp) {
  // Only years 1 to 9999 arise; anything beyond (or not a number) is held at that range's ends, so
  // the millisecond count below cannot overflow.
  static const LocalTimestamp first = EncodeLocalTimestamp({1, 1, 1, 0, 0, 0, 0});
  static const LocalTimestamp last = EncodeLocalTimestamp({9999, 12, 31, 23, 59, 59, 999});
  // NaN is tested first because clamp cannot order it; it becomes day 0, 1899-12-30.
  timestamp = std::isnan(timestamp) ? 0.0 : std::clamp(timestamp, first, last);
  const auto totalMs = static_cast<std::int64_t>(std::llround(timestamp * kMillisecondsPerDay));
  // Rounding down keeps the time of day positive: -0.25 gives -21600000 ms, day -1 and 64800000 ms
  // left, which is 18:00.
  const std::int64_t dayNumber = FloorDiv(totalMs, kMillisecondsPerDay);
  std::int64_t timeOfDay = totalMs - dayNumber * kMillisecondsPerDay;
  CalendarFields f;
  CivilFromDays(dayNumber + kEpochOffsetDays, f.year, f.month, f.day);
  f.hour = static_cast<int>(timeOfDay / 3600000);
  timeOfDay %= 3600000;
  f.minute = static_cast<int>(timeOfDay / 60000);
  timeOfDay %= 60000;
  f.second = static_cast<int>(timeOfDay / 1000);
  f.millisecond = static_cast<int>(timeOfDay % 1000);
  return f;
}

LocalTimestamp ReadLocalClock() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(FloorDiv(ms, 1000));
  std::tm local{};
  localtime_r(&seconds, &local);
  CalendarFields f;
  f.year = local.tm_year + 1900;
  f.month = local.tm_mon + 1;
  f.day = local.tm_mday;
  f.hour = local.tm_hour;
  f.minute = local.tm_min;
  f.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
  // The milliseconds come from the same reading as the seconds, so the two cannot straddle a tick.
  f.millisecond = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
  return EncodeLocalTimestamp(f);
}

int LocalUtcOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace service

namespace service {
namespace {

// Reads exactly n digits at pos; false when any is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& value) {
  // The length test comes first, so a short text gives false and is not read past its end. After a
  // failure, value may hold the digits read so far.
  if (pos + n > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<CalendarFields> ParseLocalDateTime(std::string_view text, DateTimeText form) {
  CalendarFields f;
  // The size test stands before the fixed positions are indexed; || stops at the first mismatch.
  if (!Digits(text, 0, 4, f.year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, f.month) ||
      text[7] != '-' || !Digits(text, 8, 2, f.day) || text[10] != 'T' || !Digits(text, 11, 2, f.hour) ||
      text[13] != ':' || !Digits(text, 14, 2, f.minute) || text[16] != ':' || !Digits(text, 17, 2, f.second))
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t count = pos - start;
    // A lone dot is refused in both forms, as count is then 0.
    if (form == DateTimeText::Local ? count != 3 : (count < 1 || count > 7)) return std::nullopt;
    int ms = 0;
    Digits(text, start, std::min<std::size_t>(count, 3), ms);
    // Digits past the third are cut, not rounded, and short fractions are scaled up: ".5" reads 5,
    // then becomes 50 and 500.
    for (std::size_t i = count; i < 3; ++i) ms *= 10;
    f.millisecond = ms;
  }
  if (form == DateTimeText::XmlSchema && pos < text.size()) {
    const std::string_view zone = text.substr(pos);
    int hh = 0, mm = 0;
    const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && Digits(zone, 1, 2, hh) &&
                        zone[3] == ':' && Digits(zone, 4, 2, mm);
    // The zone is checked for shape only and does not shift the fields, so "+03:00" leaves the
    // hour as written.
    if (zone != "Z" && !offset) return std::nullopt;
    pos = text.size();
  }
  if (pos != text.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                            day{static_cast<unsigned>(f.day)}};
  // Digits yields no negative numbers, so only upper limits are tested for the time. The calendar
  // check refuses dates such as 2023-02-29, and second 60 is refused as well.
  if (f.year < 1 || !date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  return f;
}

}  // namespace service
