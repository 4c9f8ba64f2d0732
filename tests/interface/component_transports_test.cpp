// OPEN and CLOSE through the exports with the transports that reach components rather
// than a byte stream: the fiscal-printer control (the default when a request has no
// Connection block), another library, and COM.
#include <gtest/gtest.h>

#include <filesystem>

#include "interface/exports.h"
#include "io/io_handler_opos.h"
#include "payment/device_handler.h"
#include "payment/payment_device.h"
#include "platform/clock.h"
#include "support/exports_client.h"
#include "support/library_host.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::Call;
using test::Element;
using Op = ExportOperation;

// The driver and the log id "components" are fixed. Handle is emitted only for a nonzero handle,
// so OPEN requests carry none, and the connection block and body follow it in that order.
std::string Request(const std::string& aConnection, int aHandle = 0,
                    const std::string& aBody = "") {
  return "<Request><Driver>ZPPA_PLANET_10</Driver><LogId>components</LogId>" +
         (aHandle != 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
         aConnection + aBody + "</Request>";
}

// Whether a device log of aLogId comes to hold aText within 3 s.
bool DeviceLogHolds(const std::string& aLogId, const std::string& aText) {
  const std::string prefix = "ZPPA_PLANET_10_" + aLogId + "_";
  // Log writes can lag the call, so the directory is rescanned every 20 ms for up to 3000 ms,
  // about 151 scans. Only files named driver_logid_ are read. A directory that can't be read
  // yields no entries through ec instead of throwing.
  for (int waited = 0; waited <= 3000; waited += 20) {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(kPaymentDevice::PaymentLogDirectory(), ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0 &&
          test::ReadFile(e.path().string()).find(aText) != std::string::npos)
        return true;
    platform::SleepMs(20);
  }
  return false;
}

// A fiscal-printer control that succeeds at everything; it counts its instances.
int gLiveControls = 0;
// Every Invoke returns 0 and every property reads false. gLiveControls lets a test check that OPEN
// creates exactly one control and CLOSE destroys it.
class QuietControl : public platform::ComObject {
 public:
  QuietControl() { ++gLiveControls; }
  ~QuietControl() override { --gLiveControls; }
  platform::ComValue Invoke(const std::string&, std::vector<platform::ComArgument>&) override {
    return std::int32_t{0};
  }
  platform::ComValue GetProperty(const std::string&) override { return false; }
  void SetProperty(const std::string&, const platform::ComValue&) override {}
};

class ComponentTransports : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryLoad();
    ASSERT_EQ(LibraryLoadError(), "");
  }
  // Unregistering the fiscal-printer class here keeps one test's registration from reaching the
  // next test, which expects "Class not registered".
  void TearDown() override {
    LibraryUnload();
    platform::UnregisterComClass(kIOHandler_OPOS::kFiscalPrinterClassId);
  }
};

// With no control registered, a request without a Connection falls back to OPOS and fails with
// status -1 and handle 0.
TEST_F(ComponentTransports, WithoutTheControlARequestWithoutConnectionFailsToOpen) {
  const auto r = Call(Op::OPEN, Request(""));
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.error, "Class not registered");
  EXPECT_EQ(Element(r.output, "ErrorText"), "Class not registered");
  EXPECT_EQ(Element(r.output, "Handle"), "0");
  // The text names no cause; the device log (no device came of it, so the fragment names
  // none) says what was assumed.
  EXPECT_TRUE(DeviceLogHolds("components", " - No Connection in the request:assumed Type OPOS"));
  // An explicit OPOS block is the same.
  EXPECT_EQ(Call(Op::OPEN, Request("<Connection><Type>OPOS</Type></Connection>")).error,
            "Class not registered");
}

TEST_F(ComponentTransports, ARegisteredControlOpensAndCloses) {
  platform::RegisterComClass(kIOHandler_OPOS::kFiscalPrinterClassId,
                             [] { return std::make_unique<QuietControl>(); });
  const auto open = Call(Op::OPEN, Request(""));
  ASSERT_EQ(open.status, 0) << open.error;
  const int handle = std::stoi(Element(open.output, "Handle"));
  EXPECT_GT(handle, 0);
  // The count going from 1 here to 0 after CLOSE shows that the handle owns the control for its
  // lifetime.
  EXPECT_EQ(gLiveControls, 1);
  // The Planet driver needs a TCP transport and says so.
  const auto pay =
      Call(Op::PAY, Request("", handle,
                            "<Payment><Amount>1</Amount><StoreCode>S</StoreCode><TillCode>1</"
                            "TillCode><Action>PAY</Action></Payment>"));
  EXPECT_EQ(pay.status, -1);
  EXPECT_EQ(pay.error, "Connection Type must be TCPIP.");
  EXPECT_EQ(Call(Op::CLOSE, Request("", handle)).status, 0);
  EXPECT_EQ(gLiveControls, 0);
}

