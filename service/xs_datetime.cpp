/*
 * Makes dateTime text from a local timestamp and checks the shape of any text set directly. Both
 * routes end in SetText, the one place that changes the stored text.
 */
#include "service/xs_datetime.h"

#include <cstdio>
#include <cstdlib>

#include "base/error.h"
#include "base/format.h"
#include "service/messages.h"
#include "soap/type_registry.h"
#include "soap/wire.h"

namespace service {
namespace {

// The length is tested first, so a position past the end gives false and callers can scan with it.
bool DigitsAt(const std::string& s, std::size_t pos, std::size_t count) {
  if (s.size() < pos + count) return false;
  for (std::size_t i = pos; i < pos + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

void CheckDatePart(const std::string& date) {
  // YYYY-MM-DD: digits at the year, month and day positions.
  if (!DigitsAt(date, 0, 4) || !DigitsAt(date, 5, 2) || !DigitsAt(date, 8, 2))
    throw base::Error(base::Format(messages::kInvalidDate, {date}));
}

void CheckTimePart(const std::string& time) {
  // hh:mm:ss[.f+][(+|-)hh:mm | anything else]
  auto fail = [&] { throw base::Error(base::Format(messages::kInvalidTime, {time})); };
  if (!DigitsAt(time, 0, 2) || !DigitsAt(time, 3, 2) || !DigitsAt(time, 6, 2)) fail();
  // In "09:30:00.250+03:00" the fraction starts at 8 and the scan stops at the sign at 12; the
  // colon is then expected at 15 and the minutes at 16.
  std::size_t pos = 8;
  if (pos < time.size() && time[pos] == '.') {
    ++pos;
    if (!DigitsAt(time, pos, 1)) fail();
    while (DigitsAt(time, pos, 1)) ++pos;
  }
  if (pos < time.size() && (time[pos] == '+' || time[pos] == '-')) {
    // The size test must precede the look at pos + 3, because the two hour digits may end the
    // text.
    if (!DigitsAt(time, pos + 1, 2) || time.size() < pos + 4 || time[pos + 3] != ':' ||
        !DigitsAt(time, pos + 4, 2))
      fail();
  }
}

}  // namespace

std::unique_ptr<TXSDateTime> TXSDateTime::FromLocalTimestamp(LocalTimestamp timestamp, bool useLocalOffset) {
  const CalendarFields f = DecodeLocalTimestamp(timestamp);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", f.year, f.month, f.day, f.hour,
                f.minute, f.second, f.millisecond);
  std::string text = buf;
  const int offset = useLocalOffset ? LocalUtcOffsetMinutes() : 0;
  // Zero means either that no offset was asked for or that the zone is at UTC; both are written as
  // "Z".
  if (offset == 0) {
    text += 'Z';
  } else {
    // The sign is written separately, so the division works on the magnitude: -210 gives "-03:30".
    const int magnitude = std::abs(offset);
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset > 0 ? '+' : '-', magnitude / 60, magnitude % 60);
    text += buf;
  }
  auto value = std::make_unique<TXSDateTime>();
  value->SetText(text);
  return value;
}

void TXSDateTime::SetText(const std::string& text) {
  const auto t = text.find('T');
  // Without a 'T' the whole text is taken as the date, so a date alone is accepted.
  CheckDatePart(text.substr(0, t));
  if (t != std::string::npos) CheckTimePart(text.substr(t + 1));
  // Stored only after both checks, so a refused text leaves the earlier value in place.
  text_ = text;
}

void RegisterXSDateTime() {
  auto& types = soap::RemTypeRegistry();
  types.RegisterXSClass(TXSDateTime::kClassName, soap::wire::kXmlSchemaNs, "dateTime");
  types.RegisterXSClass(TXSDateTime::kClassName, soap::wire::kXmlSchemaNs, "timeInstant");
}

}  // namespace service
