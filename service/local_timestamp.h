// Local wall-clock time as a fractional day count since 1899-12-30 00:00 (0.5 is noon), and the
// helpers that read the clock into it and turn it into calendar fields (proleptic Gregorian).
#pragma once

#include <cstdint>

namespace service {

using LocalTimestamp = double;

struct CalendarFields {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  friend bool operator==(const CalendarFields&, const CalendarFields&) = default;
};

inline constexpr std::int64_t kMillisecondsPerDay = 86400000;

// The local date and time now, to the millisecond.
LocalTimestamp ReadLocalClock();

LocalTimestamp EncodeLocalTimestamp(const CalendarFields& fields);

// Rounds to the nearest whole millisecond first; the rounding carries into the date.
CalendarFields DecodeLocalTimestamp(LocalTimestamp timestamp);

// The local zone's offset from UTC now, in minutes, ahead of UTC positive.
int LocalUtcOffsetMinutes();

}  // namespace service
