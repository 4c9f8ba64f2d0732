// The C++ wrapper (zppa/zppa.hpp) linked with the shared library, against the terminal
// simulator running in the test process; failures come back as results.
#include <zppa/zppa.hpp>

#include <gtest/gtest.h>

#include "terminal.h"

namespace {

// Each case traces a text to its count of ten-thousandths and back: "12.50" is 12.50 × 10000 =
// 125000 and prints as "12.5" with trailing zeros dropped. "+7." and ".25" show that a plus sign,
// a bare trailing point and a missing integer part are all accepted, and "1000000" needs 64 bits.
TEST(CppWrapper, AmountsAreExactDecimals) {
  const struct {
    const char* text;
    std::int64_t tenThousandths;
    const char* shown;
  } cases[] = {{"12.50", 125000, "12.5"}, {"0", 0, "0"},
               {"-3", -30000, "-3"},      {"0.0001", 1, "0.0001"},
               {"+7.", 70000, "7"},       {".25", 2500, "0.25"},
               {"13.5", 135000, "13.5"},  {"1000000", 10000000000, "1000000"}};
  for (const auto& c : cases) {
    const auto a = zppa::Amount::try_parse(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a->ten_thousandths(), c.tenThousandths) << c.text;
    EXPECT_EQ(a->to_string(), c.shown) << c.text;
  }
  // A lone sign or point, a fifth decimal place, a comma, an exponent, a second point and leading
  // space are all refused. try_parse reports each one as an empty optional, not as an exception.
  for (const char* bad : {"", "-", ".", "1.23456", "1,5", "1e3", "12.5.0", " 1", "abc"})
    EXPECT_FALSE(zppa::Amount::try_parse(bad).has_value()) << bad;
  // Equality with from_cents(1250) makes one cent 100 ten-thousandths. parse, unlike try_parse,
  // throws std::invalid_argument on bad text.
  EXPECT_EQ(zppa::Amount::from_cents(1250), zppa::Amount::parse("12.50"));
  EXPECT_EQ(zppa::Amount::parse("12.50").cents(), 1250);
  EXPECT_THROW(zppa::Amount::parse("x"), std::invalid_argument);
}

// The fragment is a flat run of elements separated by CRLF. Entities are decoded once, so
// "&amp;lt;" becomes "&lt;" and not "<". Mismatched tags, trailing text, nesting or bare text give
// an empty map, never a partial one.
TEST(CppWrapper, FragmentsAndDatesParse) {
  const auto f = zppa::parse_fragment(
      "<Handle>1</Handle>\r\n<ReceiptText>A&amp;B &lt;1&gt;\r\nline 2 &amp;lt;</ReceiptText>"
      "\r\n<Error>False</Error>");
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f.at("ReceiptText"), "A&B <1>\r\nline 2 &lt;");
  for (const char* bad : {"<A>1</B>", "<A>1</A>junk", "<A><B>1</B></A>", "text"})
    EXPECT_TRUE(zppa::parse_fragment(bad).empty()) << bad;
  const auto t = zppa::DateTime::parse("2026-12-09T14:30:05");
  ASSERT_TRUE(t.has_value());
  // Packing the date as 20261209 and the time as 143005 checks three fields in one comparison
  // each.
  EXPECT_EQ(t->year * 10000 + t->month * 100 + t->day, 20261209);
  EXPECT_EQ(t->hour * 10000 + t->minute * 100 + t->second, 143005);
  // The test treats this midnight value as holding no date. A space in place of the T is refused
  // as well.
  EXPECT_FALSE(zppa::DateTime::parse("1899-12-30T00:00:00").has_value());  // no date
  EXPECT_FALSE(zppa::DateTime::parse("2026-12-09 14:30:05").has_value());
}

