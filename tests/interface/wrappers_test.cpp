/*
 * Drives the export layer through a fake driver registered as TEST_DRIVER, so each export can be
 * checked without a terminal. SetUp loads the library, registers the factory for kPayment_TEST and
 * resets the global script. Each test then may set fields of gScript, builds XML with Request and
 * calls an export through test::Call. The fake driver writes the name of the method it reached
 * into gScript and fills results as the script says. The tests read that name back and compare
 * status, error text and output elements.
 */
#include "interface/payment_wrapper.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "interface/exports.h"
#include "platform/ole_string.h"
#include "support/exports_client.h"
#include "support/locale_guard.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::Call;
using test::Element;
using test::Elements;
using Op = ExportOperation;

// A driver that records what reached it and fills what the test asks for.
struct TestDriverScript {
  // Set by every overridden operation before anything else, so it names the method even when Run
  // then throws.
  std::string lastOperation;
  // While true, Run leaves the result as the device base preset it, which is what the preset and
  // reset tests check.
  bool fillNothing = true;
  // Makes Run throw EZPError, which the export turns into status -1 with the exception's text.
  bool raise = false;
  // Sets a transport error (5, "paper low") that shows in the error text while the status stays 0.
  bool customError = false;
  std::string receiptText;
  Currency amount;
};
// Shared by the test body and every device the factory makes; SetUp replaces it with a fresh value
// so no setting carries into the next test.
TestDriverScript gScript;

// Pay, Refund, Void and VerifyTran all go through Run; Reprint, DayClose and GetTotals answer with
// fixed results.
class kPayment_TEST : public kPaymentDevice {
 public:
  using kPaymentDevice::kPaymentDevice;
  bool Pay(kPaymentReceipt& r, _int_PAY_result& res) override { return Run("Pay", r, res); }
  bool Refund(kPaymentReceipt& r, _int_PAY_result& res) override { return Run("Refund", r, res); }
  bool Void(kPaymentReceipt& r, _int_PAY_result& res) override { return Run("Void", r, res); }
  bool VerifyTran(kPaymentReceipt& r, _int_PAY_result& res) override {
    return Run("VerifyTran", r, res);
  }
  // Copies receiptText whatever fillNothing says.
  bool Reprint(kPaymentReceipt&, _int_REPRINT_result& res) override {
    gScript.lastOperation = "Reprint";
    res.ReceiptText = gScript.receiptText;
    return true;
  }
  bool DayClose(kPaymentDayClose&, _int_DAYCLOSE_result& res) override {
    gScript.lastOperation = "DayClose";
    res.TransactionsCount = 3;
    // Negative, so the test can see the sign kept in TotalAmount ("-3.25").
    res.TotalAmount = Currency::Parse("-3.25");
    return true;
  }
  // Reports failure both in the result and by returning false; the export answers -1 with
  // "Unsupported" and a 9-element fragment.
  bool GetTotals(kPaymentTotals&, _int_GETTOTALS_result& res) override {
    gScript.lastOperation = "GetTotals";
    res.Error = true;
    res.ErrorText = "Unsupported";
    return false;
  }
  bool Reserved() override { return false; }

 private:
  // The custom error is set before the result is filled, and a throw happens before either, so a
  // raised call leaves no driver values behind.
  bool Run(const char* aName, kPaymentReceipt&, _int_PAY_result& res) {
    gScript.lastOperation = aName;
    if (gScript.raise) throw EZPError("terminal on fire");
    if (gScript.customError) IOHandler().SetCustomError(5, "paper low");
    if (!gScript.fillNothing) {
      res.ReceiptText = gScript.receiptText;
      res.PaymentAmount = gScript.amount;
      // The test expects these two values to come out as "unrecognized" and an empty
      // TransactionType.
      res.PaymentNetwork = tkPaymentNetwork::Nexi;
      res.TransactionType = tkPaymentTransactionType::ptt_RFID;
      res.SignatureRequested = true;
    }
    return true;
  }
};

