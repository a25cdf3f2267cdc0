/*
 * Checks exact decimal arithmetic on values too long for a double or a 64-bit integer. Text is
 * parsed into a value that remembers how many decimals it was written with, and that shows in the
 * output while comparisons look at the value alone. Sums and products stay exact; rounding happens
 * only in Times and cutting off only in Scaled, both to a given number of decimals.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::Decimal;

// A text that does not parse is reported as a failure, but the test goes on with a default value,
// so later failures in the same test may follow from the first.
Decimal D(const char* text) {
  const auto d = Decimal::Parse(text);
  EXPECT_TRUE(d) << text;
  return d.value_or(Decimal());
}

TEST(Decimal, ReadsXsdDecimalsExactlyAndWritesThemBothWays) {
  const struct {
    const char* text;
    const char* plain;
    const char* turkish;
  } cases[] = {
      {"14160.00", "14160.00", "14.160,00"},
      {"0.1", "0.1", "0,10"},
      {" -1234567.5\n", "-1234567.5", "-1.234.567,50"},
      {"+7", "7", "7,00"},
      {".05", "0.05", "0,05"},
      {"12.", "12", "12,00"},
      {"0.125", "0.125", "0,125"},
      {"-0.00", "0.00", "0,00"},
      {"0007.10", "7.10", "7,10"},
      {"999999999999999999", "999999999999999999", "999.999.999.999.999.999,00"},
      {"1000", "1000", "1.000,00"},
      // 27 digits, as one sender writes its subtotals, and beyond 64 and 128 bits
      {"433.333333334000000000000000", "433.333333334000000000000000", "433,333333334000000000000000"},
      {"123456789012345678901234567890123456789012.5", "123456789012345678901234567890123456789012.5",
       "123.456.789.012.345.678.901.234.567.890.123.456.789.012,50"},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001", "0,0000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = Decimal::Parse(c.text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ToString(), c.plain);
    EXPECT_EQ(d->ToTurkish(), c.turkish);
  }
}

TEST(Decimal, RefusesWhatIsNotAnXsdDecimalAndNumbersBeyondItsBound) {
  for (const char* text :
       {"", "-", ".", "1,5", "1.2.3", "1e5", "12 34", "0x10", "NaN", "1 000", "--1", "+-1"})
    EXPECT_FALSE(Decimal::Parse(text)) << text;
  // The bound itself is accepted and one digit more is refused.
  EXPECT_TRUE(Decimal::Parse(std::string(Decimal::kMaxDigits, '9')));
  EXPECT_FALSE(Decimal::Parse(std::string(Decimal::kMaxDigits + 1, '9')));
  EXPECT_TRUE(Decimal::Parse(std::string(1000, '0') + "1"));  // leading zeros are not digits of the value
}

TEST(Decimal, ComparesByValueWithoutRounding) {
  // Equal here although their texts differ: 1.50 keeps its trailing zero when written.
  EXPECT_EQ(D("1.5"), D("1.50"));
  EXPECT_EQ(D("-0"), D("0.000"));
  EXPECT_LT(D("0.1"), D("0.10000000000000001"));  // a double would call these equal
  EXPECT_LT(D("-2"), D("-1.99"));
  EXPECT_LT(D("-0.01"), D("0"));
  EXPECT_GT(D("999999999999999999"), D("99999999999999999.9"));
  EXPECT_LT(D("433.333333333999999999999999"), D("433.333333334000000000000000"));
}

TEST(Decimal, SumsProductsAndRoundingAreExactAtAnySize) {
  EXPECT_EQ((D("0.1") + D("0.2")).ToString(), "0.3");
  EXPECT_EQ((D("1234.50") + D("-2000")).ToString(), "-765.50");
  // The result keeps the longer of the two fractions, so a difference of nothing is written 0.00.
  EXPECT_EQ((D("1234.50") - D("1234.5")).ToString(), "0.00");
  EXPECT_EQ((D("999999999999999999") + D("1")).ToString(), "1000000000000000000");
  EXPECT_EQ((D("433.333333334000000000000000") * D("3")).ToString(), "1300.000000002000000000000000");
  EXPECT_EQ((D("-1.5") * D("-2")).ToString(), "3.0");
  const struct {
    const char* a;
    const char* b;
    int scale;
    const char* product;
  } cases[] = {
      {"5751.80", "34.5678", 2, "198827.07"},  // 198827.07204
      {"0.005", "1", 2, "0.01"},
      {"-0.005", "1", 2, "-0.01"},
      {"0.0049", "1", 2, "0.00"},
      {"99.995", "1", 2, "100.00"},
      {"100", "0.2", 2, "20.00"},
      {"1", "3", 4, "3.0000"},
      {"999999999999999999", "10", 2, "9999999999999999990.00"},
  };
  // Halves round away from zero on both sides: 0.005 gives 0.01 and -0.005 gives -0.01. The result
  // is padded to the scale asked for, so 1 × 3 at four decimals is 3.0000.
  for (const auto& c : cases)
    EXPECT_EQ(D(c.a).Times(D(c.b), c.scale).ToString(), c.product) << c.a << " × " << c.b;
  EXPECT_EQ(D("12.5").Negated().ToString(), "-12.5");
  EXPECT_EQ(D("-12.5").Abs().ToString(), "12.5");
}

TEST(Decimal, ScaledIntegersTruncateAndRefuseWhatDoesNotFit) {
  EXPECT_EQ(D("14160.00").Scaled(2), 1416000);
  // Cut towards zero: -0.129 at two decimals is -12.9, which becomes -12, where rounding down
  // would give -13.
  EXPECT_EQ(D("-0.129").Scaled(2), -12);
  EXPECT_EQ(D("433.333333334000000000000000").Scaled(4), 4333333);
  EXPECT_EQ(D("9223372036854775807").Scaled(0), INT64_MAX);
  EXPECT_EQ(D("-9223372036854775808").Scaled(0), INT64_MIN);
  // One above the largest 64-bit value, so there is no result instead of a wrapped number. The
  // next case fits before scaling, but not once multiplied by 10000.
  EXPECT_FALSE(D("9223372036854775808").Scaled(0));
  EXPECT_FALSE(D("92233720368547758.08").Scaled(4));
  EXPECT_EQ(Decimal::FromScaled(-12345, 2).ToString(), "-123.45");
}

}  // namespace
