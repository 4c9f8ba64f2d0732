// The exported operations of the built library against the terminal simulator.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include <filesystem>
#include <fstream>

#include "base/helpers.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "support/exports_client.h"
#include "support/library_host.h"
#include "support/temp_dir.h"
#include "terminal.h"

namespace zp {
namespace {

using test::Element;
using test::Elements;
using test::LibraryHost;

// Drives the built library through LibraryHost against an in-process terminal simulator: each test
// opens handles, sets a scenario, calls exported operations and checks the result XML, the
// requests and events the simulator recorded, and the device log named by LogFileName.
class PlanetEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test logs under its own identifier (tests run in parallel processes) and
    // removes its own log files.
    fLogId = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid());
    // A failed load stops SetUp with a fatal failure, so the test body does not run.
    fHost = std::make_unique<LibraryHost>(ZPPA_LIBRARY_PATH);
    ASSERT_TRUE(fHost->Loaded());
    fTerminal.Start();
  }
  void TearDown() override {
    // The library is unloaded before the simulator stops. Then every log file whose name starts
    // with this test's prefix is removed.
    fHost.reset();
    fTerminal.Stop();
    std::error_code ec;
    const std::string prefix = "ZPPA_PLANET_10_" + fLogId + "_";
    // The error_code overloads turn a missing folder, or a file that cannot be removed, into a
    // no-op rather than an exception.
    for (const auto& e : std::filesystem::directory_iterator(PaymentLogs(), ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }
  // The folder name is appended to ApplicationDirectory() without adding a separator.
  static std::string PaymentLogs() { return ApplicationDirectory() + "LogFiles/Payment"; }
  // The transaction key of the last request the terminal received.
  std::string LastRequestKey() {
    const auto requests = fTerminal.Requests();
    // The placeholder has no semicolon, while every key built below has one. A comparison with a
    // result's RefundReference therefore fails when nothing was sent.
    if (requests.empty()) return "(no request)";
    auto attribute = [&](const std::string& aName) {
      const std::string& r = requests.back();
      // Takes the first occurrence of name=" and returns the text up to the next quote. A missing
      // attribute gives an empty string.
      const std::size_t at = r.find(aName + "=\"");
      if (at == std::string::npos) return std::string();
      const std::size_t from = at + aName.size() + 2;
      return r.substr(from, r.find('"', from) - from);
    };
    // For SequenceNumber="12" and RequesterTransRefNum="ab" the key is "12;ab". With neither
    // attribute present it is ";".
    return attribute("SequenceNumber") + ";" + attribute("RequesterTransRefNum");
  }

  std::string Envelope(int aHandle, const std::string& aBody, int aReadTimeout = 2000,
                       const std::string& aParameters =
                           "<SettlementTimeout>3000</SettlementTimeout>"
                           "<DataTimeout>3000</DataTimeout>",
                       int aPort = -1) {
    // Adds a Handle element only for a positive handle, so 0 leaves it out. A negative port means
    // the simulator's own port. aParameters is inserted verbatim, so "" sends an empty Parameters
    // element.
    return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
           (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
           "<LogId>" + fLogId +
           "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
           std::to_string(aPort < 0 ? fTerminal.Port() : aPort) +
           "</Port><ConnectTimeout>500</ConnectTimeout>" + "<ReadTimeout>" +
           std::to_string(aReadTimeout) + "</ReadTimeout></Connection><Parameters>" + aParameters +
           "</Parameters>" + aBody + "</Request>";
  }
  int Open(int aReadTimeout = 2000, const std::string& aParameters =
                                        "<SettlementTimeout>3000</SettlementTimeout>"
                                        "<DataTimeout>3000</DataTimeout>") {
    // OPEN takes handle 0 and an empty body. The handle is read back from the result, so a result
    // without Handle makes std::stoi throw.
    const auto r = fHost->Call("OPEN", Envelope(0, "", aReadTimeout, aParameters));
    EXPECT_EQ(r.status, 0) << r.error;
    return std::stoi(Element(r.output, "Handle"));
  }
  static std::string Sale(const std::string& aAmount, const std::string& aExtra = "") {
    return "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode><Amount>" + aAmount +
           "</Amount><Currency>EUR</Currency><Action>PAY</Action>" + aExtra + "</Payment>";
  }
  // aOnce is passed to SetScenario unchanged. A scenario string that does not parse fails the test
  // here.
  void Scenario(const std::string& aItems, bool aOnce = true) {
    planet_sim::Scenario s;
    std::string error;
    ASSERT_TRUE(planet_sim::ParseScenario(aItems, s, error)) << error;
    fTerminal.SetScenario(s, aOnce);
  }
  // Waits until the terminal saw the till close the line.
  void WaitClosed() {
    // Polls up to 300 times at 10 ms, about three seconds. Only the latest event is examined, so a
    // close followed by other events does not count.
    for (int i = 0; i < 300; ++i) {
      const auto e = fTerminal.Events();
      if (!e.empty() && (e.back() == "closed" || e.back().rfind("closed ", 0) == 0)) return;
      platform::SleepMs(10);
    }
    ADD_FAILURE() << "the line was not closed";
  }
  // Whether the terminal saw the exchange end (the till closed the line or it did).
  bool Ended() {
    // Uses the same three-second poll as WaitClosed, but also accepts a final nak or timeout. It
    // returns false instead of failing, so the caller writes the message.
    for (int i = 0; i < 300; ++i) {
      const auto e = fTerminal.Events();
      if (!e.empty() &&
          (e.back().rfind("closed", 0) == 0 || e.back() == "nak" || e.back() == "timeout"))
        return true;
      platform::SleepMs(10);
    }
    return false;
  }
  // Matches only at the start of each event, so the prefix "ack " never counts "status-ack"
  // events.
  int Count(const std::vector<std::string>& aEvents, const std::string& aPrefix) {
    return static_cast<int>(
        std::count_if(aEvents.begin(), aEvents.end(),
                      [&](const std::string& e) { return e.rfind(aPrefix, 0) == 0; }));
  }

  std::unique_ptr<LibraryHost> fHost;
  planet_sim::Terminal fTerminal;
  // SetUp replaces this value with the test name and process id before any call.
  std::string fLogId = "e2e";
};

// One handle through a whole shift: a sale with a tip, reprint, verify, refunds, a reversal,
// unsupported totals, day close, status and close.
TEST_F(PlanetEndToEnd, ADayAtTheTill) {
  const int h = Open();
  EXPECT_EQ(h, 1);
  EXPECT_EQ(fTerminal.Connections(), 0);  // OPEN does not talk to the terminal

  const auto sale = fHost->Call("PAY", Envelope(h, Sale("12.50", "<TipAmount>1</TipAmount>")));
  ASSERT_EQ(sale.status, 0) << sale.error << sale.output;
  EXPECT_TRUE(sale.errorNull);
  const auto fields = Elements(sale.output);
  // A successful sale returns exactly 27 elements, in a fixed order that starts with DeviceId.
  ASSERT_EQ(fields.size(), 27u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"DeviceId", "PLT00042"}));
  // The tip is added to the amount: 12.50 plus 1 is reported as 13.5 and sent to the terminal as
  // 13.50.
  EXPECT_EQ(Element(sale.output, "PaymentAmount"), "13.5");
  EXPECT_EQ(Element(sale.output, "PaymentCurrency"), "EUR");
  EXPECT_EQ(Element(sale.output, "MaskedPAN"), "************4242");
  EXPECT_EQ(Element(sale.output, "PaymentNetwork"), "visa");
  EXPECT_EQ(Element(sale.output, "TransactionType"), "CHIP");
  EXPECT_EQ(Element(sale.output, "Error"), "False");
  EXPECT_EQ(Element(sale.output, "ErrorText"), "");
  const std::string key = Element(sale.output, "RefundReference");
  EXPECT_NE(key.find(";S017"), std::string::npos) << key;
  // The merchant name comes back XML-escaped: &, < and > appear as entities in the raw output.
  EXPECT_NE(sale.output.find("Caff\xC3\xA8 &amp; Bar &lt;Centro&gt;"), std::string::npos);
  EXPECT_NE(Element(sale.output, "ReceiptText").find("COPIA CLIENTE"), std::string::npos);
  EXPECT_NE(Element(sale.output, "CashierReceiptText").find("COPIA ESERCENTE"), std::string::npos);
  const auto requests = fTerminal.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("<Amount>13.50</Amount>"), std::string::npos);

  const auto reprint =
      fHost->Call("REPRINT", Envelope(h, "<Reprint><ReceiptId>LAST</ReceiptId></Reprint>"));
  EXPECT_EQ(reprint.status, 0) << reprint.error;
  EXPECT_EQ(Elements(reprint.output).size(), 5u);
  EXPECT_NE(Element(reprint.output, "ReceiptText").find("COPIA / COPY"), std::string::npos);
  EXPECT_EQ(Element(reprint.output, "LogFileName"), "");

  // The key returned by the sale is accepted as ReceiptId and comes back unchanged as
  // RefundReference.
  const auto check = fHost->Call(
      "VERIFYTRAN", Envelope(h, "<VerifyTran><ReceiptId>" + key + "</ReceiptId></VerifyTran>"));
  EXPECT_EQ(check.status, 0) << check.error;
  EXPECT_EQ(Element(check.output, "RefundReference"), key);
  EXPECT_EQ(Element(check.output, "PaymentAmount"), "13.5");

  const auto unknown =
      fHost->Call("VERIFYTRAN", Envelope(h, "<VerifyTran><ReceiptId>1;2</ReceiptId></VerifyTran>"));
  EXPECT_EQ(unknown.status, -1);
  EXPECT_EQ(unknown.error, "Transaction request pending not found");

  // The refund's amount and tip add up the same way: 5 plus 0.5 gives 5.5.
  const auto refund = fHost->Call(
      "PAY", Envelope(h,
                      "<Payment><Amount>5</Amount><TipAmount>0.5</TipAmount><Action>REFUND</Action>"
                      "<RefundReference><PaymentId>" +
                          key + "</PaymentId></RefundReference></Payment>"));
  EXPECT_EQ(refund.status, 0) << refund.error;
  EXPECT_EQ(Element(refund.output, "PaymentAmount"), "5.5");
  EXPECT_EQ(Element(refund.output, "TippedAmount"), "0.5");

  const auto badRefund = fHost->Call(
      "PAY", Envelope(h,
                      "<Payment><Amount>5</Amount><Action>REFUND</Action><RefundReference>"
                      "<PaymentId>9;9</PaymentId></RefundReference></Payment>"));
  EXPECT_EQ(badRefund.status, -1);
  EXPECT_EQ(Element(badRefund.output, "Error"), "True");

  // A refund without a RefundReference still succeeds.
  const auto manualRefund = fHost->Call(
      "PAY", Envelope(h, "<Payment><Amount>2</Amount><Action>REFUND</Action></Payment>"));
  EXPECT_EQ(manualRefund.status, 0) << manualRefund.error;

  // A VOID with the sale's key; the simulator's transaction table, indexed by that key, must
  // record the sale as reversed.
  const auto reversal = fHost->Call(
      "PAY",
      Envelope(h,
               "<Payment><Amount>13.50</Amount><Action>VOID</Action><RefundReference><PaymentId>" +
                   key + "</PaymentId></RefundReference></Payment>"));
  EXPECT_EQ(reversal.status, 0) << reversal.error;
  EXPECT_TRUE(fTerminal.Transactions().at(key).reversed);

  // GETTOTALS is refused without opening a connection, so the connection count stays the same.
  const int before = fTerminal.Connections();
  const auto totals = fHost->Call("GETTOTALS", Envelope(h, "<GetTotals/>"));
  EXPECT_EQ(totals.status, -1);
  EXPECT_EQ(totals.error, "Unsupported");
  EXPECT_EQ(fTerminal.Connections(), before);

  const auto close = fHost->Call("DAYCLOSE", Envelope(h, "<DayClose/>"));
  EXPECT_EQ(close.status, 0) << close.error;
  EXPECT_EQ(Elements(close.output).size(), 10u);
  EXPECT_EQ(Element(close.output, "DeviceId"), "PLT00042");
  EXPECT_NE(Element(close.output, "ReceiptText").find("CHIUSURA TURNO"), std::string::npos);

  const auto status = fHost->Call("GETSTATUS", "");
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(fHost->Call("CLOSE", Envelope(h, "")).status, 0);
  // A second CLOSE on the same handle no longer finds it.
  EXPECT_EQ(fHost->Call("CLOSE", Envelope(h, "")).error, "Device Handle not found");
}

