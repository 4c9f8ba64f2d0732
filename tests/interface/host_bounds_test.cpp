// Bounds a host cannot break through the exports: what the host does, the bound, what the
// host sees.  The Planet driver answers against the in-process terminal simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "interface/exports.h"
#include "interface/payment_wrapper.h"
#include "platform/locale.h"
#include "platform/ole_string.h"
#include "support/exports_client.h"
#include "support/temp_dir.h"
#include "terminal.h"

namespace zp {
namespace {

using test::Call;
using test::Element;
using Op = ExportOperation;

std::size_t ThreadCount() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

class HostBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryLoad();
    ASSERT_EQ(LibraryLoadError(), "");
    fLogId = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid());
    fTerminal.Start();
  }
  void TearDown() override {
    LibraryUnload();
    fTerminal.Stop();
    std::error_code ec;
    const std::string prefix = "ZPPA_PLANET_10_" + fLogId + "_";
    for (const auto& e :
         std::filesystem::directory_iterator(kPaymentDevice::PaymentLogDirectory(), ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }
  std::string Request(int aHandle, const std::string& aBody, const std::string& aParameters = "",
                      int aPort = -1) const {
    return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
           (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
           "<LogId>" + fLogId +
           "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
           std::to_string(aPort < 0 ? fTerminal.Port() : aPort) +
           "</Port><ConnectTimeout>500</ConnectTimeout><ReadTimeout>2000</ReadTimeout>"
           "</Connection><Parameters><SettlementTimeout>3000</SettlementTimeout><DataTimeout>"
           "3000</DataTimeout>" +
           aParameters + "</Parameters>" + aBody + "</Request>";
  }
  static std::string Sale(const std::string& aAmount) {
    return "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>" + aAmount +
           "</Amount><Currency>EUR</Currency><Action>PAY</Action></Payment>";
  }

  std::string fLogId;
  planet_sim::Terminal fTerminal;
};

// A request without a handle makes a device nobody can reach again: it is closed at the
// end of the call that made it, with its log's STOP line, and leaves no thread behind.
TEST_F(HostBounds, ARequestWithoutAHandleClosesTheDeviceItMade) {
  struct Case {
    Op operation;
    const char* body;
    std::int16_t status;
  };
  const std::string sale = Sale("1.00");
  const Case cases[] = {
      {Op::PAY, sale.c_str(), 0},
      // A new device of the same log identifier knows the last sale from its file.
      {Op::REPRINT, "<Reprint><ReceiptId>LAST</ReceiptId></Reprint>", 0},
      {Op::VERIFYTRAN, "<VerifyTran><ReceiptId>LAST</ReceiptId></VerifyTran>", 0},
      {Op::DAYCLOSE, "<DayClose><StoreCode>S01</StoreCode></DayClose>", 0},
      {Op::GETTOTALS, "<GetTotals/>", -1},
  };
  std::string logFile;  // one file for every device of this log identifier
  std::size_t lineCount = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = Call(c.operation, Request(0, c.body));
    EXPECT_EQ(r.status, c.status) << r.error;
    EXPECT_EQ(OpenDeviceCount(), 0u);
    if (logFile.empty()) logFile = Element(r.output, "LogFileName");
    // The device is gone when the call returns, so its last line is already on disk.
    const auto lines = test::LogTexts(logFile);
    ASSERT_GT(lines.size(), lineCount);
    EXPECT_NE(lines.back().find("STOP"), std::string::npos) << lines.back();
    lineCount = lines.size();
  }
  const std::size_t threads = ThreadCount();
  for (int i = 0; i < 200; ++i)
    Call(Op::GETTOTALS, Request(0, "<GetTotals/>"));
  EXPECT_EQ(ThreadCount(), threads) << "200 calls without a handle left threads behind";
  // OPEN reports its handle, so its device stays; the handles of closed devices are not
  // given again.
  const auto open = Call(Op::OPEN, Request(0, ""));
  EXPECT_EQ(Element(open.output, "Handle"), "206");
  EXPECT_EQ(OpenDeviceCount(), 1u);
}

// Reading a request is linear in its size: OPEN with 100,000 parameters (51 s when each
// parameter was looked up again by name) answers well within 20 s even under the
// sanitizers.
TEST_F(HostBounds, OpenWithAHundredThousandParameters) {
  std::string parameters;
  for (int i = 0; i < 100000; ++i)
    parameters += "<P" + std::to_string(i) + ">v</P" + std::to_string(i) + ">";
  parameters += "<P7>second</P7>";
  const auto start = std::chrono::steady_clock::now();
  const auto r = Call(Op::OPEN, Request(0, "", parameters));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_LT(ms, 20000);
}

// Calls on one device run one after the other; a host that calls from two threads gets
// correct answers and no crash (run under ThreadSanitizer by the tsan preset).
TEST_F(HostBounds, TwoHostThreadsGetCorrectAnswers) {
  std::atomic<int> failures{0};
  std::mutex handlesLock;
  std::set<std::string> handles;
  auto openClose = [&] {
    for (int i = 0; i < 30; ++i) {
      const auto open = Call(Op::OPEN, Request(0, ""));
      const std::string handle = Element(open.output, "Handle");
      {
        std::lock_guard<std::mutex> lock(handlesLock);
        if (open.status != 0 || !handles.insert(handle).second) ++failures;
      }
      if (Call(Op::CLOSE, Request(std::stoi(handle), "")).status != 0) ++failures;
    }
  };
  std::thread a(openClose), b(openClose);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(handles.size(), 60u);
  EXPECT_EQ(OpenDeviceCount(), 0u);

  // Two sales on one handle: each thread gets its own amount back.
  const auto open = Call(Op::OPEN, Request(0, ""));
  const int handle = std::stoi(Element(open.output, "Handle"));
  auto pay = [&](const std::string& aAmount) {
    for (int i = 0; i < 8; ++i) {
      const auto r = Call(Op::PAY, Request(handle, Sale(aAmount)));
      if (r.status != 0 || Element(r.output, "PaymentAmount") != aAmount) ++failures;
    }
  };
  std::thread c(pay, "1.5"), d(pay, "2.25");
  c.join();
  d.join();
  EXPECT_EQ(failures.load(), 0);
}

// Calls on different devices run at the same time: while one device waits for a slow
// terminal, VERSION, GETSTATUS and a sale on another device answer at once; a call on the
// waiting device (a CLOSE too) waits for it.
TEST_F(HostBounds, CallsOnDifferentDevicesRunAtTheSameTime) {
  planet_sim::Terminal other;
  other.Start();
  const int slow = std::stoi(Element(Call(Op::OPEN, Request(0, "")).output, "Handle"));
  const int quick =
      std::stoi(Element(Call(Op::OPEN, Request(0, "", "", other.Port())).output, "Handle"));
  planet_sim::Scenario s;
  std::string error;
  ASSERT_TRUE(planet_sim::ParseScenario("slow:1500", s, error));
  fTerminal.SetScenario(s);
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point aFrom) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - aFrom).count();
  };
  const auto start = Clock::now();
  std::thread waiting([&] { EXPECT_EQ(Call(Op::PAY, Request(slow, Sale("1"))).status, 0); });
  for (int waited = 0; fTerminal.Requests().empty(); waited += 10) {
    ASSERT_LT(waited, 5000) << "the sale did not reach the terminal";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::atomic<long long> closedAfter{0};
  std::thread closing([&] {
    EXPECT_EQ(Call(Op::CLOSE, Request(slow, "")).status, 0);
    closedAfter = ms(start);
  });
  const auto t0 = Clock::now();
  BSTR version = nullptr, none = nullptr;
  BSTR driver = ToBstr("ZPPA_PLANET_10");
  EXPECT_EQ(RunVersion(driver, &version, &none), 0);
  EXPECT_NE(FromBstr(version), "");
  for (BSTR b : {version, none, driver})
    platform::OleFreeString(b);
  EXPECT_EQ(Call(Op::GETSTATUS, "").status, 0);
  const auto sale = Call(Op::PAY, Request(quick, Sale("2"), "", other.Port()));
  EXPECT_EQ(sale.status, 0) << sale.error;
  EXPECT_LT(ms(t0), 1000);  // the slow device's 1.5 s are not waited for
  waiting.join();
  closing.join();
  EXPECT_GE(closedAfter.load(), 1400);  // the close waited for the sale on its device
  EXPECT_EQ(Call(Op::PAY, Request(slow, Sale("1"))).error, "Device Handle not found");
  EXPECT_EQ(Call(Op::CLOSE, Request(quick, "")).status, 0);
  other.Stop();
}

// The C.UTF-8 locale made for case mapping is freed at unload.
TEST_F(HostBounds, UnloadFreesTheCaseMappingLocale) {
  // A parameter name outside ASCII is lower-cased with the locale.
  Call(Op::OPEN, Request(0, "", "<\xC3\x84rger>x</\xC3\x84rger>"));
  EXPECT_TRUE(platform::CaseMappingHeld());
  LibraryUnload();
  EXPECT_FALSE(platform::CaseMappingHeld());
  LibraryLoad();  // for TearDown
}

}  // namespace
}  // namespace zp
