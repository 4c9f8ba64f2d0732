/*
 * Checks the fixed-point Currency type, which holds four decimal places in a 64-bit integer, so
 * "12.5" is raw 125000. Parsing ignores the locale and accepts only '.' as the decimal point,
 * rounding halves away from zero and rejecting values outside the int64 range. Formatting comes in
 * two forms: the shortest decimal, or a fixed number of decimals. Addition throws EZPError on
 * overflow.
 */
#include "base/currency.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "support/locale_guard.h"

namespace zp {
namespace {

// An empty raw means the text must fail to parse.
struct ParseCase {
  const char* text;
  std::optional<std::int64_t> raw;
};

TEST(Currency, ParsesByFixedRules) {
  const ParseCase cases[] = {
      {"12.5", 125000},
      {"12.50", 125000},
      {" 12.50 ", 125000},
      {"-3.25", -32500},
      {"+7", 70000},
      {"0", 0},
      {".5", 5000},
      {"5.", 50000},
      {"0.00005", 1},  // halves round away from zero
      {"0.00004999", 0},
      {"-0.00005", -1},
      {"922337203685477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
      {"922337203685477.5808", std::nullopt},
      {"12,50", std::nullopt},  // the comma is never a decimal point
      {"1,250.00", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12 5", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = Currency::TryParse(c.text);
    // ASSERT ends the test on a presence mismatch, so *c.raw is never read when it is empty.
    ASSERT_EQ(v.has_value(), c.raw.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(v->Raw(), *c.raw) << c.text;
    }
  }
}

TEST(Currency, ParseFailureQuotesTheText) {
  try {
    Currency::Parse("12,50");
    // Reached only if Parse returns instead of throwing.
    FAIL();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "'12,50' is not a valid currency value");
  }
}

TEST(Currency, FormatsShortestPlainDecimalAndFixedDecimals) {
  const std::pair<std::int64_t, const char*> shortest[] = {
      {125000, "12.5"},      {100000, "10"}, {0, "0"},        {-32500, "-3.25"},
      {15007500, "1500.75"}, {1, "0.0001"},  {-1, "-0.0001"}, {INT64_MIN, "-922337203685477.5808"}};
  for (auto [raw, text] : shortest)
    EXPECT_EQ(Currency::FromRaw(raw).ToString(), text);
  // ToFixed(2) rounds halves away from zero: 1250 is 0.125, which gives "0.13". -49 is -0.0049,
  // which becomes "0.00" with no minus sign.
  const std::pair<std::int64_t, const char*> two[] = {
      {125000, "12.50"}, {9900, "0.99"}, {15000000, "1500.00"}, {-50000, "-5.00"},
      {1250, "0.13"},    {1249, "0.12"}, {-1250, "-0.13"},      {-49, "0.00"}};
  for (auto [raw, text] : two)
    EXPECT_EQ(Currency::FromRaw(raw).ToFixed(2), text);
}

// The Italian locale uses ',' as its decimal separator, so this shows that the plain parser and
// the formatters ignore it.
TEST(Currency, IgnoresRegionalSettings) {
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  EXPECT_EQ(Currency::Parse("1234.5").ToString(), "1234.5");
  EXPECT_FALSE(Currency::TryParse("12,50"));
  EXPECT_EQ(Currency::FromRaw(125000).ToFixed(2), "12.50");
  // The regional reader used for terminal amounts takes the separator it is given.
  EXPECT_EQ(Currency::TryParse("12,50", ",")->Raw(), 125000);
}

TEST(Currency, AdditionDetectsOverflow) {
  EXPECT_EQ((Currency::FromRaw(100000) + Currency::FromRaw(25000)).Raw(), 125000);
  // INT64_MAX plus one raw unit must throw rather than wrap around.
  EXPECT_THROW(Currency::FromRaw(INT64_MAX) + Currency::FromRaw(1), EZPError);
}

}  // namespace
}  // namespace zp
