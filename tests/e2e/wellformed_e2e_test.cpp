// Only well-formed XML is read: requests through the exports of the built library,
// terminal responses through the simulator, and a frame whose tail comes too late through
// a scripted terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/helpers.h"
#include "platform/clock.h"
#include "support/exports_client.h"
#include "support/library_host.h"
#include "support/tcp_peer.h"
#include "terminal.h"

namespace zp {
namespace {

using test::Element;
using test::LibraryHost;
using test::TcpPeer;

std::string Replace(std::string aText, const std::string& aFrom, const std::string& aTo) {
  const auto pos = aText.find(aFrom);
  EXPECT_NE(pos, std::string::npos) << aFrom;
  if (pos != std::string::npos) aText.replace(pos, aFrom.size(), aTo);
  return aText;
}

class WellFormed : public ::testing::Test {
 protected:
  void SetUp() override {
    fLogId = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid());
    fHost = std::make_unique<LibraryHost>(ZPPA_LIBRARY_PATH);
    ASSERT_TRUE(fHost->Loaded());
    fTerminal.Start();
  }
  void TearDown() override {
    fHost.reset();
    fTerminal.Stop();
    std::error_code ec;
    const std::string prefix = "ZPPA_PLANET_10_" + fLogId + "_";
    for (const auto& e : std::filesystem::directory_iterator(PaymentLogs(), ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }
  static std::string PaymentLogs() { return ApplicationDirectory() + "LogFiles/Payment"; }

  std::string Envelope(int aHandle, const std::string& aBody, int aPort = -1,
                       const std::string& aHandleElement = "") {
    return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
           (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : aHandleElement) +
           "<LogId>" + fLogId +
           "</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>" +
           std::to_string(aPort < 0 ? fTerminal.Port() : aPort) +
           "</Port><ConnectTimeout>500</ConnectTimeout><ReadTimeout>1000</ReadTimeout>"
           "</Connection><Parameters><SettlementTimeout>1000</SettlementTimeout>"
           "<DataTimeout>1000</DataTimeout></Parameters>" +
           aBody + "</Request>";
  }
  static std::string Sale(const std::string& aStoreCode = "S01",
                          const std::string& aAction = "PAY") {
    return "<Payment><StoreCode>" + aStoreCode +
           "</StoreCode><TillCode>7</TillCode><Amount>12.50</Amount><Currency>EUR</Currency>"
           "<Action>" +
           aAction + "</Action></Payment>";
  }
  int Open() {
    const auto r = fHost->Call("OPEN", Envelope(0, ""));
    EXPECT_EQ(r.status, 0) << r.error;
    return std::stoi(Element(r.output, "Handle"));
  }
  // Waits until the terminal saw the till close the line.
  void WaitClosed() {
    for (int i = 0; i < 300; ++i) {
      const auto e = fTerminal.Events();
      if (!e.empty() && e.back().rfind("closed", 0) == 0) return;
      platform::SleepMs(10);
    }
    ADD_FAILURE() << "the line was not closed";
  }

  std::unique_ptr<LibraryHost> fHost;
  planet_sim::Terminal fTerminal;
  std::string fLogId;
};

TEST_F(WellFormed, RequestsThatAreNotWellFormedAreRefusedByEveryExport) {
  const std::string good = Envelope(0, Sale());
  const struct {
    const char* name;
    std::string request;
    const char* fault;  // the parser's message up to the position
  } cases[] = {
      {"text after the root", good + "tail", "junk after document element"},
      {"a second root", good + "\r\n" + good, "junk after document element"},
      {"text before the root", "Request" + good, "not well-formed (invalid token)"},
      {"a bare ampersand", Replace(good, "S01", "S&01"), "not well-formed (invalid token)"},
      {"an undeclared entity", Replace(good, "S01", "S&nbsp;01"), "undefined entity"},
      {"a reference to NUL", Replace(good, "S01", "S&#0;01"),
       "reference to invalid character number"},
      {"a reference to U+0001", Replace(good, "S01", "S&#1;01"),
       "reference to invalid character number"},
      {"a literal U+0001",
       Replace(good, "S01",
               "S\x01"
               "01"),
       "not well-formed (invalid token)"},
      {"a literal U+001B in an attribute", Replace(good, "<Request>", "<Request a=\"\x1B\">"),
       "not well-formed (invalid token)"},
      {"< inside an attribute", Replace(good, "<Request>", "<Request a=\"1<2\">"),
       "not well-formed (invalid token)"},
      {"a duplicate attribute", Replace(good, "<Request>", "<Request a=\"1\" a=\"2\">"),
       "duplicate attribute"},
      {"an unclosed comment", good + "<!-- never closed", "unclosed token"},
      {"an unclosed processing instruction", good + "<?pi never closed", "unclosed token"},
      {"a blank before the declaration", " <?xml version=\"1.0\" encoding=\"UTF-16\"?>" + good,
       "XML or text declaration not at start of entity"},
      {"a DTD whose entity changes a value",
       "<!DOCTYPE Request [<!ENTITY a \"REFUND\">]>" + Replace(good, ">PAY<", ">&a;<"),
       "DTD is prohibited"},
      {"a DTD whose entities expand without bound",
       "<!DOCTYPE Request [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
           Replace(good, "S01", "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"),
       "DTD is prohibited"},
  };
  const char* operations[] = {"OPEN",     "PAY",       "REPRINT", "VERIFYTRAN",
                              "DAYCLOSE", "GETTOTALS", "CLOSE"};
  for (const auto& c : cases) {
    for (const char* op : operations) {
      SCOPED_TRACE(std::string(c.name) + " / " + op);
      const auto r = fHost->Call(op, c.request);
      EXPECT_EQ(r.status, -1);
      EXPECT_EQ(Element(r.output, "Error"), "True");
      EXPECT_EQ(r.error.rfind(std::string("XML parse error: ") + c.fault + " at line ", 0), 0u)
          << r.error;
      EXPECT_EQ(Element(r.output, "ErrorText"), r.error);
    }
  }
  EXPECT_EQ(fHost->Call("GETSTATUS", "<R/>tail").status, 0);  // its request is not read
  // Nothing reached the terminal and no refused call created a device: the first device
  // gets the first handle.
  EXPECT_EQ(fTerminal.Connections(), 0);
  const auto open = fHost->Call("OPEN", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + good);
  EXPECT_EQ(open.status, 0) << open.error;
  EXPECT_EQ(Element(open.output, "Handle"), "1");
}

TEST_F(WellFormed, WhitespaceOnlyTextIsKept) {
  // Blanks are a value: a blank handle does not convert, a blank action is no action.
  const auto blankHandle = fHost->Call("OPEN", Envelope(0, "", -1, "<Handle> </Handle>"));
  EXPECT_EQ(blankHandle.status, -1);
  EXPECT_EQ(blankHandle.error,
            "Error in processing node Handle as integer.\r\n' ' is not a valid integer value");
  const auto blankAction = fHost->Call("PAY", Envelope(0, Sale("S01", " ")));
  EXPECT_EQ(blankAction.status, -1);
  EXPECT_EQ(blankAction.error, "Action   invalid. Allowed values are: PAY,REFUND.");
  EXPECT_EQ(fTerminal.Connections(), 0);
  // Only an element without content is empty: no handle, so a new device.
  for (const char* empty : {"<Handle></Handle>", "<Handle/>"}) {
    const auto r = fHost->Call("OPEN", Envelope(0, "", -1, empty));
    EXPECT_EQ(r.status, 0) << empty << r.error;
  }
  // A store code of three blanks reaches the terminal as three blanks.
  const int h = Open();
  const auto sale = fHost->Call("PAY", Envelope(h, Sale("   ")));
  EXPECT_EQ(sale.status, 0) << sale.error;
  const auto requests = fTerminal.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("RequesterTransRefNum=\"   7"), std::string::npos) << requests[0];
  EXPECT_EQ(Element(sale.output, "RefundReference").find(";   7"), 10u)
      << Element(sale.output, "RefundReference");
}

TEST_F(WellFormed, ResponsesThatAreNotWellFormedFailTheExchange) {
  // A decline; read as if it were well formed, several of these would pass for an
  // approval (an entity that hides the result letter, a second document after the first).
  const std::string decline =
      "<Response Type=\"EftSettlementEmv\"><EmvTerminalId>PLT00042</EmvTerminalId>"
      "<Amount>12.50</Amount><AmountExtra>0.00</AmountExtra><Currency>EUR</Currency>"
      "<PrintData1>COPIA ESERCENTE</PrintData1><PrintData2>COPIA CLIENTE</PrintData2>"
      "<Result>R</Result><ResultReason>TC</ResultReason></Response>";
  const std::string approval = Replace(Replace(decline, ">R<", ">A<"), ">TC<", ">00<");
  const struct {
    const char* name;
    std::string payload;
    const char* fault;
  } cases[] = {
      {"an entity hiding the result letter",
       "<!DOCTYPE Response [<!ENTITY r \"R\">]>" + Replace(decline, ">R<", ">&r;<"),
       "DTD is prohibited"},
      {"a second document after the response", approval + decline, "junk after document element"},
      {"text after the response", approval + "R", "junk after document element"},
      {"text before the response", "R" + approval, "not well-formed (invalid token)"},
      {"a bare ampersand", Replace(approval, "COPIA CLIENTE", "Caffe & Bar"),
       "not well-formed (invalid token)"},
      {"an undeclared entity", Replace(approval, "COPIA CLIENTE", "Caff&egrave;"),
       "undefined entity"},
      {"a reference to NUL", Replace(approval, "COPIA CLIENTE", "&#0;"),
       "reference to invalid character number"},
      {"a reference to U+0001", Replace(approval, "COPIA CLIENTE", "&#x1;"),
       "reference to invalid character number"},
      {"a literal U+0001", Replace(approval, "COPIA CLIENTE", "COPIA\x01"),
       "not well-formed (invalid token)"},
      {"< inside an attribute", Replace(approval, "EftSettlementEmv\"", "Eft<SettlementEmv\""),
       "not well-formed (invalid token)"},
      {"a duplicate attribute",
       Replace(approval, "<Response ", "<Response Type=\"EftTerminalStatus\" "),
       "duplicate attribute"},
      {"an unclosed comment", approval + "<!--", "unclosed token"},
      {"an unclosed processing instruction", approval + "<?pi", "unclosed token"},
      {"a blank before the declaration", " <?xml version=\"1.0\"?>" + approval,
       "XML or text declaration not at start of entity"},
  };
  // The well-formed answers are read as they say.
  planet_sim::Scenario s;
  s.rawPayload = approval;
  fTerminal.SetScenario(s, true);
  const int h = Open();
  EXPECT_EQ(fHost->Call("PAY", Envelope(h, Sale())).status, 0);
  s.rawPayload = decline;
  fTerminal.SetScenario(s, true);
  EXPECT_EQ(fHost->Call("PAY", Envelope(h, Sale())).status, -1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.rawPayload = c.payload;
    // PAY waits for a final response: a payload that cannot be read ends the exchange
    // as failed, after the frame was acknowledged.
    fTerminal.SetScenario(s, true);
    fTerminal.ClearEvents();
    const auto pay = fHost->Call("PAY", Envelope(h, Sale()));
    EXPECT_EQ(pay.status, -1);
    EXPECT_EQ(Element(pay.output, "Error"), "True");
    WaitClosed();
    const auto events = fTerminal.Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("ack ", 0) == 0; }));
    // DAYCLOSE takes the first frame as its response: the parser's message is the error.
    fTerminal.SetScenario(s, true);
    const auto close = fHost->Call("DAYCLOSE", Envelope(h, "<DayClose/>"));
    EXPECT_EQ(close.status, -1);
    EXPECT_EQ(Element(close.output, "Error"), "True");
    EXPECT_NE(close.error.find(std::string("(XML parse error: ") + c.fault + " at line "),
              std::string::npos)
        << close.error;
    WaitClosed();
  }
}

