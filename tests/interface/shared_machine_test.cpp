// The till's files on a machine shared with other users, through the exports against the
// in-process terminal simulator: things planted at the device log's path, card data sent
// whole by the terminal, and the retention of old device logs.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/application.h"
#include "base/date_time.h"
#include "base/helpers.h"
#include "interface/exports.h"
#include "interface/payment_wrapper.h"
#include "journal/journal.h"
#include "support/exports_client.h"
#ifndef _WIN32
#include "support/planted_files.h"
#endif
#include "support/temp_dir.h"
#include "terminal.h"

namespace zp {
namespace {

namespace fs = std::filesystem;
using test::Call;
using test::Element;
using Op = ExportOperation;
using Clock = std::chrono::steady_clock;

class SharedMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryLoad();
    ASSERT_EQ(LibraryLoadError(), "");
    fLogId = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid());
    fTerminal.Start();
    fs::create_directories(kPaymentDevice::PaymentLogDirectory());
  }
  void TearDown() override {
    LibraryUnload();
    fTerminal.Stop();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kPaymentDevice::PaymentLogDirectory(), ec))
      if (e.path().filename().string().find(fLogId) != std::string::npos)
        fs::remove_all(e.path(), ec);
  }
  std::string Request(const std::string& aLogId, int aHandle, const std::string& aBody,
                      const std::string& aParameters = "") const {
    return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
           (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
           "<LogId>" + aLogId +
           "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
           std::to_string(fTerminal.Port()) +
           "</Port><ConnectTimeout>500</ConnectTimeout><ReadTimeout>2000</ReadTimeout>"
           "</Connection><Parameters><SettlementTimeout>3000</SettlementTimeout>" +
           aParameters + "</Parameters>" + aBody + "</Request>";
  }
  static std::string LogPath(const std::string& aLogId, const std::string& aDate) {
    return kPaymentDevice::PaymentLogDirectory() + "/ZPPA_PLANET_10_" + aLogId + "_" + aDate +
           ".log";
  }
  static constexpr const char* kSale =
      "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>1.00</Amount>"
      "<Currency>EUR</Currency><Action>PAY</Action></Payment>";

  std::string fLogId;
  planet_sim::Terminal fTerminal;
};

#ifndef _WIN32
// A link to a victim file, a FIFO, a folder, /dev/zero or a dangling link at the day's device log
// path: OPEN, PAY and CLOSE answer within their bounds, the sale goes through and the victim is as
// it was.
TEST_F(SharedMachine, PlantedFilesAtTheDeviceLogPath) {
  test::TempDir elsewhere;
  const std::string victim = elsewhere / "victim";
  // The application log of this process goes elsewhere too: other test processes read the
  // usual one.
  ZPApplication->ChangeLogDirectory(elsewhere / "app");
  int index = 0;
  for (const auto& c : test::kPlantedFiles) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim, std::ios::trunc) << "victim\n";
    const std::string logId = fLogId + "_" + std::to_string(index++);
    const std::string logPath = LogPath(logId, FormatDateTime("yyyymmdd", Now()));
    c.plant(logPath, victim);
    auto timed = [&](Op aOperation, const std::string& aRequest, auto aBound) {
      const auto start = Clock::now();
      const auto r = Call(aOperation, aRequest);
      EXPECT_LT(Clock::now() - start, aBound) << static_cast<int>(aOperation);
      return r;
    };
    const auto open = timed(Op::OPEN, Request(logId, 0, ""), std::chrono::seconds(2));
    const int handle = std::stoi(Element(open.output, "Handle"));
    const auto pay = timed(Op::PAY, Request(logId, handle, kSale), std::chrono::seconds(3));
    EXPECT_EQ(pay.status, 0) << pay.error;
    // CLOSE waits for the device's log, whose lines are all given up.
    timed(Op::CLOSE, Request(logId, handle, ""), std::chrono::seconds(3));
    EXPECT_EQ(test::ReadFile(victim), "victim\n");
    // The application log says so.
    const std::string report = "Log file cannot be written, its lines are given up: ";
    EXPECT_NE(
        test::WaitForText(ZPApplication->GetLogFileName(), report + logPath).find(report + logPath),
        std::string::npos);
  }
}
#endif

