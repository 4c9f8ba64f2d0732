// The built library with a Serial connection, against a pseudo-terminal pair: OPEN creates
// the device with its serial transport, and the Planet driver, which talks TCP only,
// answers its operations with its connection-type error without touching the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/helpers.h"
#include "support/exports_client.h"
#include "support/library_host.h"
#include "support/pty_pair.h"

namespace zp {
namespace {

using test::Element;
using test::LibraryHost;

class SerialEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fPty.Ready());
    // The process id in the log id keeps log file names from concurrent runs apart; TearDown
    // removes files by this id.
    fLogId = "serial_" + std::to_string(getpid());
    fHost = std::make_unique<LibraryHost>(ZPPA_LIBRARY_PATH);
    ASSERT_TRUE(fHost->Loaded());
  }
  void TearDown() override {
    // The library is released first, then only log files starting with this run's driver and log
    // id prefix are removed; the error_code overloads report failures through ec instead of
    // throwing.
    fHost.reset();
    std::error_code ec;
    const std::string prefix = "ZPPA_PLANET_10_" + fLogId + "_";
    for (const auto& e :
         std::filesystem::directory_iterator(ApplicationDirectory() + "LogFiles/Payment", ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ec);
  }
  // A handle of 0 or less leaves out the Handle element, so OPEN creates a new device; for
  // example, Envelope(0, "", 3) asks for a device with StopBits 3.
  std::string Envelope(int aHandle, const std::string& aBody, int aStopBits = 1) {
    return "<Request><Driver>ZPPA_PLANET_10</Driver>" +
           (aHandle > 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
           "<LogId>" + fLogId +
           "</LogId><Connection><Type>Serial</Type><SerialPort>COM9</SerialPort>"
           "<Speed>9600</Speed><DataBits>8</DataBits><Parity>None</Parity><StopBits>" +
           std::to_string(aStopBits) +
           "</StopBits><ReadTimeout>300</ReadTimeout></Connection><Parameters>"
           "<SettlementTimeout>500</SettlementTimeout></Parameters>" +
           aBody + "</Request>";
  }

  test::PtyPair fPty;
  // Built after fPty, as declared, so PortPath is ready; the number 9 matches the COM9 port named
  // in Envelope.
  test::ScopedComPort fEnv{9, fPty.PortPath()};
  std::unique_ptr<LibraryHost> fHost;
  std::string fLogId;
};

TEST_F(SerialEndToEnd, OpenSucceedsAndThePlanetDriverRefusesTheSerialLine) {
  const auto open = fHost->Call("OPEN", Envelope(0, ""));
  ASSERT_EQ(open.status, 0) << open.error;
  EXPECT_EQ(Element(open.output, "Error"), "False");
  // The handle from OPEN addresses the same device in PAY and CLOSE.
  const int h = std::stoi(Element(open.output, "Handle"));

  const auto pay =
      fHost->Call("PAY", Envelope(h,
                                  "<Payment><StoreCode>S01</StoreCode><TillCode>7</TillCode>"
                                  "<Amount>1.00</Amount><Action>PAY</Action></Payment>"));
  EXPECT_EQ(pay.status, -1);
  EXPECT_EQ(pay.error, "Connection Type must be TCPIP.");
  EXPECT_EQ(Element(pay.output, "ErrorText"), "Connection Type must be TCPIP.");
  // An empty receive buffer shows the refusal came before anything was written to the line.
  EXPECT_EQ(fPty.Received(), "");  // nothing went down the line

  EXPECT_EQ(fHost->Call("CLOSE", Envelope(h, "")).status, 0);
  // CLOSE must leave no descriptor open on the pty's port.
  EXPECT_EQ(test::DescriptorsOn(fPty.PortPath()), 0);
}

TEST_F(SerialEndToEnd, OpenReportsSettingsTheSerialTransportRefuses) {
  // Stop bits of 3 are refused at OPEN, so no handle is returned.
  const auto open = fHost->Call("OPEN", Envelope(0, "", 3));
  EXPECT_EQ(open.status, -1);
  EXPECT_EQ(open.error, "Stop Bits 3 invalid");
  EXPECT_EQ(Element(open.output, "Error"), "True");
}

}  // namespace
}  // namespace zp
