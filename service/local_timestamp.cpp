#include "service/local_timestamp.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace service {
namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian), after H. Hinnant's algorithms.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30, day 0 of the timestamp scale, counted from 1970-01-01.
constexpr std::int64_t kEpochOffsetDays = -25569;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

LocalTimestamp EncodeLocalTimestamp(const CalendarFields& f) {
  const std::int64_t days =
      DaysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) - kEpochOffsetDays;
  const std::int64_t ms =
      ((static_cast<std::int64_t>(f.hour) * 60 + f.minute) * 60 + f.second) * 1000 + f.millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMillisecondsPerDay);
}

CalendarFields DecodeLocalTimestamp(LocalTimestamp timestamp) {
  const auto totalMs = static_cast<std::int64_t>(std::llround(timestamp * kMillisecondsPerDay));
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