// A terminal that sends the whole card number and its track data: the result carries the
// number masked, the receipts come back as sent, and no log line (nor its hexadecimal
// form) holds either.
TEST_F(SharedMachine, AWholeCardNumberIsMaskedInTheResultAndTheLog) {
  planet_sim::Scenario whole;
  whole.wholeCard = true;
  fTerminal.SetScenario(whole);
  const std::string params = "<HexLog>true</HexLog>";
  const auto open = Call(Op::OPEN, Request(fLogId, 0, "", params));
  const int handle = std::stoi(Element(open.output, "Handle"));
  const auto pay = Call(Op::PAY, Request(fLogId, handle, kSale, params));
  ASSERT_EQ(pay.status, 0) << pay.error;
  EXPECT_EQ(Element(pay.output, "MaskedPAN"), "411111******1111");
  EXPECT_NE(Element(pay.output, "ReceiptText").find(planet_sim::Terminal::kWholeCardNumber),
            std::string::npos);
  const auto verify =
      Call(Op::VERIFYTRAN,
           Request(fLogId, handle, "<VerifyTran><ReceiptId>LAST</ReceiptId></VerifyTran>", params));
  ASSERT_EQ(verify.status, 0) << verify.error;
  EXPECT_EQ(Element(verify.output, "MaskedPAN"), "411111******1111");
  // The journal keeps the masked number too.
  journal::Journal j(JoinPath(kPaymentDevice::PaymentLogDirectory(), journal::Journal::kFileName),
                     false);
  const auto rows = j.List(fLogId, false);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().Answer.MaskedPAN, "411111******1111");
  const std::string logFile = Element(pay.output, "LogFileName");
  Call(Op::CLOSE, Request(fLogId, handle, ""));
  const std::string log = test::ReadFile(logFile);
  ASSERT_NE(log.find("411111******1111"), std::string::npos);
  EXPECT_EQ(log.find(planet_sim::Terminal::kWholeCardNumber), std::string::npos);
  EXPECT_EQ(log.find("=25121010000012345"), std::string::npos);
  EXPECT_NE(log.find("[track data]"), std::string::npos);
  // The hexadecimal form of the number's middle digits ("111111" after "411111").
  EXPECT_EQ(log.find("34 31 31 31 31 31 31 31 31 31 31 31 31 31 31 31"), std::string::npos);
}

// LogRetentionDays at OPEN deletes this device's own dated logs older than that; another
// identifier's logs and files of other names stay; without it nothing goes.
TEST_F(SharedMachine, LogRetentionDaysDeletesOnlyTheDevicesOwnOldLogs) {
  const TDateTime today = Now();
  auto date = [&](int aDaysAgo) { return FormatDateTime("yyyymmdd", today - aDaysAgo); };
  const std::string other = fLogId + "_other";
  const std::string old = LogPath(fLogId, date(5));
  const std::string movedAside = LogPath(fLogId, date(9) + "_" + date(9) + "120000000");
  const std::string recent = LogPath(fLogId, date(2));
  const std::string othersOld = LogPath(other, date(9));
  const std::string lastSale =
      kPaymentDevice::PaymentLogDirectory() + "/ZPPA_PLANET_10_" + fLogId + "_" + date(9) + ".last";
  for (const std::string& f : {old, movedAside, recent, othersOld, lastSale})
    std::ofstream(f) << "x";

  const auto keep = Call(Op::OPEN, Request(fLogId, 0, ""));
  ASSERT_EQ(keep.status, 0) << keep.error;
  for (const std::string& f : {old, movedAside, recent, othersOld, lastSale})
    EXPECT_TRUE(fs::exists(f)) << f;

  const auto open =
      Call(Op::OPEN, Request(fLogId, 0, "", "<LogRetentionDays>3</LogRetentionDays>"));
  ASSERT_EQ(open.status, 0) << open.error;
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(movedAside));
  for (const std::string& f : {recent, othersOld, lastSale})
    EXPECT_TRUE(fs::exists(f)) << f;
}

}  // namespace
}  // namespace zp