TEST_F(PlanetEndToEnd, StatusMessagesAreAcknowledgedAndPassedOver) {
  const int h = Open();
  // The two status-ack events show that each status message before the answer was acknowledged,
  // and the sale still succeeds.
  Scenario("status:2:20");
  const auto r = fHost->Call("PAY", Envelope(h, Sale("3")));
  EXPECT_EQ(r.status, 0) << r.error;
  WaitClosed();
  const auto e = fTerminal.Events();
  EXPECT_EQ(Count(e, "status-ack"), 2);
  EXPECT_EQ(Count(e, "ack "), 3);
  for (const auto& ev : e)
    EXPECT_EQ(ev.find("expected"), std::string::npos) << ev;

  // A day close takes the first accepted frame, a status message included; having no
  // result, it is not reported as done.
  Scenario("status:1");
  const auto dc = fHost->Call("DAYCLOSE", Envelope(h, "<DayClose/>"));
  EXPECT_EQ(dc.status, -1);
  EXPECT_EQ(dc.error, "The terminal's answer has no Result");
  EXPECT_EQ(Element(dc.output, "ReceiptText"), "");
}

TEST_F(PlanetEndToEnd, RefusedFramesAreRepeatedAndAccepted) {
  const int h = Open();
  // Events are cleared for each scenario so that the counts belong to it alone. Each refused frame
  // must draw exactly one nak, then one ack for the accepted repeat.
  for (const char* scenario : {"damaged-crc", "junk"}) {
    fTerminal.ClearEvents();
    Scenario(scenario);
    const auto r = fHost->Call("PAY", Envelope(h, Sale("1")));
    EXPECT_EQ(r.status, 0) << scenario << ": " << r.error;
    WaitClosed();
    const auto e = fTerminal.Events();
    EXPECT_EQ(Count(e, "nak"), 1) << scenario;
    EXPECT_EQ(Count(e, "ack "), 1) << scenario;
    if (std::string(scenario) == "damaged-crc") {
      // Only the CRC case is expected to write this line to the device log.
      const std::string text = " - Invio NACK CRC sbagliato:\r\n";
      EXPECT_NE(test::WaitForText(Element(r.output, "LogFileName"), text).find(text),
                std::string::npos);
    }
  }
}