TEST_F(WellFormed, AFrameWhoseTailArrivesAfterTheTimeLimitIsRefused) {
  // The terminal sends a good approval frame slowly: each pause is well inside the read
  // timeout, but the tail (ETX and CRC) comes after the frame's time limit.  The frame is
  // refused with NAK, never acknowledged and taken.
  const planet_sim::Bytes frame =
      planet_sim::Frame(0x21,
                        "<Response Type=\"EftSettlementEmv\"><Result>A</Result>"
                        "<ResultReason>00</ResultReason></Response>");
  const std::string bytes(frame.begin(), frame.end());
  const std::size_t tail = bytes.size() - 8;
  // Pauses of 300, 300 and 700 ms against a limit of 1000 ms leave 300 ms either way.
  TcpPeer peer({TcpPeer::ReadSome(3000), TcpPeer::Send(bytes.substr(0, tail)), TcpPeer::Sleep(300),
                TcpPeer::Send(bytes.substr(tail, 1)), TcpPeer::Sleep(300),
                TcpPeer::Send(bytes.substr(tail + 1, 1)), TcpPeer::Sleep(700),
                TcpPeer::Send(bytes.substr(tail + 2))});
  const std::string request = Envelope(0, Sale(), peer.Port());
  const auto pay = fHost->Call("PAY", request);
  EXPECT_EQ(pay.status, -1);
  EXPECT_EQ(Element(pay.output, "Error"), "True");
  // What the driver sent after its request frame (which ends with ETX and two CRC bytes).
  std::string answers;
  for (int i = 0; i < 200 && answers.empty(); ++i, platform::SleepMs(10)) {
    const std::string received = peer.Received();
    const auto etx = received.find('\x03');
    if (etx != std::string::npos && received.size() > etx + 3) answers = received.substr(etx + 3);
  }
  // Refused (NAK), and again for the late bytes that followed; never acknowledged.
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.find_first_not_of('\x15'), std::string::npos) << answers;
}

}  // namespace
}  // namespace zp
