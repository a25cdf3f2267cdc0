/*
 * Checks the conversions between calendar fields, timestamps held as a double, and XML Schema
 * date-time text. A timestamp counts days, with the time of day as the fraction. Most tests encode
 * fields, pass the result through TextOf and compare strings, so encoder and writer are tested
 * together. The rest cover text set directly, the current clock, and timestamps too large for the
 * calendar.
 */
#include "service/xs_datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "base/error.h"
#include "tests/support/env_scope.h"

namespace {

using service::CalendarFields;
using service::EncodeLocalTimestamp;
using service::TXSDateTime;

// The flag changes just the suffix: the clock reading is written unshifted, followed by Z or by
// the local offset.
std::string TextOf(double timestamp, bool useLocalOffset = false) {
  return TXSDateTime::FromLocalTimestamp(timestamp, useLocalOffset)->LexicalText();
}

struct ClockRow {
  CalendarFields reading;
  const char* text;
  const char* thirtyDaysEarlier;
};

TEST(XSDateTime, ClockReadingsAndThirtyDaysEarlier) {
  // The rows sit where going back 30 days crosses a month or year end. From 1 March 2024, 29 days
  // lead to 1 February because of the leap day, and one more gives 31 January.
  const ClockRow rows[] = {
      {{2024, 3, 15, 9, 5, 7, 42}, "2024-03-15T09:05:07.042Z", "2024-02-14T09:05:07.042Z"},
      {{2024, 3, 1, 0, 0, 0, 0}, "2024-03-01T00:00:00.000Z", "2024-01-31T00:00:00.000Z"},
      {{2023, 12, 31, 23, 59, 59, 999}, "2023-12-31T23:59:59.999Z", "2023-12-01T23:59:59.999Z"},
      {{2025, 1, 10, 14, 30, 0, 500}, "2025-01-10T14:30:00.500Z", "2024-12-11T14:30:00.500Z"},
      {{2024, 3, 31, 10, 0, 0, 1}, "2024-03-31T10:00:00.001Z", "2024-03-01T10:00:00.001Z"},
      {{2023, 3, 30, 7, 45, 30, 250}, "2023-03-30T07:45:30.250Z", "2023-02-28T07:45:30.250Z"},
  };
  for (const auto& row : rows) {
    const double ts = EncodeLocalTimestamp(row.reading);
    EXPECT_EQ(TextOf(ts), row.text);
    EXPECT_EQ(TextOf(ts - 30.0), row.thirtyDaysEarlier) << row.text;
    // Ten characters of date, the T, eight of time, four for the point and milliseconds, and the Z
    // make 24.
    EXPECT_EQ(TextOf(ts).size(), 24u);
  }
}

TEST(XSDateTime, RoundsToWholeMillisecondsAndCarriesIntoTheDate) {
  const double midnight = EncodeLocalTimestamp({2023, 3, 15, 0, 0, 0, 0});
  const double msPerDay = 86400000.0;
  EXPECT_EQ(TextOf(midnight + 1234.4 / msPerDay), "2023-03-15T00:00:01.234Z");
  EXPECT_EQ(TextOf(midnight + 1234.6 / msPerDay), "2023-03-15T00:00:01.235Z");
  // 86399999.6 ms round to 86400000, a full day, so the carry has to reach the date and not leave
  // a time of 24:00.
  EXPECT_EQ(TextOf(midnight + (86400000.0 - 0.4) / msPerDay), "2023-03-16T00:00:00.000Z");
}

TEST(XSDateTime, YearsBelowOneThousandAreZeroPadded) {
  EXPECT_EQ(TextOf(EncodeLocalTimestamp({999, 6, 1, 12, 0, 0, 0})), "0999-06-01T12:00:00.000Z");
  EXPECT_EQ(TextOf(EncodeLocalTimestamp({1, 1, 1, 0, 0, 0, 0})), "0001-01-01T00:00:00.000Z");
}

TEST(XSDateTime, DecodeIsTheInverseOfEncode) {
  const CalendarFields f{2024, 2, 29, 23, 59, 59, 999};
  EXPECT_EQ(service::DecodeLocalTimestamp(EncodeLocalTimestamp(f)), f);
  // Day zero is 30 December 1899, so noon on that day is half a day.
  EXPECT_DOUBLE_EQ(EncodeLocalTimestamp({1899, 12, 30, 12, 0, 0, 0}), 0.5);
}

// The local zone for a scope; the C library rereads TZ on the way in and out.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    env_.emplace("TZ", tz);
    tzset();
  }
  ~ZoneScope() {
    // The variable has to be restored before tzset runs. Left to the member's own destructor, that
    // would happen after this body, and the library would keep the test's zone; hence the
    // optional.
    env_.reset();
    tzset();
  }

 private:
  std::optional<testsupport::EnvScope> env_;
};