// One fault to inject. The read timeout is used for both OPEN and PAY, and parameters replaces the
// default Parameters content; "" sends the element empty.
struct FaultCase {
  const char* scenario;
  int readTimeout;
  const char* parameters;
};

// The advice that every payment failure without an answer must end with; the fault and bounds
// tests share it.
const std::string kVerify = "verify the transaction before repeating it";

// No final answer came: the text says so, with the reason, and what the host must do.
void ExpectNoAnswerText(const std::string& aError, const std::string& aAdvice,
                        const std::string& aWhat) {
  // Checks the prefix, then that the text ends with "): " followed by the advice; the 3 is the
  // length of "): ".
  EXPECT_EQ(aError.rfind("The terminal did not answer (", 0), 0u) << aWhat << ": " << aError;
  EXPECT_TRUE(
      aError.size() > aAdvice.size() &&
      aError.compare(aError.size() - aAdvice.size() - 3, std::string::npos, "): " + aAdvice) == 0)
      << aWhat << ": " << aError;
}

TEST_F(PlanetEndToEnd, EveryFaultEndsWithTheLineClosed) {
  const FaultCase cases[] = {
      {"silence", 200, "<SettlementTimeout>300</SettlementTimeout>"},
      {"close-after-etx", 500, ""},
      {"close-mid-frame", 500, ""},
      {"garbage", 300, "<SettlementTimeout>300</SettlementTimeout>"},
      {"always-damaged", 500, ""},
      {"trickle:40", 100, "<SettlementTimeout>150</SettlementTimeout>"},
  };
  for (const auto& c : cases) {
    // Each case opens its own handle and closes it at the end.
    const int h = Open(c.readTimeout, c.parameters);
    Scenario(c.scenario);
    const auto t0 = platform::MonotonicMs();
    const auto r = fHost->Call("PAY", Envelope(h, Sale("1"), c.readTimeout, c.parameters));
    // A 15 s bound: no fault may hang the call.
    EXPECT_LT(platform::MonotonicMs() - t0, 15000) << c.scenario;
    EXPECT_EQ(r.status, -1) << c.scenario;
    EXPECT_EQ(Element(r.output, "Error"), "True") << c.scenario;
    ExpectNoAnswerText(r.error, kVerify, c.scenario);
    if (!Ended()) ADD_FAILURE() << c.scenario << ": the line was not closed";
    // The log must show the read timeout set back to its configured value, for example "Reset
    // Timeout to 500 ms" for close-after-etx.
    const std::string reset = "Reset Timeout to " + std::to_string(c.readTimeout) + " ms";
    EXPECT_NE(test::WaitForText(Element(r.output, "LogFileName"), reset).find(reset),
              std::string::npos)
        << c.scenario;
    // The configured read timeout is back for the next operation.
    Scenario("approve");
    const auto next = fHost->Call("PAY", Envelope(h, Sale("1"), c.readTimeout, c.parameters));
    EXPECT_EQ(next.status, 0) << c.scenario << ": " << next.error;
    EXPECT_EQ(fHost->Call("CLOSE", Envelope(h, "")).status, 0);
  }
}

