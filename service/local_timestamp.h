// Local wall-clock time as a fractional day count since 1899-12-30 00:00 (0.5 is noon), and the
// helpers that read the clock into it and turn it into calendar fields (proleptic Gregorian).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// Rounds to the nearest whole millisecond first; the rounding carries into the date. Timestamps
// outside years 1 to 9999 are taken as that range's first or last millisecond.
CalendarFields DecodeLocalTimestamp(LocalTimestamp timestamp);

// The local zone's offset from UTC now, in minutes, ahead of UTC positive.
int LocalUtcOffsetMinutes();

// How much a local date-time text may carry beyond "YYYY-MM-DDTHH:MM:SS".
enum class DateTimeText {
  Local,      // an optional ".mmm" of exactly three digits; no zone designator
  XmlSchema,  // an optional fraction of one to seven digits and an optional zone designator, set aside
};

// A local date-time text as calendar fields; nullopt when the shape or the date is wrong.
std::optional<CalendarFields> ParseLocalDateTime(std::string_view text,
                                                 DateTimeText form = DateTimeText::Local);

}  // namespace service
