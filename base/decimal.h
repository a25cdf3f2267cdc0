// An exact decimal number as an invoice writes it (xs:decimal): money is never a binary float, and
// no digit is ever dropped, however many a sender writes. The archive's scaled integers, the Turkish
// form a screen shows and the JSON form all come from it.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Decimal {
 public:
  // Digits a number may have in all (leading zeros of its whole part not counted): far beyond any
  // amount, small enough that arithmetic on hostile input stays cheap.
  static constexpr int kMaxDigits = 400;

  Decimal() = default;  // zero

  // "-1234.50", "+7", ".5", "12." as xs:decimal allows, surrounding whitespace ignored; at most
  // kMaxDigits digits. Nothing else (no exponent, no grouping, no comma).
  static std::optional<Decimal> Parse(std::string_view text);
  // units × 10^-scale: FromScaled(12345, 2) is 123.45.
  static Decimal FromScaled(std::int64_t units, int scale);

  // As written, without a leading "+" or leading zeros: "1234.50".
  std::string ToString() const;
  // Turkish grouping with at least two decimals: "1.234,50", "-0,05", "7,00"; every written decimal
  // is kept ("433,333333334000").
  std::string ToTurkish() const;

  // The value times 10^scale, digits beyond that scale dropped (toward zero); nullopt when it does
  // not fit in 64 bits. For indexes and range comparisons, never for display.
  std::optional<std::int64_t> Scaled(int scale) const;

  // Exact arithmetic: a sum or difference at the larger scale, a product at the sum of the scales.
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  // The value rounded half away from zero to `scale` decimals (or written out to them).
  Decimal Rounded(int scale) const;
  // The product rounded half away from zero to `scale` decimals.
  Decimal Times(const Decimal& factor, int scale) const { return (*this * factor).Rounded(scale); }
  Decimal Negated() const;
  Decimal Abs() const;
  bool IsZero() const { return digits_.empty(); }
  bool IsNegative() const { return negative_; }
  int Scale() const { return scale_; }

  // By value: 1.5 == 1.50.
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

 private:
  Decimal(bool negative, std::string digits, int scale);
  // The magnitude's digits with at least `scale` decimals, `scale` >= scale_.
  std::string DigitsAt(int scale) const;

  bool negative_ = false;  // never set for zero
  std::string digits_;     // the magnitude times 10^scale_, most significant first, no leading zero
  int scale_ = 0;          // decimals as written
};

}  // namespace base
