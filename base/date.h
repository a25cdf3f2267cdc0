// Days and moments, with the one parser and printer of each that every folder uses.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// A calendar day (proleptic Gregorian), as invoices write their dates.
class Date {
 public:
  // "YYYY-MM-DD" exactly, a real day (2025-02-29 is not).
  static std::optional<Date> Parse(std::string_view iso);
  // An xs:date: "YYYY-MM-DD" with an optional zone ("Z", "+03:00"), which does not change the day.
  static std::optional<Date> ParseXsDate(std::string_view text);
  // Today in the local time zone.
  static Date Today();
  static Date FromDaysSinceEpoch(std::int64_t days);

  int Year() const { return year_; }
  int Month() const { return month_; }
  int Day() const { return day_; }
  std::int64_t DaysSinceEpoch() const;
  // The last day of this day's month.
  Date LastOfMonth() const;
  // "2026-12-01", and as Turkish readers write it, "01.12.2026".
  std::string ToIso() const;
  std::string ToTurkish() const;

  friend auto operator<=>(const Date&, const Date&) = default;

 private:
  Date(int year, int month, int day) : year_(year), month_(month), day_(day) {}
  int year_ = 1970, month_ = 1, day_ = 1;
};

// A moment in UTC to the second: when a document arrived, when a page was traced, when a signer signed.
class UtcMoment {
 public:
  // An xs:dateTime, "YYYY-MM-DDTHH:MM:SS", with optional fractions of a second (dropped) and zone
  // ("Z", "+03:00"); without a zone the time is taken as UTC.
  static std::optional<UtcMoment> Parse(std::string_view text);
  static UtcMoment Now();
  static UtcMoment FromTimeT(std::time_t seconds) { return UtcMoment(seconds); }

  std::time_t ToTimeT() const { return seconds_; }
  // "2026-12-01T09:30:00Z".
  std::string ToIso() const;
  Date Day() const;
  UtcMoment Plus(std::int64_t seconds) const {
    return UtcMoment(seconds_ + static_cast<std::time_t>(seconds));
  }

  friend auto operator<=>(const UtcMoment&, const UtcMoment&) = default;

 private:
  explicit UtcMoment(std::time_t seconds) : seconds_(seconds) {}
  std::time_t seconds_ = 0;
};

}  // namespace base