TEST_F(PlanetEndToEnd, BadPayloadsFromTheTerminal) {
  const int h = Open();
  struct Case {
    std::string payload;
    int status;
    std::string error;
  };
  // A payment waits for a final response: a payload that cannot be read is reported as
  // an answer that could not be read, never passed over.
  const std::string unreadable = "The terminal's answer could not be read (";
  const std::string verify = "): verify the transaction before repeating it";
  // Each raw payload replaces the simulator's answer. The PrintData2 case holds invalid bytes, yet
  // it succeeds with status 0 while its error reads "Unknown Error Code: []".
  const Case cases[] = {
      {"this is not xml", -1, ""},
      {"<Other/>", -1, unreadable + "Response node not found" + verify},
      {"<Response Type=\"EftSettlementEmv\"></Response>", -1,
       "The terminal's answer has no Result"},
      {"<Response Type=\"EftSettlementEmv\"><Result>A</Result><PrintData2>bad \xFF\xFE "
       "utf8</PrintData2></Response>",
       0, "Unknown Error Code: []"},
      {"<Response Type=\"EftSettlementEmv\"><Result><x/></Result></Response>", -1,
       unreadable + "Element Result holds elements and has no text value" + verify},
  };
  for (const auto& c : cases) {
    planet_sim::Scenario s;
    s.rawPayload = c.payload;
    fTerminal.SetScenario(s, true);
    const auto r = fHost->Call("PAY", Envelope(h, Sale("1")));
    EXPECT_EQ(r.status, c.status) << c.payload;
    if (c.error.empty()) {  // the XML reader's own message
      EXPECT_EQ(r.error.rfind(unreadable, 0), 0u) << r.error;
    } else {
      EXPECT_EQ(r.error, c.error) << c.payload;
    }
    // Even when the answer is unusable, RefundReference holds the key of the request that was
    // sent.
    EXPECT_EQ(Element(r.output, "RefundReference"), LastRequestKey()) << c.payload;
  }
  // A day close takes any frame: the parser's message reaches the host.
  for (const char* payload : {"this is not xml", "<Other/>"}) {
    planet_sim::Scenario s;
    s.rawPayload = payload;
    fTerminal.SetScenario(s, true);
    const auto r = fHost->Call("DAYCLOSE", Envelope(h, "<DayClose/>"));
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.error.empty()) << payload;
  }
  planet_sim::Scenario huge;
  // 1 << 20 is 1048576 bytes of receipt padding. The receipt must come back longer than that, so a
  // large answer is not cut.
  huge.receiptPadding = 1 << 20;
  fTerminal.SetScenario(huge, true);
  const auto r = fHost->Call("PAY", Envelope(h, Sale("1")));
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_GT(Element(r.output, "ReceiptText").size(), 1u << 20);
}