// The Handle element is written for any nonzero handle, so a negative one such as -4 reaches the
// export as given. The port only has to parse, because the fake driver's operations never open the
// connection.
std::string Request(int aHandle, const std::string& aBody = "",
                    const std::string& aDriver = "TEST_DRIVER") {
  return "<Request><Driver>" + aDriver + "</Driver>" +
         (aHandle != 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : "") +
         "<LogId>t</LogId><Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>1</Port></"
         "Connection>" +
         aBody + "</Request>";
}

class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryLoad();
    ASSERT_EQ(LibraryLoadError(), "");
    // Driver names are matched exactly: "test_driver" is reported as not registered.
    RegisterPaymentDriver("TEST_DRIVER", CreatePaymentDevice<kPayment_TEST>);
    gScript = TestDriverScript{};
  }
  void TearDown() override { LibraryUnload(); }
};

// The request is never read: empty, garbage and an unknown handle all give the same fragment and a
// null error. 1899-12-30 is the zero TDateTime.
TEST_F(Wrappers, GetStatusAlwaysSucceedsWithResetValues) {
  for (const std::string& request : {std::string(), std::string("garbage"), Request(99)}) {
    const auto r = Call(Op::GETSTATUS, request);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.errorNull);
    EXPECT_EQ(r.output,
              "<DayOpened>False</DayOpened>\r\n<DateTime>1899-12-30T00:00:00</DateTime>\r\n"
              "<PaperEnd>False</PaperEnd>\r\n<PaperNearEnd>False</PaperNearEnd>\r\n"
              "<CoverOpen>False</CoverOpen>\r\n<FiscalReceiptOpen>False</FiscalReceiptOpen>\r\n"
              "<ReceiptOpen>False</ReceiptOpen>\r\n<TrainingMode>False</TrainingMode>\r\n"
              "<FirmwareVersion></FirmwareVersion>\r\n<SerialNumber></SerialNumber>\r\n"
              "<FiscalMode></FiscalMode>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n"
              "<LogFileName></LogFileName>");
  }
}

// Handles count up from 1 and a closed handle is not given again. After 1 and 2 are opened and 1
// is closed, the next OPEN gets 3.
TEST_F(Wrappers, HandlesAreNumberedAndNeverReused) {
  const auto open1 = Call(Op::OPEN, Request(0));
  EXPECT_EQ(open1.output,
            "<Handle>1</Handle>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n"
            "<LogFileName></LogFileName>");
  EXPECT_EQ(open1.status, 0);
  EXPECT_EQ(Element(Call(Op::OPEN, Request(0)).output, "Handle"), "2");
  const auto unknown = Call(Op::OPEN, Request(0, "", "NO_SUCH"));
  EXPECT_EQ(unknown.status, -1);
  EXPECT_EQ(unknown.error, "Payment Driver [NO_SUCH] not registered.");
  EXPECT_EQ(Element(unknown.output, "Handle"), "0");
  EXPECT_EQ(Call(Op::OPEN, Request(0, "", "test_driver")).error,
            "Payment Driver [test_driver] not registered.");
  EXPECT_EQ(Call(Op::CLOSE, Request(1)).status, 0);
  EXPECT_EQ(Element(Call(Op::OPEN, Request(0)).output, "Handle"), "3");
  // A known handle selects its existing device even though the driver name is unknown, so the open
  // devices stay at two (2 and 3).
  const auto again = Call(Op::OPEN, Request(2, "", "whatever"));  // a handle selects its device
  EXPECT_EQ(Element(again.output, "Handle"), "2");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(OpenDeviceCount(), 2u);
}

TEST_F(Wrappers, DeviceLookupFailures) {
  EXPECT_EQ(Call(Op::OPEN, Request(7)).error, "Device Handle not found");
  EXPECT_EQ(Call(Op::PAY, Request(7, "<Payment/>")).error, "Device Handle not found");
  // CLOSE without a handle has its own message, different from the one for an unknown handle.
  const auto close = Call(Op::CLOSE, Request(0));
  EXPECT_EQ(close.error, "Payment Device has not previously opened");
  EXPECT_EQ(close.output,
            "<Error>True</Error>\r\n<ErrorText>Payment Device has not previously opened</ErrorText>"
            "\r\n<LogFileName></LogFileName>");
  Call(Op::OPEN, Request(0));
  EXPECT_EQ(Call(Op::CLOSE, Request(1)).status, 0);
  EXPECT_EQ(Call(Op::CLOSE, Request(1)).error, "Device Handle not found");
}

