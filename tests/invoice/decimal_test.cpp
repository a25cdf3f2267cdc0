/*
 * Pins down exact decimal arithmetic for amounts: text is parsed into a Decimal, then written
 * back, compared, added or multiplied without passing through a double. Parse, Sum and Times give
 * an empty result where the text or the value does not fit, so callers must test it before use.
 */
#include "invoice/decimal.h"

#include <gtest/gtest.h>

namespace {

using invoice::Decimal;

// The plain form keeps the decimals as written, so 14160.00 keeps its zeros. The Turkish form pads
// to two decimals but cuts none: 0.1 gives 0,10 and 0.125 gives 0,125.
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
      {"999999999999999999", "999999999999999999", "999.999.999.999.999.999,00"},
      {"100", "100", "100,00"},
      {"1000", "1000", "1.000,00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto d = Decimal::Parse(c.text);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ToString(), c.plain);
    EXPECT_EQ(d->ToTurkish(), c.turkish);
  }
}

// The last two mark the limits: a 1 with eighteen zeros has 19 digits, one more than the largest
// value accepted above.
TEST(Decimal, RefusesWhatIsNotAnXsdDecimal) {
  for (const char* text : {"", "-", ".", "1,5", "1.2.3", "1e5", "12 34", "0x10", "NaN", "1 000",
                           "1000000000000000000", "0.0000000000000000001"})
    EXPECT_FALSE(Decimal::Parse(text)) << text;
}

TEST(Decimal, ComparesByValueWithoutRounding) {
  auto d = [](const char* t) { return *Decimal::Parse(t); };
  EXPECT_EQ(d("1.5"), d("1.50"));
  EXPECT_LT(d("0.1"), d("0.10000000000000001"));  // a double would call these equal
  EXPECT_LT(d("-2"), d("-1.99"));
  EXPECT_GT(d("999999999999999999"), d("99999999999999999.9"));
}

}  // namespace

TEST(Decimal, SumsAndProductsAreExact) {
  auto d = [](const char* text) { return *invoice::Decimal::Parse(text); };
  EXPECT_EQ(invoice::Decimal::Sum(d("0.1"), d("0.2"))->ToString(), "0.3");
  EXPECT_EQ(invoice::Decimal::Sum(d("1234.50"), d("-2000"))->ToString(), "-765.50");
  EXPECT_FALSE(invoice::Decimal::Sum(d("999999999999999999"), d("1")));
  const struct {
    const char* a;
    const char* b;
    // Decimals kept in the product. Halves round away from zero, so -0.005 gives -0.01, and short
    // products are padded.
    int scale;
    const char* product;
  } cases[] = {
      {"5751.80", "34.5678", 2, "198827.07"},  // 198827.07204
      {"0.005", "1", 2, "0.01"},
      {"-0.005", "1", 2, "-0.01"},
      {"100", "0.2", 2, "20.00"},
      {"1", "3", 4, "3.0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(d(c.a).Times(d(c.b), c.scale)->ToString(), c.product) << c.a << " × " << c.b;
  EXPECT_FALSE(d("999999999999999999").Times(d("10"), 2));
  EXPECT_EQ(d("12.5").Negated().ToString(), "-12.5");
}