TEST_F(PlanetEndToEnd, UnreachableTerminal) {
  platform::TcpListener l;
  // Binding port 0 takes a free port. Closing the listener then leaves a port where nothing
  // listens.
  l.Listen("127.0.0.1", 0);
  const int port = l.Port();
  l.Close();
  // Only the Handle is read from OPEN's result; its status is not checked.
  const auto open = fHost->Call("OPEN", Envelope(0, "", 500, "", port));
  const int h = std::stoi(Element(open.output, "Handle"));
  const auto r = fHost->Call("PAY", Envelope(h, Sale("1"), 500, "", port));
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "Unable to connect to TCP/IP device");
  const std::string text = " - ERROR - Connect Error:";
  EXPECT_NE(test::WaitForText(Element(r.output, "LogFileName"), text).find(text),
            std::string::npos);
}

TEST_F(PlanetEndToEnd, DayCloseUsesTheConfiguredReadTimeout) {
  const int h = Open(200);
  // The slow scenario at 600 exceeds the 200 ms read timeout given to both OPEN and DAYCLOSE. A
  // day close's advice differs from a payment's.
  Scenario("slow:600");
  const auto r = fHost->Call("DAYCLOSE", Envelope(h, "<DayClose/>", 200));
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error,
            "The terminal did not answer (Read timed out): check the terminal's shift before "
            "closing it again");
}

// Three sales, with a CLOSE and a new OPEN between the second and the third. Byte 4 of each
// request frame is 0xFF for the first sale after an OPEN and 0x00 for the next one.
TEST_F(PlanetEndToEnd, FrameSequenceBytesAcrossOperations) {
  int h = Open();
  fHost->Call("PAY", Envelope(h, Sale("1")));
  fHost->Call("PAY", Envelope(h, Sale("2")));
  fHost->Call("CLOSE", Envelope(h, ""));
  h = Open();
  fHost->Call("PAY", Envelope(h, Sale("3")));
  const auto frames = fTerminal.RequestFrames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0][4], 0xFF);
  EXPECT_EQ(frames[1][4], 0x00);
  EXPECT_EQ(frames[2][4], 0xFF);
}

TEST_F(PlanetEndToEnd, LogOfASaleInOrder) {
  // HexLog false is given to OPEN only; the sale's Parameters hold just SettlementTimeout.
  const int h = Open(2000, "<SettlementTimeout>3000</SettlementTimeout><HexLog>false</HexLog>");
  Scenario("status:1");
  const auto r = fHost->Call(
      "PAY", Envelope(h, Sale("12.50"), 2000, "<SettlementTimeout>3000</SettlementTimeout>"));
  ASSERT_EQ(r.status, 0) << r.error;
  WaitClosed();
  const std::string logFile = Element(r.output, "LogFileName");
  fHost->Call("CLOSE", Envelope(h, ""));
  // Logged texts hold line breaks of their own (frames, receipts): find each line's start
  // in order in the whole file.
  const std::string log = test::ReadFile(logFile);
  // Fragments of log lines, in the order they must appear. A trailing \r\n requires the line to
  // end right there.
  const std::vector<std::string> expected = {
      "*************************** START ***************************",
      "------------------------------------------------------------ Pay",
      std::string(61, '*') + "\r\n",
      "kIOHandler_TCP\r\n",
      "Version 1.05 - ",
      "ConnectTimeout=500\r\n",
      "ReadTimeout=2000\r\n",
      "Host=127.0.0.1\r\n",
      "Port=",
      "Request:<Request Type=\"EftSettlementEmv\"",
      "Set Read Timeout to 3000ms from 2000 ms\r\n",
      "Write:\x16\x16\x16\x02",
      "Waiting for:\x03\r\n",
      "Read:\x16\x16\x16\x02",
      "Write:\x06",
      "Response:<Response Type=\"EftTerminalStatus\"",
      "Write:\x06\r\n",
      "Waiting for:\x03\r\n",
      "Read:\x16\x16\x16\x02",
      "Write:\x06",
      "Response:<Response Type=\"EftSettlementEmv\"",
      "Reset Timeout to 2000 ms\r\n",
      "*************************** STOP ****************************\r\n"};
  std::size_t pos = 0;
  for (const std::string& text : expected) {
    // Each fragment must follow " - " and lie after the previous match. Adding 3 skips that
    // separator, so pos lands just past the fragment.
    const std::size_t hit = log.find(" - " + text, pos);
    ASSERT_NE(hit, std::string::npos) << "missing, or out of order: " << text;
    pos = hit + 3 + text.size();
  }
  EXPECT_EQ(log.find(" - ERROR - "), std::string::npos);
}

