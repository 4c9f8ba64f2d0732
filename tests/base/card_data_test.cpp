// Card numbers and track data masked: MaskCardNumber for a result's card number,
// MaskCardData for the texts that are logged.
#include "base/card_data.h"

#include <gtest/gtest.h>

namespace zp {
namespace {

TEST(CardData, MaskCardNumberKeepsTheFirstSixAndTheLastFourDigits) {
  const struct {
    const char* pan;
    const char* masked;
  } cases[] = {
      {"4111111111111111", "411111******1111"},
      {"5500000000000004", "550000******0004"},
      {"4222222222222", "422222***2222"},              // 13 digits
      {"6011000990139424123", "601100*********4123"},  // 19 digits
      {"4111 1111 1111 1111", "4111 11** **** 1111"},  // separators stay
      {"************4242", "************4242"},        // already masked
      {"411111******1111", "411111******1111"},
      {"4111111111**1111", "411111******1111"},  // too many digits shown
      {"4111111111", "4111111111"},              // ten digits: nothing to hide
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskCardNumber(c.pan), c.masked) << c.pan;
}

TEST(CardData, LuhnCheck) {
  EXPECT_TRUE(LuhnValid("4111111111111111"));
  EXPECT_TRUE(LuhnValid("79927398713"));
  EXPECT_FALSE(LuhnValid("4111111111111112"));
  EXPECT_FALSE(LuhnValid("41111111111x1111"));
  EXPECT_FALSE(LuhnValid(""));
}

TEST(CardData, MaskCardDataInText) {
  const struct {
    const char* text;
    const char* masked;  // nullptr: nothing to mask
  } cases[] = {
      {"<CardNumber>4111111111111111</CardNumber>", "<CardNumber>411111******1111</CardNumber>"},
      {"<Track2>;4111111111111111=25121010000012345?</Track2>", "<Track2>;[track data]?</Track2>"},
      {"a 4111111111111111 b 5500000000000004", "a 411111******1111 b 550000******0004"},
      {"B4111111111111111^DOE", "B411111******1111^DOE"},
      // Not card numbers: no Luhn, too short, too long, part of a longer number.
      {"4111111111111112", nullptr},
      {"411111111111", nullptr},
      {"41111111111111111111", nullptr},
      {"14111111111111111", nullptr},
      {"2026-12-09 14:05:07:042 - SequenceNumber=\"1209143005\"", nullptr},
      {"************4242", nullptr},
      // A card number followed by "=" without digits is no track.
      {"4111111111111111=", "411111******1111="},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = "untouched";
    EXPECT_EQ(MaskCardData(c.text, out), c.masked != nullptr);
    EXPECT_EQ(out, c.masked != nullptr ? c.masked : "untouched");
    EXPECT_EQ(MaskCardData(c.text), c.masked != nullptr ? c.masked : c.text);
  }
}

}  // namespace
}  // namespace zp