TEST(XSDateTime, LocalOffsetFlagWritesTheZoneInForce) {
  const double ts = EncodeLocalTimestamp({2024, 3, 15, 9, 5, 7, 42});
  {
    // A POSIX TZ offset is what must be added to local time to get UTC, so its sign is the reverse
    // of the one written in the text.
    ZoneScope zone("XXT-2");  // two hours ahead of UTC, no daylight saving
    EXPECT_EQ(TextOf(ts, true), "2024-03-15T09:05:07.042+02:00");
  }
  {
    ZoneScope zone("YYT+5:30");  // five and a half hours behind UTC
    EXPECT_EQ(TextOf(ts, true), "2024-03-15T09:05:07.042-05:30");
  }
  {
    ZoneScope zone("UTC0");
    EXPECT_EQ(TextOf(ts, true), "2024-03-15T09:05:07.042Z");
  }
}

TEST(XSDateTime, SetTextChecksTheShapeAndKeepsTheTextUnchanged) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"2024-03-15T09:05:07.042Z", nullptr},
      {"2024-03-15T09:05:07+03:00", nullptr},
      {"2024-03-15T09:05:07", nullptr},
      {"2024-03-15", nullptr},
      {"24-03-15T09:05:07Z", "Invalid date string: 24-03-15"},
      {"2024-3-15T09:05:07Z", "Invalid date string: 2024-3-15"},
      {"", "Invalid date string: "},
      {"2024-03-15T9:05:07Z", "Invalid time string: 9:05:07Z"},
      {"2024-03-15T09:05Z", "Invalid time string: 09:05Z"},
      {"2024-03-15T09:05:07.Z", "Invalid time string: 09:05:07.Z"},
      {"2024-03-15T09:05:07+3:00", "Invalid time string: 09:05:07+3:00"},
  };
  for (const auto& c : cases) {
    TXSDateTime value;
    if (c.error == nullptr) {
      EXPECT_NO_THROW(value.SetText(c.text)) << c.text;
      EXPECT_EQ(value.LexicalText(), c.text);
    } else {
      try {
        value.SetText(c.text);
        // Reached when SetText did not throw, which would otherwise let a bad text pass unnoticed.
        ADD_FAILURE() << "accepted " << c.text;
      } catch (const base::Error& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
  }
}

TEST(XSDateTime, ClockReadingsAreWholeMilliseconds) {
  const double now = service::ReadLocalClock();
  const double ms = now * 86400000.0;
  // A present-day count is about 4e12 ms, where neighbouring doubles lie about 0.0005 apart, so
  // 0.01 leaves room for rounding in the conversion to days and back.
  EXPECT_NEAR(ms, std::round(ms), 0.01);
  EXPECT_EQ(TextOf(now).size(), 24u);
}

}  // namespace

namespace {

// Found by fuzzing the decoder: day counts past about ±1.07e11 overflowed the millisecond count.
TEST(XSDateTime, TimestampsBeyondTheCalendarsRangeAreHeldAtItsEnds) {
  const service::CalendarFields first{1, 1, 1, 0, 0, 0, 0}, last{9999, 12, 31, 23, 59, 59, 999};
  // 1.1e11 days are about 9.5e18 ms, more than the 9.22e18 a signed 64-bit integer holds. NaN
  // compares false with both ends of the range, so limiting alone does not settle it; it gives day
  // zero.
  const std::pair<double, service::CalendarFields> cases[] = {
      {1.1e11, last},
      {-1.1e11, first},
      {std::numeric_limits<double>::infinity(), last},
      {-std::numeric_limits<double>::max(), first},
      {std::numeric_limits<double>::quiet_NaN(), {1899, 12, 30, 0, 0, 0, 0}},
  };
  for (const auto& [timestamp, fields] : cases)
    EXPECT_EQ(service::DecodeLocalTimestamp(timestamp), fields) << timestamp;
}

}  // namespace