TEST_F(PlanetEndToEnd, StatusIsSixteenBitsAndUnloadClosesDevices) {
  // Read as a 32-bit value, the failing status -1 is 65535: only the low 16 bits are set.
  EXPECT_EQ(fHost->Call32("OPEN", "not xml"), 65535u);
  EXPECT_EQ(fHost->Call("OPEN", "not xml").status, -1);
  const int h = Open();
  const auto r = fHost->Call("PAY", Envelope(h, Sale("1")));
  const std::string logFile = Element(r.output, "LogFileName");
  // Unloading with the handle still open must end its log with the STOP line.
  fHost->Unload();
  const auto lines = test::LogTexts(logFile);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " - *************************** STOP ****************************");
}

// What the host sees for each way an answer can go wrong.  A failed sale always carries
// the key of the request it sent, so that the host can verify it.
TEST_F(PlanetEndToEnd, NoAnswerIsLostOrMisreported) {
  struct Case {
    const char* scenario;
    int status;
    std::string error;    // the ErrorText; "" must be empty
    bool requestKey;      // RefundReference is the key of the request sent
    bool receipt;         // the customer receipt that could be read is in the result
    std::string logLine;  // a line the device log must hold
  };
  const std::string verify = ": verify the transaction before repeating it";
  // Each row states the status, the ErrorText prefix, whether the key and the customer receipt are
  // returned, and a log fragment.
  const Case cases[] = {
      {"together", 0, "", true, true, "Response:<Response Type=\"EftSettlementEmv\""},
      {"status:2,together", 0, "", true, true, "Response:<Response Type=\"EftSettlementEmv\""},
      {"together,reset", -1, "The terminal's answer was received but could not be acknowledged",
       true, true, " - ERROR - Acknowledgement not sent:"},
      {"reset", -1, "The terminal's answer was received but could not be acknowledged", true, true,
       " - ERROR - Answer not acknowledged:"},
      {"not-xml", -1, "The terminal's answer could not be read (", true, false,
       " - ERROR - Answer not readable:"},
      {"nul", -1, "The terminal's answer could not be read (the answer holds a NUL byte)" + verify,
       true, false, " - ERROR - Answer not readable:the answer holds a NUL byte"},
      {"huge-amount", -1,
       "The terminal's answer could not be read (Element Amount holds "
       "\"99999999999999999999.00\", which is not an amount)" +
           verify,
       true, true, " - ERROR - Answer not readable:Element Amount"},
      {"foreign", -1, "the terminal answered another transaction", true, false,
       " - ERROR - Answer for another transaction:SequenceNumber \"0101000000\""},
      {"no-result", -1, "The terminal's answer has no Result", true, true,
       " - ERROR - Answer without a valid result:"},
      {"decline:Q:00", -1, "The terminal's answer has the unknown Result \"Q\"", true, true,
       " - ERROR - Answer without a valid result:"},
      {"decline:R:TC", -1, "Rejected as cancelled on terminal", true, true, "Response:"},
      // A silent terminal: the line of a read that got nothing, with the read's message.
      {"silence", -1, "The terminal did not answer (Read timed out): " + kVerify, true, false,
       " - ERROR - ReadUpTo Unexpected error:Read timed out"},
  };
  // A 400 ms read and settlement timeout keeps the silence case short.
  const std::string parameters = "<SettlementTimeout>400</SettlementTimeout>";
  const int h = Open(400, parameters);
  for (const auto& c : cases) {
    fTerminal.ClearEvents();
    Scenario(c.scenario);
    auto r = fHost->Call("PAY", Envelope(h, Sale("4.20"), 400, parameters));
    // A reset races the till's acknowledgement: when the till was quicker than the
    // terminal's reset, its acknowledgement left before the reset and the approved sale
    // is rightly reported as approved.  Try again until the reset came first.
    for (int retry = 0; retry < 10 && c.status != 0 && r.status == 0 &&
                        std::string(c.scenario).find("reset") != std::string::npos;
         ++retry) {
      fTerminal.ClearEvents();
      Scenario(c.scenario);
      r = fHost->Call("PAY", Envelope(h, Sale("4.20"), 400, parameters));
    }
    EXPECT_EQ(r.status, c.status) << c.scenario << ": " << r.error;
    EXPECT_EQ(Element(r.output, "Error"), c.status == 0 ? "False" : "True") << c.scenario;
    // A non-empty expected error is a prefix, and ErrorText in the output must equal the returned
    // error.
    if (c.error.empty()) {
      EXPECT_EQ(r.error, "") << c.scenario;
    } else {
      EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.scenario << ": " << r.error;
      EXPECT_EQ(Element(r.output, "ErrorText"), r.error) << c.scenario;
    }
    // Failures about the answer, other than another transaction's answer or a Result problem, must
    // carry the verify advice.
    if (c.status != 0 && r.error.find("answer") != std::string::npos &&
        r.error.find("another") == std::string::npos &&
        r.error.find("Result") == std::string::npos) {
      EXPECT_NE(r.error.find(verify), std::string::npos) << c.scenario << ": " << r.error;
    }
    if (c.requestKey) {
      EXPECT_EQ(Element(r.output, "RefundReference"), LastRequestKey()) << c.scenario;
    }
    // The receipt's presence must match the row exactly: a receipt that could be read is returned,
    // one that could not is not.
    EXPECT_EQ(Element(r.output, "ReceiptText").find("COPIA CLIENTE") != std::string::npos,
              c.receipt)
        << c.scenario;
    const std::string log = Element(r.output, "LogFileName");
    EXPECT_NE(test::WaitForText(log, c.logLine).find(c.logLine), std::string::npos)
        << c.scenario << ": " << c.logLine;
  }
  // Status and answer in one write: both were acknowledged, in order.
  fTerminal.ClearEvents();
  Scenario("status:2,together");
  EXPECT_EQ(fHost->Call("PAY", Envelope(h, Sale("1"), 400, parameters)).status, 0);
  WaitClosed();
  const auto e = fTerminal.Events();
  EXPECT_EQ(Count(e, "status-ack"), 2);
  EXPECT_EQ(Count(e, "ack "), 3);
  for (const auto& ev : e)
    EXPECT_EQ(ev.find("expected"), std::string::npos) << ev;
}

