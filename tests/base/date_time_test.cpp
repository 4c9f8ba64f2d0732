/*
 * Checks TDateTime, a double that counts days from 30 December 1899, with the time of day as the
 * fraction. The tests cover encoding and decoding, formatting with pattern tokens, and reading XML
 * dates and date-times at fixed character positions. They also cover the time of day in
 * milliseconds, and writing and reading short dates in regional order. Regional settings come
 * either from the process locale through platform::Regional() or from a RegionalSettings built by
 * hand.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/errors.h"
#include "support/error_message.h"
#include "support/locale_guard.h"

namespace zp {
namespace {

// value() throws if the parts are invalid, so a bad fixture fails loudly instead of yielding a
// wrong date.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return TryEncodeDateTime({y, m, d, h, n, s, ms}).value();
}

using test::Message;

TEST(DateTime, EncodesDaysSince30December1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // 30 and 31 December 1899 are days 0 and 1, so 1 January 1900 is day 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2024, 3, 1), 45352.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_EQ(Message([] { EncodeDate(2023, 2, 29); }), "Invalid argument to date encode");
  // Year 1 is the lowest year accepted; year 0 is rejected like 29 February in a non-leap year.
  EXPECT_EQ(Message([] { EncodeDate(0, 1, 1); }), "Invalid argument to date encode");
  EXPECT_TRUE(IsValidDate(2024, 2, 29));
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  const auto p = DecodeDateTime(At(2024, 3, 1, 14, 5, 9, 250));
  EXPECT_EQ((std::array{p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond}),
            (std::array{2024, 3, 1, 14, 5, 9, 250}));
  // Even before the epoch, with a time of day added, decoding must give back day 29 and hour 6.
  const auto before = DecodeDateTime(At(1899, 12, 29, 6));  // negative day, positive time
  EXPECT_EQ(before.day, 29);
  EXPECT_EQ(before.hour, 6);
}

TEST(DateTime, FormatsXmlDateTime) {
  const TDateTime t = At(2024, 3, 1, 14, 5, 9, 250);
  EXPECT_EQ(FormatXmlDateTime(false, t), "2024-03-01T14:05:09");
  EXPECT_EQ(FormatXmlDateTime(true, t), "2024-03-01T14:05:09.250");
  EXPECT_EQ(FormatXmlDateTime(false, 0), "1899-12-30T00:00:00");
  // "zzz" pads milliseconds to three digits (42 becomes "042") and "nn" is minutes. A quoted 'T'
  // in the next pattern is copied literally.
  EXPECT_EQ(FormatDateTime("yyyymmddhhnnsszzz", At(2026, 12, 9, 14, 5, 7, 42)),
            "20261209140507042");
  EXPECT_EQ(FormatDateTime("yymmdd'T'", At(2026, 12, 9)), "261209T");
  // A NaN formats the same as 0, the epoch.
  EXPECT_EQ(FormatXmlDateTime(false, std::nan("")), "1899-12-30T00:00:00");
}

// Either '-' or '/' is accepted as the separator. Any failure throws, and the message quotes the
// whole input in brackets.
TEST(DateTime, ParsesXmlDateByFixedPositions) {
  const std::pair<const char*, std::optional<TDateTime>> cases[] = {
      {"2024-03-01", At(2024, 3, 1)},
      {"2024/03/01", At(2024, 3, 1)},
      {"2024-03-01T14:05:09", At(2024, 3, 1)},  // anything after position 10 is ignored
      {"2024-02-29", At(2024, 2, 29)},
      {"2024-02-30", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"24-03-01", std::nullopt},
      {"", std::nullopt},
      {"abcd-ef-gh", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    if (expected) {
      EXPECT_EQ(ParseXmlDate(text), *expected) << text;
    } else {
      EXPECT_EQ(Message([&] { ParseXmlDate(text); }),
                std::string("Date Format invalid: [") + text + "]");
    }
  }
}

// The digits after the dot are read as a plain integer, so ".5" gives 5 ms, not 500. Non-digits
// there give 0 ms, and a trailing zone is ignored.
TEST(DateTime, ParsesXmlDateTimeByFixedPositions) {
  const std::pair<const char*, std::optional<TDateTime>> cases[] = {
      {"2024-03-01T14:05:09", At(2024, 3, 1, 14, 5, 9)},
      {"2024/03/01 14:05:09", At(2024, 3, 1, 14, 5, 9)},
      {"2024-03-01T14:05:09.5", At(2024, 3, 1, 14, 5, 9, 5)},
      {"2024-03-01T14:05:09.500", At(2024, 3, 1, 14, 5, 9, 500)},
      {"2024-03-01T14:05:09.xyz", At(2024, 3, 1, 14, 5, 9)},
      {"2024-03-01T14:05:09.250Z+01", At(2024, 3, 1, 14, 5, 9, 250)},
      {"2024-03-01", std::nullopt},  // the hour field is empty
      {"2024-03-01T24:00:00", std::nullopt},
      {"2024-03-01T23:60:00", std::nullopt},
      {"2024-02-30T10:00:00", std::nullopt},
      {"\xE2\x82\xAC\xE2\x82\xAC", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    if (expected) {
      // EXPECT_NEAR, because the time of day is a fraction of a double.
      EXPECT_NEAR(ParseXmlDateTime(text), *expected, 1e-9) << text;
    } else {
      EXPECT_EQ(Message([&] { ParseXmlDateTime(text); }),
                std::string("DateTime Format invalid: [") + text + "]");
    }
  }
  // A 1 MiB run of digits must end in EZPError rather than overflow or crash.
  const std::string huge(1 << 20, '9');
  EXPECT_THROW(ParseXmlDateTime(huge), EZPError);
}

TEST(DateTime, TimeOfDayIgnoresTheDate) {
  // 13:45:10.250 is 13×3600000 + 45×60000 + 10×1000 + 250 = 49510250.
  EXPECT_EQ(TimeOfDayMs(At(2024, 3, 1, 13, 45, 10, 250)), 49510250);
  EXPECT_EQ(TimeOfDayMs(At(1999, 1, 1, 23, 59, 59, 999)), 86399999);
  EXPECT_EQ(TimeOfDayMs(At(1999, 1, 1)), 0);
}

// en_GB gives day-month order and en_US month-day. Settings built by hand bypass the environment
// completely.
TEST(DateTime, ShortDateFollowsRegionalOrderAndSeparator) {
  const TDateTime d = At(2024, 3, 1);
  {
    test::ScopedLocale gb("en_GB.UTF-8");
    ZP_REQUIRE_LOCALE(gb);
    EXPECT_EQ(FormatShortDate(d, *platform::Regional()), "01/03/2024");
  }
  {
    test::ScopedLocale us("en_US.UTF-8");
    ZP_REQUIRE_LOCALE(us);
    EXPECT_EQ(FormatShortDate(d, *platform::Regional()), "03/01/2024");
  }
  platform::RegionalSettings de;
  de.dateOrder = platform::DateOrder::DMY;
  de.dateSeparator = '.';
  EXPECT_EQ(FormatShortDate(d, de), "01.03.2024");
  de.dateOrder = platform::DateOrder::YMD;
  de.dateSeparator = '-';
  EXPECT_EQ(FormatShortDate(d, de), "2024-03-01");
}

// Regional() reads the process locale, so under it_IT the decimal separator is ',' and the date
// order is DMY.
TEST(DateTime, RegionalSettingsOfTheEnvironment) {
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  const auto r = platform::Regional();
  EXPECT_EQ(r->decimalSeparator, ",");
  EXPECT_EQ(r->dateOrder, platform::DateOrder::DMY);
  EXPECT_EQ(r->timeSeparator, ':');
}

// With DMY order, a two-digit year such as 26 becomes 2026, and seconds and the time itself are
// optional. A leading four-digit year switches to year-first, and a 14-digit run is read as
// yyyymmddhhnnss. A '-' separator is not accepted with these settings.
TEST(DateTime, ReadsRegionalDateTimes) {
  platform::RegionalSettings gb;
  gb.dateOrder = platform::DateOrder::DMY;
  const std::pair<const char*, std::optional<TDateTime>> cases[] = {
      {"09/12/2026 14:30:05", At(2026, 12, 9, 14, 30, 5)},
      {"09/12/2026", At(2026, 12, 9)},
      {"9/12/26 14:30", At(2026, 12, 9, 14, 30)},
      {"2026/12/09 14:30:05", At(2026, 12, 9, 14, 30, 5)},
      {"20261209143005", At(2026, 12, 9, 14, 30, 5)},
      {"20261309143005", std::nullopt},
      {"31/02/2026", std::nullopt},
      {"12-09-2026", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto v = TryParseRegionalDateTime(text, gb);
    ASSERT_EQ(v.has_value(), expected.has_value()) << text;
    if (v) {
      EXPECT_NEAR(*v, *expected, 1e-9) << text;
    }
  }
}

}  // namespace
}  // namespace zp