// An empty expected error means OPEN must succeed and its handle is then closed. A non-empty one
// means status -1 with that exact text, which includes the loader's message and a trailing code.
TEST_F(ComponentTransports, LibraryAndComConnectionsOpen) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<Connection><Type>DLL</Type><LibraryName>libc.so.6</LibraryName></Connection>", ""},
      {"<Connection><Type>Com</Type></Connection>", ""},
      {"<Connection><Type>DLL</Type><LibraryName>libzppa-none.so</LibraryName></Connection>",
       "Unable to Load Library libzppa-none.so. libzppa-none.so: cannot open shared object "
       "file: No such file or directory [126]"},
  };
  for (const auto& [connection, error] : cases) {
    SCOPED_TRACE(connection);
    const auto open = Call(Op::OPEN, Request(connection));
    EXPECT_EQ(open.error, error);
    if (!error.empty()) {
      EXPECT_EQ(open.status, -1);
      continue;
    }
    ASSERT_EQ(open.status, 0);
    EXPECT_EQ(
        Call(Op::CLOSE, Request(connection, std::stoi(Element(open.output, "Handle")))).status, 0);
  }
}

// For each case the request is deserialized and a transport is created from it. The Type match
// ignores case ("opos"). A ConnectTimeout of 0 still yields 1000, the same as when it is left out.
// HexLog comes from Parameters, and the log file lands in the given directory.
TEST_F(ComponentTransports, TheDeviceHandlerCreatesTheTransportTheConnectionNames) {
  platform::RegisterComClass(kIOHandler_OPOS::kFiscalPrinterClassId,
                             [] { return std::make_unique<QuietControl>(); });
  test::TempDir dir;
  struct Case {
    std::string connection, className;
  };
  const std::vector<Case> cases = {
      {"", "kIOHandler_OPOS"},
      {"<Connection><Type>opos</Type><DeviceName>FP1</DeviceName><ConnectTimeout>0</"
       "ConnectTimeout></Connection>",
       "kIOHandler_OPOS"},
      {"<Connection><Type>DLL</Type><LibraryName>libc.so.6</LibraryName></Connection>",
       "kIOHandler_Dll"},
      {"<Connection><Type>Com</Type></Connection>", "kIOHandler_Com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    kDeviceHandler handler;
    handler.Deserialize(Request(c.connection, 0, "<Parameters><HexLog>TRUE</HexLog></Parameters>"));
    const auto transport = handler.CreateIOHandler(dir.Path());
    EXPECT_EQ(transport->ClassName(), c.className);
    EXPECT_EQ(transport->ConnectTimeout(), 1000);
    EXPECT_EQ(transport->ReadTimeout(), 1000);
    EXPECT_TRUE(transport->HexLog());
    EXPECT_EQ(transport->GetLogFileName().find(dir.Path() + "/ZPPA_PLANET_10_components_"), 0u);
  }
  // The DeviceName parameter reaches the control's device name.
  kDeviceHandler handler;
  // Connection and Parameters both give a DeviceName, and the control ends up with FP2, the one
  // from Parameters.
  handler.Deserialize(
      Request("<Connection><Type>OPOS</Type><DeviceName>FP1</DeviceName></Connection>", 0,
              "<Parameters><DeviceName>FP2</DeviceName></Parameters>"));
  const auto transport = handler.CreateIOHandler(dir.Path());
  EXPECT_EQ(dynamic_cast<kIOHandler_OPOS&>(*transport).DeviceName(), "FP2");
}

// The built library, loaded as a host loads it: no control exists on this machine.
TEST(ComponentTransportsLoaded, TheSharedLibraryOpensLibraryAndComButNoControl) {
  // The library loads as a host would load it. No control is registered in it, so OPEN without a
  // Connection fails, while DLL and COM connections (COM spelled in upper case here) open and
  // close.
  test::LibraryHost host(ZPPA_LIBRARY_PATH);
  ASSERT_TRUE(host.Loaded());
  const auto missing = host.Call("OPEN", Request(""));
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.error, "Class not registered");
  for (const std::string connection :
       {"<Connection><Type>DLL</Type><LibraryName>libc.so.6</LibraryName></Connection>",
        "<Connection><Type>COM</Type></Connection>"}) {
    const auto open = host.Call("OPEN", Request(connection));
    EXPECT_EQ(open.status, 0) << open.error;
    const auto close =
        host.Call("CLOSE", Request(connection, std::stoi(Element(open.output, "Handle"))));
    EXPECT_EQ(close.status, 0) << close.error;
  }
}

}  // namespace
}  // namespace zp