// A final answer without a Type attribute is the answer to the request: the sale, its
// reprint and its check succeed.  A Type that differs is another transaction's answer.
TEST_F(PlanetEndToEnd, AnAnswerWithoutTypeIsTheAnswer) {
  const int h = Open();
  // A status message, then a final answer without a Type attribute.
  Scenario("status:1,no-type");
  const auto sale = fHost->Call("PAY", Envelope(h, Sale("7.10")));
  ASSERT_EQ(sale.status, 0) << sale.error;
  EXPECT_EQ(Element(sale.output, "PaymentAmount"), "7.1");
  const std::string key = Element(sale.output, "RefundReference");
  EXPECT_EQ(key, LastRequestKey());
  Scenario("no-type");
  const auto reprint =
      fHost->Call("REPRINT", Envelope(h, "<Reprint><ReceiptId>LAST</ReceiptId></Reprint>"));
  EXPECT_EQ(reprint.status, 0) << reprint.error;
  EXPECT_NE(Element(reprint.output, "ReceiptText").find("COPIA / COPY"), std::string::npos);
  Scenario("no-type");
  const auto check = fHost->Call(
      "VERIFYTRAN", Envelope(h, "<VerifyTran><ReceiptId>" + key + "</ReceiptId></VerifyTran>"));
  EXPECT_EQ(check.status, 0) << check.error;
  EXPECT_EQ(Element(check.output, "PaymentAmount"), "7.1");

  // An answer typed EftData, given to an EftSettlementEmv request, counts as another transaction's
  // answer.
  Scenario("type:EftData");
  const auto other = fHost->Call("PAY", Envelope(h, Sale("1")));
  EXPECT_EQ(other.status, -1);
  EXPECT_EQ(other.error, "the terminal answered another transaction");
  const std::string line =
      " - ERROR - Answer for another transaction:Type \"EftData\" for a "
      "request of Type \"EftSettlementEmv\"";
  const std::string log = Element(other.output, "LogFileName");
  EXPECT_NE(test::WaitForText(log, line).find(line), std::string::npos) << line;
}

