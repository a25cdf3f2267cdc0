// An exact decimal amount as an invoice writes it (xsd:decimal): money is never a binary float.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace invoice {

class Decimal {
 public:
  Decimal() = default;

  // "-1234.50", "+7", ".5", "12." as xsd:decimal allows, surrounding whitespace ignored; at most 18
  // significant digits and 18 decimals. Nothing else (no exponent, no grouping, no comma).
  static std::optional<Decimal> Parse(std::string_view text);

  // As written, without a leading "+": "1234.50".
  std::string ToString() const;
  // Turkish grouping with at least two decimals: "1.234,50", "-0,05", "7,00".
  std::string ToTurkish() const;

  // The value times 10^scale, digits beyond that scale dropped (toward zero); nullopt when it does
  // not fit in 64 bits. For indexes and range comparisons, never for display.
  std::optional<std::int64_t> Scaled(int scale) const;
  // Exact arithmetic for totals: a sum at the larger scale; a product rounded half away from zero
  // to `scale` decimals. nullopt when the result does not fit (18 digits).
  static std::optional<Decimal> Sum(const Decimal& a, const Decimal& b);
  std::optional<Decimal> Times(const Decimal& factor, int scale) const;
  Decimal Negated() const { return Decimal(-units_, scale_); }
  bool IsZero() const { return units_ == 0; }

  // By value: 1.5 == 1.50.
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

 private:
  Decimal(std::int64_t units, int scale) : units_(units), scale_(scale) {}
  std::int64_t units_ = 0;  // the value times 10^scale_
  int scale_ = 0;
};

}  // namespace invoice
