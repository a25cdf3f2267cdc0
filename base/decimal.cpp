/*
 * Does exact decimal arithmetic on strings of digits, with the sign and the number of decimals
 * kept apart. Sums and comparisons first bring both operands to the larger scale with DigitsAt,
 * then work on the magnitudes as whole numbers; a product multiplies the digits as they are and
 * adds the scales. Results pass through the private constructor, which strips leading zeros and
 * clears the sign of zero. The magnitude helpers and the comparison depend on that normal form.
 */
#include "base/decimal.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

// Magnitudes as decimal digit strings, most significant first, without leading zeros ("" is zero).

std::string StripLeadingZeros(std::string digits) {
  // When there is no other digit than zero, the whole string goes and zero becomes "".
  const auto first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
  return digits;
}

std::strong_ordering CompareMagnitudes(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger, and at equal length the order of the
  // text is the order of the numbers. A leading zero would break the first rule.
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c <=> 0;
}

std::string AddMagnitudes(const std::string& a, const std::string& b) {
  // One place more than the longer operand leaves room for the last carry: "95" + "7" writes 2,
  // then 0, then the carried 1, giving "102".
  std::string out(std::max(a.size(), b.size()) + 1, '0');
  int carry = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out[out.size() - 1 - i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  return StripLeadingZeros(std::move(out));
}

// a - b for a >= b.
std::string SubtractMagnitudes(const std::string& a, const std::string& b) {
  std::string out(a.size(), '0');
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    // A negative digit takes ten from the next place: in "102" - "7", 2 - 7 = -5 is written as 5
    // with a borrow, and the result is "095" before stripping. With a < b the final borrow would
    // be lost.
    borrow = d < 0 ? 1 : 0;
    out[out.size() - 1 - i] = static_cast<char>('0' + d + 10 * borrow);
  }
  return StripLeadingZeros(std::move(out));
}

std::string MultiplyMagnitudes(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  // A product has at most as many digits as both factors together. Each cell first collects its
  // sum without carrying: "12" × "34" gives 0, 3, 10, 8, and the pass from the right turns that
  // into 0408.
  std::vector<unsigned> sum(a.size() + b.size(), 0);
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;)
      sum[i + j + 1] += static_cast<unsigned>(a[i] - '0') * static_cast<unsigned>(b[j] - '0');
  for (std::size_t k = sum.size(); k-- > 1;) {
    sum[k - 1] += sum[k] / 10;
    sum[k] %= 10;
  }
  std::string out;
  out.reserve(sum.size());
  for (const unsigned d : sum) out += static_cast<char>('0' + d);
  return StripLeadingZeros(std::move(out));
}

// Signed sum of two magnitudes at one scale.
std::pair<bool, std::string> SignedSum(bool an, const std::string& a, bool bn, const std::string& b) {
  // Equal signs add up. Otherwise the smaller magnitude is taken from the larger, as
  // SubtractMagnitudes requires, and the larger one's sign wins.
  if (an == bn) return {an, AddMagnitudes(a, b)};
  const auto order = CompareMagnitudes(a, b);
  if (order == 0) return {false, {}};
  if (order > 0) return {an, SubtractMagnitudes(a, b)};
  return {bn, SubtractMagnitudes(b, a)};
}

}  // namespace

Decimal::Decimal(bool negative, std::string digits, int scale)
    : negative_(negative), digits_(StripLeadingZeros(std::move(digits))), scale_(scale) {
  // "-0.00" becomes plain zero but keeps its scale of 2. The comparison looks at signs first and
  // would otherwise put it below 0.
  if (digits_.empty()) negative_ = false;
}

std::optional<Decimal> Decimal::Parse(std::string_view text) {
  text = text::TrimSpaces(text, " \t\r\n");
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  int scale = 0;
  bool point = false, any = false;
  for (const char c : text) {
    // A second point is not caught here and fails the digit test below.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    any = true;
    // Zeros after the point are kept while reading because they count toward the scale: "0.05"
    // collects "05" at scale 2, which the constructor strips to "5".
    if (digits.empty() && c == '0' && !point) continue;  // a leading zero of the whole part
    digits += c;
    if (point) ++scale;
    if (static_cast<int>(digits.size()) > kMaxDigits) return std::nullopt;
  }
  // Refuses "", "-" and ".", which have no digit at all, while "12." and ".5" pass.
  if (!any) return std::nullopt;
  return Decimal(negative, std::move(digits), scale);
}