// The host restarts (the library is unloaded and loaded again) between a sale whose
// answer was lost (the terminal approved it, then closed the line before the frame's
// check bytes) and its check: VERIFYTRAN LAST on a new handle with the same log
// identifier asks about the sale that was sent, and gets it.
TEST_F(PlanetEndToEnd, LastSaleSurvivesARestart) {
  int h = Open();
  Scenario("close-after-etx");
  const auto lost = fHost->Call("PAY", Envelope(h, Sale("7.30")));
  ASSERT_EQ(lost.status, -1);
  const std::string key = Element(lost.output, "RefundReference");
  EXPECT_EQ(key, LastRequestKey());

  // The restart: the old host is destroyed first, and then a new LibraryHost loads the library
  // again.
  fHost.reset();
  fHost = std::make_unique<LibraryHost>(ZPPA_LIBRARY_PATH);
  h = Open();
  EXPECT_EQ(h, 1);  // a new library: handles start again
  const auto check = fHost->Call(
      "VERIFYTRAN", Envelope(h, "<VerifyTran><ReceiptId>LAST</ReceiptId></VerifyTran>"));
  EXPECT_EQ(check.status, 0) << check.error;
  EXPECT_EQ(Element(check.output, "RefundReference"), key);
  EXPECT_EQ(Element(check.output, "PaymentAmount"), "7.3");
  const auto reprint =
      fHost->Call("REPRINT", Envelope(h, "<Reprint><ReceiptId>LAST</ReceiptId></Reprint>"));
  EXPECT_EQ(reprint.status, 0) << reprint.error;

  // A sale right after the restart, within the same second, still gets a new key.
  const auto next = fHost->Call("PAY", Envelope(h, Sale("1")));
  EXPECT_EQ(next.status, 0) << next.error;
  EXPECT_NE(Element(next.output, "RefundReference"), key);

  // Another log identifier has no last sale: the check fails without reaching the
  // terminal (it used to send an empty key).
  fLogId += "_none";
  const int connections = fTerminal.Connections();
  // Handle 0 leaves the Handle element out of the request.
  const auto none = fHost->Call(
      "VERIFYTRAN", Envelope(0, "<VerifyTran><ReceiptId>LAST</ReceiptId></VerifyTran>"));
  EXPECT_EQ(none.status, -1);
  EXPECT_EQ(none.error, "No sale was sent to the terminal under the log identifier \"" + fLogId +
                            "\": there is no last transaction to ask about");
  EXPECT_EQ(fTerminal.Connections(), connections);
}

TEST_F(PlanetEndToEnd, TransactionKeysAreUniqueWithinASecond) {
  const int h = Open();
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) {
    const auto r = fHost->Call("PAY", Envelope(h, Sale("1")));
    ASSERT_EQ(r.status, 0) << r.error;
    keys.push_back(Element(r.output, "RefundReference"));
  }
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // std::unique returns end only when no two adjacent sorted keys are equal, so all 12 keys
  // differ.
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Equality with the sorted copy shows that the keys already came out in ascending string order.
  EXPECT_EQ(sorted, keys);  // and they keep increasing
}

// Bounds no terminal can break: the frame size, the time of one exchange and the log
// lines of a flood.
TEST_F(PlanetEndToEnd, BoundsOnWhatTheTerminalSends) {
  struct Case {
    const char* scenario;
    int timeout;  // read timeout of the sale, ms
    std::string logLine;
  };
  // The log lines carry the limits: 2097152 bytes is 2 MiB, and 1500 and 1800 ms are three times
  // the read timeouts of 500 and 600 ms.
  const Case cases[] = {
      // A header, then bytes that never include ETX: refused at the size limit.
      {"endless-frame", 2000, " - ERROR - Frame too long:more than 2097152 bytes without ETX"},
      // Status messages without end, as fast as the line takes them.
      {"status:1000000", 500, " - ERROR - Exchange time limit reached:1500 ms"},
      // Status messages, each well within the read timeout (a loaded machine may delay
      // one by a few hundred milliseconds), for longer than the bound.
      {"status:1000:50", 600, " - ERROR - Exchange time limit reached:1800 ms"},
  };
  for (const auto& c : cases) {
    const std::string parameters =
        "<SettlementTimeout>" + std::to_string(c.timeout) + "</SettlementTimeout>";
    const int h = Open(c.timeout, parameters);
    Scenario(c.scenario);
    const auto t0 = platform::MonotonicMs();
    const auto r = fHost->Call("PAY", Envelope(h, Sale("1"), c.timeout, parameters));
    const auto elapsed = platform::MonotonicMs() - t0;
    EXPECT_EQ(r.status, -1) << c.scenario;
    ExpectNoAnswerText(r.error, kVerify, c.scenario);
    // The elapsed bound is three read timeouts plus 2 s, so 3500 ms for the 500 ms case.
    EXPECT_LE(elapsed, 3 * c.timeout + 2000) << c.scenario;
    EXPECT_EQ(Element(r.output, "RefundReference"), LastRequestKey()) << c.scenario;
    const std::string log = Element(r.output, "LogFileName");
    EXPECT_NE(test::WaitForText(log, c.logLine).find(c.logLine), std::string::npos)
        << c.scenario << ": " << c.logLine;
    EXPECT_EQ(fHost->Call("CLOSE", Envelope(h, "")).status, 0);
    // However many frames came, the log of the exchange stays short.
    const auto lines = test::LogTexts(log);
    // However many frames arrived, the exchange's log must stay under 400 lines.
    EXPECT_LT(lines.size(), 400u) << c.scenario;
    std::error_code ec;
    std::filesystem::remove(log, ec);
  }
}

}  // namespace
}  // namespace zp
