/*
 * Checks that calendar days and UTC moments are read strictly and written back unchanged. Dates go
 * from text to a value and on to ISO text, Turkish text or a day count, while moments with a zone
 * are first brought to UTC. Each table of refused texts holds near misses, so that a more lenient
 * parser fails here.
 */
#include "base/date.h"

#include <gtest/gtest.h>

namespace {

using base::Date;
using base::UtcMoment;

TEST(Date, ReadsRealDaysOnlyAndWritesThemBothWays) {
  const auto d = Date::Parse("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ToIso(), "2024-02-29");
  EXPECT_EQ(d->ToTurkish(), "29.02.2024");
  EXPECT_EQ(Date::FromDaysSinceEpoch(d->DaysSinceEpoch()), *d);
  EXPECT_EQ(Date::FromDaysSinceEpoch(0).ToIso(), "1970-01-01");
  for (const char* text : {"2025-02-29", "2024-13-01", "2024-00-10", "2024-1-01", "24-01-01", "2024/01/01",
                           "2024-01-01Z", "2024-01-01 ", "", "2024-01-32", "+024-01-01"})
    EXPECT_FALSE(Date::Parse(text)) << text;
  EXPECT_EQ(Date::ParseXsDate("2024-01-31+03:00")->ToIso(), "2024-01-31");
  EXPECT_EQ(Date::ParseXsDate("2024-01-31Z")->ToIso(), "2024-01-31");
  // A zone may follow the day but is checked too: the hour needs two digits, and 25 is out of
  // range.
  for (const char* text : {"2024-01-31+3:00", "2024-01-31 Z", "2024-01-31+25:00", "2024-01-31T10:00:00"})
    EXPECT_FALSE(Date::ParseXsDate(text)) << text;
  EXPECT_LT(*Date::Parse("2023-12-31"), *Date::Parse("2024-01-01"));
}

TEST(UtcMoment, ReadsXsdDateTimesInAnyZoneAsOneMoment) {
  const struct {
    const char* text;
    const char* utc;
  } cases[] = {
      {"2026-12-01T09:30:00Z", "2026-12-01T09:30:00Z"},
      {"2026-12-01T09:30:00", "2026-12-01T09:30:00Z"},  // no zone: UTC
      {"2026-12-01T12:30:00+03:00", "2026-12-01T09:30:00Z"},
      {"2026-12-01T00:30:00.123456+03:00", "2026-11-30T21:30:00Z"},
      {"2026-12-31T23:59:59-01:00", "2027-01-01T00:59:59Z"},
  };
  for (const auto& c : cases) {
    const auto at = UtcMoment::Parse(c.text);
    ASSERT_TRUE(at) << c.text;
    EXPECT_EQ(at->ToIso(), c.utc) << c.text;
  }
  for (const char* text : {"2026-12-01", "2026-12-01T24:00:00", "2026-12-01T09:60:00", "2026-12-01T09:30:00.",
                           "2026-12-01T09:30:00+0300", "2026-02-30T09:30:00Z", "2026-12-01 09:30:00"})
    EXPECT_FALSE(UtcMoment::Parse(text)) << text;
  const auto a = *UtcMoment::Parse("2026-12-01T23:59:59Z");
  EXPECT_EQ(a.Day().ToIso(), "2026-12-01");
  // Plus counts in seconds, so one second after 23:59:59 is the next day.
  EXPECT_EQ(a.Plus(1).Day().ToIso(), "2026-12-02");
  // One second before the epoch belongs to the day before it. Dividing -1 by 86400 with truncation
  // would give day 0, 1970-01-01.
  EXPECT_EQ(UtcMoment::FromTimeT(-1).Day().ToIso(), "1969-12-31");
  EXPECT_LT(a, a.Plus(1));
}

}  // namespace
