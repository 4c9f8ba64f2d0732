/*
 * Tests the behaviour every handler shares, through a null transport: the log file written between
 * a START and a STOP banner, temporary read timeouts, custom errors and two static text helpers.
 * Each test builds a kIOHandler_Null, given a kConnection when timeouts matter and a temporary
 * directory when the log is checked. The handler lives in an inner block, so the log is read only
 * after it is destroyed and the STOP banner is in the file.
 */
#include "io/io_handler.h"

#include <gtest/gtest.h>

#include "support/locale_guard.h"
#include "support/null_transport.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::LogTexts;
constexpr auto let_info = tZP_MessageType::let_info;

using test::kIOHandler_Null;

TEST(IOHandler, LogLinesFromStartToStop) {
  test::TempDir dir;
  kConnection c;
  c.SetReadTimeOut(1000);
  c.SetConnectTimeOut(500);
  std::string file;
  {
    kIOHandler_Null h(&c, dir.Path(), "DRV_7");
    file = h.GetLogFileName();
    h.SetVersion("Version 1.05 - 01/03/2024");
    EXPECT_TRUE(h.Connect());
    h.WriteLog(let_info, "Write", "AB");
    // With the hex log on, each logged text is followed by its bytes in brackets; an empty text
    // still gets " []".
    h.SetHexLog(true);
    h.WriteLog(let_info, "Write", "AB");
    h.WriteLog(let_info, "Empty", "");
    h.WriteLog(tZP_MessageType::let_error, "Ctl", "\x02x\x03");
    // The set saves 1000 and logs both values; the reset brings back the saved 1000.
    h.SetTemporaryReadTimeout(180000);
    EXPECT_EQ(h.ReadTimeout(), 180000);
    h.ResetTemporaryReadTimeout();
    EXPECT_EQ(h.ReadTimeout(), 1000);
    h.Debug(let_info, "free text");
  }
  EXPECT_NE(file.find("DRV_7_"), std::string::npos);
  const std::vector<std::string> expected = {
      " - *************************** START ***************************",
      " - " + std::string(61, '*'),
      " - kIOHandler_Null",
      " - Version 1.05 - 01/03/2024",
      " - ConnectTimeout=500",
      " - ReadTimeout=1000",
      " - Write:AB",
      " - Write:AB [41 42]",
      " - Empty: []",
      " - ERROR - Ctl:\x02x\x03 [02 78 03]",
      " - Set Read Timeout to 180000ms from 1000 ms",
      " - Reset Timeout to 1000 ms",
      " - free text",
      " - *************************** STOP ****************************"};
  EXPECT_EQ(LogTexts(file), expected);
  // Both banners are 61 characters after the " - " prefix, as wide as the asterisk line.
  EXPECT_EQ(expected.front().size() - 3, 61u);
  EXPECT_EQ(expected.back().size() - 3, 61u);
}

// Without a directory or a name there is no log file and no logger, and the logging calls do
// nothing. A null connection gives timeouts of 0.
TEST(IOHandler, WithoutLogEverythingIsSilent) {
  kIOHandler_Null noDir(nullptr, "", "name");
  kIOHandler_Null noName(nullptr, "/tmp", "");
  EXPECT_EQ(noDir.GetLogFileName(), "");
  EXPECT_EQ(noName.Logger(), nullptr);
  EXPECT_EQ(noDir.ReadTimeout(), 0);
  EXPECT_EQ(noDir.ConnectTimeout(), 0);
  noDir.WriteLog(let_info, "x", "y");
  noDir.Debug(let_info, "x");
  EXPECT_TRUE(noDir.Connect());
}

TEST(IOHandler, TemporaryReadTimeoutRules) {
  test::TempDir dir;
  kConnection c;
  std::string file;
  {
    kIOHandler_Null h(&c, dir.Path(), "T");
    file = h.GetLogFileName();
    h.SetTemporaryReadTimeout(0);  // refused, but logged
    EXPECT_EQ(h.ReadTimeout(), 1000);
    // The reset with nothing saved is logged as "0 ms", yet the timeout stays at 1000.
    h.ResetTemporaryReadTimeout();  // nothing saved yet
    EXPECT_EQ(h.ReadTimeout(), 1000);
    h.SetTemporaryReadTimeout(5000);
    // Sets do not stack: the second one saves the current 5000, so the reset returns 5000, not
    // 1000.
    h.SetTemporaryReadTimeout(7000);  // does not nest: saves 5000
    h.ResetTemporaryReadTimeout();
    EXPECT_EQ(h.ReadTimeout(), 5000);
    h.SetReadTimeout(42);
    // A reset after SetReadTimeout(42) still restores 5000, because the saved value is not
    // cleared.
    h.ResetTemporaryReadTimeout();  // the saved value stays and applies again
    EXPECT_EQ(h.ReadTimeout(), 5000);
  }
  // Only Connect writes the connection banner, so here the set line follows START directly.
  const auto texts = LogTexts(file);
  EXPECT_EQ(texts[1], " - Set Read Timeout to 0ms from 1000 ms");
  EXPECT_EQ(texts[2], " - Reset Timeout to 0 ms");
}

TEST(IOHandler, CustomErrorAndHelpers) {
  kIOHandler_Null h(nullptr, "", "");
  EXPECT_FALSE(h.ErrorFound());
  h.SetCustomError(7, "paper out");
  EXPECT_TRUE(h.ErrorFound());
  EXPECT_EQ(h.ErrorCode(), 7);
  EXPECT_EQ(h.ErrorMessage(), "paper out");
  h.ClearError();
  EXPECT_FALSE(h.ErrorFound());
  EXPECT_EQ(h.ErrorCode(), 0);
  EXPECT_EQ(h.ErrorMessage(), "");
  // Each character becomes its code point in lowercase hex, and the values are separated by
  // spaces: CR is 0d and the euro sign is 20ac.
  EXPECT_EQ(kIOHandler::TextToHex("A\r\xE2\x82\xAC"), "41 0d 20ac");
  // An Italian locale writes a decimal comma, but CurrencyToText still uses a point and drops
  // trailing zeros: 1234.50 becomes "1234.5".
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  EXPECT_EQ(kIOHandler::CurrencyToText(Currency::Parse("1234.50")), "1234.5");
  EXPECT_EQ(kIOHandler::CurrencyToText(Currency()), "0");
  EXPECT_EQ(kIOHandler::CurrencyToText(Currency::Parse("0.0001")), "0.0001");
}

}  // namespace
}  // namespace zp
