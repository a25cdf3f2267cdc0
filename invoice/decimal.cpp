/*
 * Reads, prints and calculates with decimal amounts held as an integer and a power of ten, so
 * 1234.50 is 123450 at scale 2. Parse and Fit keep the integer below 10^18 in size and the scale
 * at 18 or less, and the arithmetic relies on that: aligning two such operands or multiplying them
 * stays within 128 bits. Sum and Times work in that wide type and pass through Fit before
 * narrowing to 64 bits. Trailing zeros are kept, so equal values can differ in units and scale.
 */
#include "invoice/decimal.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "soap/text.h"

namespace invoice {
namespace {

constexpr int kMaxDigits = 18;        // 10^18 - 1 fits in int64
__extension__ typedef __int128 Wide;  // 18 digits scaled by up to 10^18

// The sign is dropped in unsigned arithmetic, where negating even the smallest int64 is well
// defined; callers put the minus back.
std::string Digits(std::int64_t units) {
  return std::to_string(units < 0 ? -static_cast<unsigned long long>(units)
                                  : static_cast<unsigned long long>(units));
}

}  // namespace

std::optional<Decimal> Decimal::Parse(std::string_view text) {
  text = soap::text::TrimSpaces(text, " \t\r\n");
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t units = 0;
  int scale = 0, digits = 0;
  bool point = false, any = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    any = true;
    // Leading zeros are not significant: 0.05 counts one digit, though its scale still becomes 2.
    if (digits > 0 || c != '0') ++digits;
    if (digits > kMaxDigits) return std::nullopt;
    units = units * 10 + (c - '0');
    if (point && ++scale > kMaxDigits) return std::nullopt;
  }
  // Blank text, a lone sign and a lone point get this far without a digit.
  if (!any) return std::nullopt;
  return Decimal(negative ? -units : units, scale);
}

std::string Decimal::ToString() const {
  std::string digits = Digits(units_);
  if (scale_ > 0) {
    // Zeros go in front until one digit stands before the point: 5 at scale 2 becomes 005, then
    // 0.05.
    if (digits.size() <= static_cast<std::size_t>(scale_))
      digits.insert(0, static_cast<std::size_t>(scale_) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale_), ".");
  }
  return (units_ < 0 ? "-" : "") + digits;
}

std::string Decimal::ToTurkish() const {
  std::string digits = Digits(units_);
  const std::size_t scale = static_cast<std::size_t>(scale_ < 2 ? 2 : scale_);
  digits.append(scale - static_cast<std::size_t>(scale_), '0');
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - scale);
  // Works from the right, so an inserted point does not shift the places still to come: 1234567
  // gets one at 4, then at 1.
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
    whole.insert(static_cast<std::size_t>(i), ".");
  return (units_ < 0 ? "-" : "") + whole + "," + digits.substr(digits.size() - scale);
}

std::optional<std::int64_t> Decimal::Scaled(int scale) const {
  Wide v = units_;
  for (int s = scale_; s < scale; ++s) v *= 10;
  for (int s = scale; s < scale_; ++s) v /= 10;
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

namespace {

// units at scale, when they fit in 18 digits and 64 bits.
std::optional<std::pair<std::int64_t, int>> Fit(Wide units, int scale) {
  constexpr Wide kLimit = 1'000'000'000'000'000'000;  // 10^18
  if (units >= kLimit || units <= -kLimit || scale > kMaxDigits) return std::nullopt;
  return std::pair(static_cast<std::int64_t>(units), scale);
}

}  // namespace

std::optional<Decimal> Decimal::Sum(const Decimal& a, const Decimal& b) {
  Wide x = a.units_, y = b.units_;
  // At most one loop runs. The aligned sum must fit, so 100000000000000000 + 0.01 gives nullopt.
  for (int s = a.scale_; s < b.scale_; ++s) x *= 10;
  for (int s = b.scale_; s < a.scale_; ++s) y *= 10;
  const auto fit = Fit(x + y, std::max(a.scale_, b.scale_));
  if (!fit) return std::nullopt;
  return Decimal(fit->first, fit->second);
}

std::optional<Decimal> Decimal::Times(const Decimal& factor, int scale) const {
  // The exact product has scale_ + factor.scale_ decimals (at most 36: 10^36 × 10^... fits 128 bits
  // for 18-digit operands); it is rounded to the scale asked for.
  Wide product = static_cast<Wide>(units_) * factor.units_;
  int at = scale_ + factor.scale_;
  constexpr Wide kLimit = 1'000'000'000'000'000'000;
  for (; at < scale; ++at) {
    if (product >= kLimit || product <= -kLimit) return std::nullopt;  // it will not fit anyway
    product *= 10;
  }
  if (at > scale) {
    Wide divisor = 1;
    for (int s = scale; s < at; ++s) divisor *= 10;
    const Wide half = divisor / 2;
    // Division truncates toward zero, so half is first added away from it: 1.25 × 0.5 is 625 at
    // scale 3, and for 2 decimals (625 + 5) / 10 = 63; -625 gives -63.
    product = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
  }
  const auto fit = Fit(product, scale);
  if (!fit) return std::nullopt;
  return Decimal(fit->first, fit->second);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // Compared at the larger scale in 128 bits, so that no digit is lost.
  Wide x = a.units_, y = b.units_;
  // 1.5 against 1.50 becomes 150 against 150, which operator== relies on.
  for (int s = a.scale_; s < b.scale_; ++s) x *= 10;
  for (int s = b.scale_; s < a.scale_; ++s) y *= 10;
  return x <=> y;
}

}  // namespace invoice