TEST(CppWrapper, TextCrossesAsUtf16BothWays) {
  // Accented letters and a character beyond the BMP, sent as the log identifier, which
  // the fragment's log file name repeats.
  const std::string id = "caff\xC3\xA8-\xF0\x9F\x98\x80";
  // Nothing listens on port 1, so pay fails. Its result still carries the log file name built from
  // the identifier, which shows the UTF-8 to UTF-16 to UTF-8 round trip, the four-byte sequence
  // included.
  zppa::Terminal till("127.0.0.1", 1, id, {300, 300, "S01", "1", "EUR"});
  const auto failed = till.pay(zppa::Amount::parse("1"));
  EXPECT_EQ(failed.error_text, "Unable to connect to TCP/IP device");
  EXPECT_NE(failed.log_file_name.find("_" + id + "_"), std::string::npos) << failed.log_file_name;
  // Utf8 takes a pointer and a count of code units. A lone high surrogate becomes U+FFFD (EF BF BD
  // in UTF-8). Utf16 maps the stray byte 0xFF to U+FFFD and keeps the following character.
  EXPECT_EQ(zppa::detail::Utf8(u"\xD800x", 2), "\xEF\xBF\xBDx");  // unpaired surrogate
  EXPECT_EQ(zppa::detail::Utf16("\xFFx"), u"\xFFFDx");            // byte of no sequence
}

// A new simulator starts for each test. Use swaps its scenario partway through a test, so only the
// requests sent after the swap get the new answers.
class CppWrapperTill : public ::testing::Test {
 protected:
  void SetUp() override { fTerminal.Start(); }
  void Use(const char* aScenario) {
    planet_sim::Scenario s;
    std::string error;
    // A fatal assertion in this void helper ends only Use. The calling test goes on unless it
    // checks for the failure.
    ASSERT_TRUE(planet_sim::ParseScenario(aScenario, s, error)) << error;
    fTerminal.SetScenario(s);
  }
  planet_sim::Terminal fTerminal;
};

TEST_F(CppWrapperTill, ASaleItsChecksAndADecline) {
  zppa::Terminal till("127.0.0.1", fTerminal.Port(), "hpp_test", {500, 2000, "S01", "7", "EUR"});
  ASSERT_TRUE(till.open().ok());
  EXPECT_GT(till.handle(), 0);

  // A 12.50 sale plus a 100-cent tip is why payment_amount comes back as 13.5.
  const auto sale = till.pay(zppa::Amount::parse("12.50"), zppa::Amount::from_cents(100));
  ASSERT_TRUE(sale.ok()) << sale.error_text;
  EXPECT_EQ(sale.value.payment_amount, zppa::Amount::parse("13.5"));
  EXPECT_EQ(sale.value.payment_currency, "EUR");
  EXPECT_FALSE(sale.value.signature_requested);
  EXPECT_TRUE(sale.value.payment_date_time.has_value());
  // The typed fields are read from the same element map that fields exposes, so the two agree.
  EXPECT_EQ(sale.value.refund_reference, sale.fields.at("RefundReference"));
  EXPECT_NE(sale.value.receipt_text.find("Caff\xC3\xA8 & Bar <Centro>"), std::string::npos);

  // The sale is verified by its refund reference, and the verify result must report the sale's own
  // auth code.
  const auto checked = till.verify(sale.value.refund_reference);
  EXPECT_TRUE(checked.ok()) << checked.error_text;
  EXPECT_EQ(checked.value.auth_code, sale.value.auth_code);
  EXPECT_TRUE(till.reprint().ok());

  // The handle opened before the scenario swap still serves. The declined pay returns status -1,
  // yet its refund_reference is filled.
  Use("decline:R:TC");
  const auto declined = till.pay(zppa::Amount::parse("2"));
  EXPECT_FALSE(declined.ok());
  EXPECT_EQ(declined.status, -1);
  EXPECT_EQ(declined.error_text, "Rejected as cancelled on terminal");
  EXPECT_FALSE(declined.value.refund_reference.empty());  // the key of what was sent
  EXPECT_TRUE(till.close().ok());
  EXPECT_EQ(till.handle(), 0);
}

// Stopping the simulator before the Terminal is built leaves its port closed, so pay fails with
// -1. version() needs no terminal, and an unknown driver gives an empty string rather than a
// failure.
TEST_F(CppWrapperTill, NoTerminalAndTheVersion) {
  const std::uint16_t port = fTerminal.Port();
  fTerminal.Stop();
  zppa::Terminal till("127.0.0.1", port, "hpp_test", {300, 300, "S01", "1", "EUR"});
  const auto r = till.pay(zppa::Amount::parse("1"));
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error_text, "Unable to connect to TCP/IP device");
  EXPECT_EQ(zppa::version().rfind("Version 1.05 - ", 0), 0u);
  EXPECT_EQ(zppa::version("NOPE"), "");
}

}  // namespace