// Handle -4 is treated as no handle. The temporary device still uses up handle 1, so the next OPEN
// gets 2.
TEST_F(Wrappers, PayWithoutHandleUsesADeviceOfItsOwnForTheCall) {
  const auto r = Call(Op::PAY, Request(-4, "<Payment><Amount>1</Amount></Payment>"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(gScript.lastOperation, "Pay");
  EXPECT_EQ(OpenDeviceCount(), 0u);  // closed at the end of the call
  EXPECT_EQ(Element(Call(Op::OPEN, Request(0)).output, "Handle"), "2");
}

TEST_F(Wrappers, FailureBeforeTheDeviceGivesTheResetFragment) {
  // A comma decimal fails while the request is read, before any device exists, so no device is
  // left open.
  const auto r = Call(Op::PAY, Request(0, "<Payment><Amount>12,50</Amount></Payment>"));
  EXPECT_EQ(r.status, -1);
  const std::string msg =
      "Error in processing node Amount as currency.\r\n'12,50' is not a valid currency value";
  EXPECT_EQ(r.error, msg);
  // All 27 elements of the payment fragment at their reset values, in order; only Error and
  // ErrorText differ.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DeviceId", ""},
      {"PaymentDateTime", "1899-12-30T00:00:00"},
      {"PaymentNumber", ""},
      {"PaymentAmount", "0"},
      {"PaymentCurrency", ""},
      {"ExchangeRate", "0"},
      {"PaymentAmountCurrency", "0"},
      {"PaymentCurrencyCurrency", ""},
      {"TippedAmount", "0"},
      {"RemainingBalance", "0"},
      {"MaskedPAN", ""},
      {"SerialNumber", ""},
      {"PaymentNetwork", "other"},
      {"TransactionType", "OTHER"},
      {"AuthCode", ""},
      {"TraceAuditId", ""},
      {"NumberOfItems", "0"},
      {"SingleItemAmount", "0"},
      {"SignatureRequested", "False"},
      {"CustomerCountryCode", ""},
      {"CardToken", ""},
      {"RefundReference", ""},
      {"ReceiptText", ""},
      {"CashierReceiptText", ""},
      {"Error", "True"},
      {"ErrorText",
       "Error in processing node Amount as currency.\n'12,50' is not a valid currency value"},
      {"LogFileName", ""}};
  EXPECT_EQ(Elements(r.output), expected);
  // The raw output holds the escaped message with its \r\n.
  EXPECT_NE(r.output.find("<ErrorText>" + kPaymentWrapper::XmlEscape(msg) + "</ErrorText>"),
            std::string::npos);
  EXPECT_EQ(OpenDeviceCount(), 0u);
}

// An empty Action falls back to Pay; VERIFYTRAN ignores Action and always reaches VerifyTran.
TEST_F(Wrappers, PayDispatchesByAction) {
  const std::pair<const char*, const char*> cases[] = {
      {"PAY", "Pay"}, {"REFUND", "Refund"}, {"VOID", "Void"}, {"", "Pay"}};
  for (auto [action, op] : cases) {
    Call(Op::PAY, Request(0, std::string("<Payment><Action>") + action + "</Action></Payment>"));
    EXPECT_EQ(gScript.lastOperation, op) << action;
  }
  Call(Op::VERIFYTRAN, Request(0, "<VerifyTran><Action>VOID</Action></VerifyTran>"));
  EXPECT_EQ(gScript.lastOperation, "VerifyTran");
}

TEST_F(Wrappers, DeviceBasePresetsAndTransportError) {
  Call(Op::OPEN, Request(0));
  const TDateTime before = Now();
  const auto r = Call(Op::PAY, Request(1, "<Payment/>"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Element(r.output, "TransactionType"), "OTHER");
  EXPECT_EQ(Element(r.output, "PaymentNetwork"), "other");
  EXPECT_EQ(Element(r.output, "Error"), "False");
  const std::string logFile = Element(r.output, "LogFileName");
  // The device log's name is the driver name and the log identifier ("t") under LogFiles/Payment.
  EXPECT_NE(logFile.find("LogFiles/Payment/TEST_DRIVER_t_"), std::string::npos) << logFile;
  const TDateTime stamp = ParseXmlDateTime(Element(r.output, "PaymentDateTime"));
  // TDateTime counts in days, so 2.0 / 86400 is a two-second margin on either side.
  EXPECT_GE(stamp, before - 2.0 / 86400);
  EXPECT_LE(stamp, Now() + 2.0 / 86400);

  // With the custom error on, Error stays False and the text shows both in the error slot and in
  // ErrorText.
  gScript.customError = true;
  const auto withError = Call(Op::PAY, Request(1, "<Payment/>"));
  EXPECT_EQ(withError.status, 0);  // Error stays false
  EXPECT_EQ(withError.error, "paper low");
  EXPECT_EQ(Element(withError.output, "ErrorText"), "paper low");
  gScript.customError = false;
  // The transport's error is not reset between operations.
  EXPECT_EQ(Call(Op::DAYCLOSE, Request(1, "<DayClose/>")).error, "paper low");
}

TEST_F(Wrappers, DriverFailuresAndValues) {
  gScript.raise = true;
  const auto raised = Call(Op::PAY, Request(0, "<Payment/>"));
  EXPECT_EQ(raised.status, -1);
  EXPECT_EQ(raised.error, "terminal on fire");
  EXPECT_EQ(Element(raised.output, "LogFileName"), "");  // reset values, not the device's
  EXPECT_EQ(Element(raised.output, "PaymentDateTime"), "1899-12-30T00:00:00");
  gScript = TestDriverScript{};
  const int h = std::stoi(Element(Call(Op::OPEN, Request(0)).output, "Handle"));
  gScript.fillNothing = false;
  gScript.receiptText = "A&B <1>\r\nline 2 \"q\" 'a'";
  gScript.amount = Currency::Parse("1234.5");
  // Under an Italian locale, whose decimal separator is a comma, the amount still comes out as
  // "1234.5".
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  const auto r = Call(Op::PAY, Request(h, "<Payment/>"));
  EXPECT_NE(
      r.output.find(
          "<ReceiptText>A&amp;B &lt;1&gt;\r\nline 2 &quot;q&quot; &apos;a&apos;</ReceiptText>"),
      std::string::npos);
  EXPECT_EQ(Element(r.output, "PaymentAmount"), "1234.5");
  EXPECT_EQ(Element(r.output, "PaymentNetwork"), "unrecognized");
  EXPECT_EQ(Element(r.output, "TransactionType"), "");
  EXPECT_EQ(Element(r.output, "SignatureRequested"), "True");
  const auto dayClose = Call(Op::DAYCLOSE, Request(h, "<DayClose/>"));
  // The fixed element counts (10, 9, 5) pin the shape of each result fragment.
  EXPECT_EQ(Elements(dayClose.output).size(), 10u);
  EXPECT_EQ(Element(dayClose.output, "TotalAmount"), "-3.25");
  EXPECT_EQ(Element(dayClose.output, "TransactionsCount"), "3");
  const auto totals = Call(Op::GETTOTALS, Request(h, "<GetTotals/>"));
  EXPECT_EQ(totals.status, -1);
  EXPECT_EQ(totals.error, "Unsupported");
  EXPECT_EQ(Elements(totals.output).size(), 9u);
  const auto reprint = Call(Op::REPRINT, Request(h, "<Reprint/>"));
  EXPECT_EQ(Elements(reprint.output).size(), 5u);
  EXPECT_EQ(Element(reprint.output, "LogFileName"), "");  // the reprint sets no log file name
  // The body is looked up by the operation's node name, so a Payment body for DAYCLOSE fails.
  EXPECT_EQ(Call(Op::DAYCLOSE, Request(h, "<Payment/>")).error, "DayClose node not found");
}

TEST_F(Wrappers, XmlEscapeOrder) {
  EXPECT_EQ(kPaymentWrapper::XmlEscape("A&B <1>"), "A&amp;B &lt;1&gt;");
  // The ampersand is escaped first, so an entity already in the text is escaped again: "&amp;"
  // becomes "&amp;amp;".
  EXPECT_EQ(kPaymentWrapper::XmlEscape("&amp;\"'"), "&amp;amp;&quot;&apos;");
  EXPECT_EQ(kPaymentWrapper::XmlEscape(""), "");
}

TEST_F(Wrappers, HostileRequestsNeverEscape) {
  // Null and empty requests, not XML, no root, several megabytes, invalid UTF-16.
  BSTR out = nullptr;
  BSTR err = nullptr;
  EXPECT_EQ(RunExport(Op::PAY, nullptr, &out, &err), -1);
  EXPECT_NE(FromBstr(err), "");
  platform::OleFreeString(out);
  platform::OleFreeString(err);
  // With null output slots the export still returns -1 and does not write through them.
  EXPECT_EQ(RunExport(Op::OPEN, nullptr, nullptr, nullptr), -1);  // slots not written through
  // 0xD800 is a lone high surrogate, so the text is not valid UTF-16 and OPEN rejects it.
  const std::u16string broken = {u'<', 0xD800, u'a', u'/', u'>'};
  BSTR in = platform::OleAllocString(broken.data(), static_cast<std::uint32_t>(broken.size()));
  EXPECT_EQ(RunExport(Op::OPEN, in, &out, &err), -1);
  platform::OleFreeString(in);
  platform::OleFreeString(out);
  platform::OleFreeString(err);
  const std::string huge =
      Request(0, "<Payment><Reference>" + std::string(4 << 20, 'r') + "</Reference></Payment>");
  EXPECT_EQ(Call(Op::PAY, huge).status, 0);
  // Every operation answers each malformed request with -1, a non-empty error and Error True.
  for (const std::string& bad :
       {std::string(), std::string("not xml"), std::string("<?xml version=\"1.0\"?>"),
        std::string("<a><b></a>")}) {
    for (Op op :
         {Op::OPEN, Op::CLOSE, Op::PAY, Op::REPRINT, Op::DAYCLOSE, Op::GETTOTALS, Op::VERIFYTRAN}) {
      const auto r = Call(op, bad);
      EXPECT_EQ(r.status, -1);
      EXPECT_FALSE(r.error.empty());
      EXPECT_EQ(Element(r.output, "Error"), "True");
    }
  }
}

TEST_F(Wrappers, VersionLooksTheDriverUpExactly) {
  test::ScopedLocale gb("en_GB.UTF-8");
  ZP_REQUIRE_LOCALE(gb);
  BSTR out = nullptr;
  BSTR err = nullptr;
  BSTR name = ToBstr("ZPPA_PLANET_10");
  EXPECT_EQ(RunVersion(name, &out, &err), 0);
  EXPECT_EQ(FromBstr(out), "Version 1.05 - 01/03/2024");
  EXPECT_EQ(err, nullptr);
  platform::OleFreeString(out);
  platform::OleFreeString(name);
  // Other case, a leading space, the request's XML wrapping and an empty name all return 0 with
  // the output set to null.
  for (const char* other :
       {"zppa_planet_10", " ZPPA_PLANET_10", "<Driver>ZPPA_PLANET_10</Driver>", ""}) {
    name = ToBstr(other);
    // Preset to a non-null value so the check shows RunVersion overwrote it.
    out = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(RunVersion(name, &out, &err), 0);
    EXPECT_EQ(out, nullptr) << other;
    platform::OleFreeString(name);
  }
}

// Unloading closes the devices still open, and each writes its STOP line to its log; LibraryLoad
// runs again so TearDown can unload.
TEST_F(Wrappers, UnloadWithDevicesStillOpen) {
  Call(Op::OPEN, Request(0));
  Call(Op::OPEN, Request(0));
  const auto r = Call(Op::PAY, Request(2, "<Payment/>"));
  const std::string logFile = Element(r.output, "LogFileName");
  LibraryUnload();
  EXPECT_EQ(OpenDeviceCount(), 0u);
  const std::string log = test::ReadFile(logFile);
  EXPECT_NE(log.find("STOP"), std::string::npos);
  LibraryLoad();  // for TearDown
}

}  // namespace
}  // namespace zp