Decimal Decimal::FromScaled(std::int64_t units, int scale) {
  const bool negative = units < 0;
  // Negated as unsigned, because the magnitude of INT64_MIN does not fit in a signed 64-bit
  // number.
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
  return Decimal(negative, std::to_string(magnitude), scale < 0 ? 0 : scale);
}

std::string Decimal::DigitsAt(int scale) const {
  // Zero stays empty at every scale; padding it to "00" would make it look longer than "5" to
  // CompareMagnitudes.
  if (digits_.empty()) return {};
  return digits_ + std::string(static_cast<std::size_t>(scale - scale_), '0');
}

std::string Decimal::ToString() const {
  std::string digits = digits_;
  const auto scale = static_cast<std::size_t>(scale_);
  if (scale > 0) {
    // Pads until one digit stands before the point: "5" at scale 2 becomes "005" and then "0.05",
    // and zero at scale 2 becomes "0.00".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, ".");
  } else if (digits.empty()) {
    digits = "0";
  }
  return (negative_ ? "-" : "") + digits;
}

std::string Decimal::ToTurkish() const {
  const std::size_t scale = static_cast<std::size_t>(std::max(scale_, 2));
  std::string digits = DigitsAt(static_cast<int>(scale));
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - scale);
  // Works from the right, so an insertion does not move the places still to come: "1234567"
  // becomes "1234.567", then "1.234.567". Stopping at 0 keeps "123" from starting with a point.
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
    whole.insert(static_cast<std::size_t>(i), ".");
  return (negative_ ? "-" : "") + whole + "," + digits.substr(digits.size() - scale);
}

std::optional<std::int64_t> Decimal::Scaled(int scale) const {
  std::string digits = digits_;
  if (scale >= scale_) {
    if (!digits.empty()) digits.append(static_cast<std::size_t>(scale - scale_), '0');
  } else {
    const auto drop = static_cast<std::size_t>(scale_ - scale);
    // Cutting digits off the magnitude rounds toward zero for both signs: -1.239 at scale 2 gives
    // -123. If no digits remain, the value is 0.
    digits = digits.size() > drop ? digits.substr(0, digits.size() - drop) : std::string();
  }
  // Any 19 digits fit in an unsigned 64-bit number, so the loop below cannot wrap around before
  // the range is checked.
  if (digits.size() > 19) return std::nullopt;
  unsigned long long magnitude = 0;
  for (const char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  constexpr unsigned long long kMax = 9'223'372'036'854'775'807ULL;
  if (!negative_) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // The negative side reaches one further than the positive. That one value is returned directly,
  // since its magnitude cannot be held as a positive int64_t to negate.
  return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  const int scale = std::max(a.scale_, b.scale_);
  auto [negative, digits] = SignedSum(a.negative_, a.DigitsAt(scale), b.negative_, b.DigitsAt(scale));
  return Decimal(negative, std::move(digits), scale);
}

Decimal operator-(const Decimal& a, const Decimal& b) { return a + b.Negated(); }

Decimal operator*(const Decimal& a, const Decimal& b) {
  return Decimal(a.negative_ != b.negative_, MultiplyMagnitudes(a.digits_, b.digits_), a.scale_ + b.scale_);
}

Decimal Decimal::Rounded(int scale) const {
  if (scale < 0) scale = 0;
  if (scale >= scale_) return Decimal(negative_, DigitsAt(scale), scale);
  const auto drop = static_cast<std::size_t>(scale_ - scale);
  std::string kept = digits_.size() > drop ? digits_.substr(0, digits_.size() - drop) : std::string();
  // The first dropped digit alone decides: 0.005 to two decimals drops the 5 and gives 0.01. To
  // one decimal, the first dropped digit is a zero that is not stored, so the size test leaves the
  // result at 0.0.
  const std::size_t firstDropped = digits_.size() >= drop ? digits_.size() - drop : 0;
  const bool up = digits_.size() >= drop && digits_[firstDropped] >= '5';
  if (up) kept = AddMagnitudes(kept, "1");
  return Decimal(negative_, std::move(kept), scale);
}

Decimal Decimal::Negated() const { return Decimal(!negative_, digits_, scale_); }

Decimal Decimal::Abs() const { return Decimal(false, digits_, scale_); }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // Different signs settle the order without looking at digits, which holds only because zero is
  // never negative.
  if (a.negative_ != b.negative_)
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  const int scale = std::max(a.scale_, b.scale_);
  const auto magnitude = CompareMagnitudes(a.DigitsAt(scale), b.DigitsAt(scale));
  if (!a.negative_) return magnitude;
  return 0 <=> magnitude;  // both negative: the larger magnitude is the smaller number
}

}  // namespace base
