// The fiscal-printer control as Windows provides it: the test COM server registered with
// regsvr32 in this Wine prefix, created by class identifier through the components
// service (CoCreateInstance) and reached through IDispatch, directly and through the
// library's operations (in this process and in the built DLL loaded as a host loads it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "interface/exports.h"
#include "io/io_handler_opos.h"
#include "platform/components.h"
#include "platform/dynlib.h"
#include "support/exports_client.h"
#include "support/library_host.h"

namespace zp {
namespace {

using platform::ComArgument;
using platform::ComCurrency;
using platform::ComponentError;
using platform::ComValue;

// The server's entry points and the codes they answer (no system header here: its macros
// would rename the platform layer's functions).
using ServerEntry = std::int32_t(__stdcall*)();
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005u);  // E_FAIL

std::unique_ptr<platform::ComObject> NewControl() {
  return platform::CreateComObject(kIOHandler_OPOS::kFiscalPrinterClassId);
}

ComValue Invoke(platform::ComObject& aObject, const char* aName, std::vector<ComArgument> aArgs) {
  return aObject.Invoke(aName, aArgs);
}

// What the components service makes of the control's declared interface: values
// converted both ways, by-reference arguments written back, and each kind of refusal
// with its result code.
TEST(OposControl, TheDispatchInterfaceConvertsChecksAndRefuses) {
  auto control = NewControl();
  auto script = NewControl();
  Invoke(*script, "ScriptReset", {});
  Invoke(*script, "ScriptResult", {{std::string("PrintRecTotal")}, {std::int32_t{106}}});
  Invoke(*script, "ScriptOutput",
         {{std::string("DirectIO")}, {std::int32_t{1}}, {std::int32_t{-7}}});
  Invoke(
      *script, "ScriptOutput",
      {{std::string("DirectIO")}, {std::int32_t{2}}, {std::string("na\xC3\xAFve \xE2\x82\xAC")}});

  // Names in any letter case; the result code comes back and becomes ResultCode.
  EXPECT_EQ(platform::ComInt(
                Invoke(*control, "printrectotal",
                       {{ComCurrency{125000}}, {ComCurrency{200000}}, {std::string("Cash")}})),
            106);
  EXPECT_EQ(platform::ComInt(control->GetProperty("RESULTCODE")), 106);
  // Text coerced to a currency parameter arrives as the caller sent it and is accepted.
  EXPECT_EQ(platform::ComInt(Invoke(*control, "PrintRecSubtotal", {{std::string("12")}})), 0);

  // By-reference values come back, non-ASCII text intact.
  std::vector<ComArgument> io{
      {std::int32_t{40}}, {std::int32_t{3}, true}, {std::string("x"), true}};
  EXPECT_EQ(platform::ComInt(control->Invoke("DirectIO", io)), 0);
  EXPECT_EQ(io[1].Value, ComValue(std::int32_t{-7}));
  EXPECT_EQ(io[2].Value, ComValue(std::string("na\xC3\xAFve \xE2\x82\xAC")));

  // Writable properties take the value converted to their type.
  control->SetProperty("FiscalReceiptType", std::string("4"));
  EXPECT_EQ(control->GetProperty("FiscalReceiptType"), ComValue(std::int32_t{4}));
  control->SetProperty("DeviceEnabled", true);
  EXPECT_EQ(control->GetProperty("DeviceEnabled"), ComValue(true));

  const std::int32_t kMemberNotFound = static_cast<std::int32_t>(0x80020003u);
  const struct {
    const char* what;
    std::function<void()> call;
    std::int32_t code;
    std::string text;  // empty: any non-empty text
  } refusals[] = {
      {"unknown name", [&] { control->GetProperty("PaperColour"); }, platform::kUnknownName,
       "Unknown name."},
      {"too few arguments", [&] { Invoke(*control, "PrintNormal", {{std::int32_t{2}}}); },
       platform::kBadParamCount, "Invalid number of parameters."},
      {"too many arguments", [&] { Invoke(*control, "Close", {{std::int32_t{2}}}); },
       platform::kBadParamCount, "Invalid number of parameters."},
      {"text where a number is declared",
       [&] { Invoke(*control, "ClaimDevice", {{std::string("soon")}}); }, platform::kTypeMismatch,
       "Type mismatch."},
      {"a value where a reference is declared",
       [&] { Invoke(*control, "GetDate", {{std::string()}}); }, platform::kTypeMismatch,
       "Type mismatch."},
      {"writing a read-only property", [&] { control->SetProperty("ResultCode", std::int32_t{0}); },
       kMemberNotFound, ""},
      {"the control's own failure",
       [&] {
         Invoke(*script, "ScriptRaiseIn", {{std::string("PrintZReport")}});
         Invoke(*control, "PrintZReport", {});
       },
       kFailed, "control fell over"},
  };
  for (const auto& r : refusals) {
    try {
      r.call();
      ADD_FAILURE() << r.what << ": no error";
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.Code(), r.code) << r.what;
      if (r.text.empty()) {
        EXPECT_FALSE(std::string(e.what()).empty()) << r.what;
      } else {
        EXPECT_EQ(e.what(), r.text) << r.what;
      }
    }
  }
}

std::string Request(const std::string& aConnection, int aHandle = 0,
                    const std::string& aBody = "") {
  return "<Request><Driver>ZPPA_PLANET_10</Driver><LogId>opos</LogId>" +
         (aHandle != 0 ? "<Handle>" + std::to_string(aHandle) + "</Handle>" : std::string()) +
         aConnection + aBody + "</Request>";
}

// Controls alive in this process, not counting the one asking.
std::int32_t LiveControls(platform::ComObject& aScript) {
  return platform::ComInt(Invoke(aScript, "InstanceCount", {})) - 1;
}

// A host's calls: the operations of this process, or the built DLL's exports.
using Host = std::function<test::CallResult(const std::string&, const std::string&)>;

void OpenPayClose(const Host& aCall) {
  auto script = NewControl();
  const std::int32_t before = LiveControls(*script);
  for (const std::string connection :
       {"", "<Connection><Type>OPOS</Type><DeviceName>FP1</DeviceName></Connection>"}) {
    SCOPED_TRACE(connection);
    const auto open = aCall("OPEN", Request(connection));
    ASSERT_EQ(open.status, 0) << open.error;
    const int handle = std::stoi(test::Element(open.output, "Handle"));
    EXPECT_GT(handle, 0);
    EXPECT_EQ(LiveControls(*script), before + 1);
    const auto pay =
        aCall("PAY", Request(connection, handle,
                             "<Payment><Amount>1</Amount><StoreCode>S</StoreCode><TillCode>1</"
                             "TillCode><Action>PAY</Action></Payment>"));
    EXPECT_EQ(pay.status, -1);
    EXPECT_EQ(pay.error, "Connection Type must be TCPIP.");
    EXPECT_EQ(aCall("CLOSE", Request(connection, handle)).status, 0);
    EXPECT_EQ(LiveControls(*script), before);
  }
}

TEST(OposControlExports, OpenCreatesTheRegisteredControlAndCloseReleasesIt) {
  LibraryLoad();
  ASSERT_EQ(LibraryLoadError(), "");
  OpenPayClose([](const std::string& aOperation, const std::string& aRequest) {
    const ExportOperation op = aOperation == "OPEN"  ? ExportOperation::OPEN
                               : aOperation == "PAY" ? ExportOperation::PAY
                                                     : ExportOperation::CLOSE;
    return test::Call(op, aRequest);
  });
  LibraryUnload();
}

TEST(OposControlExports, TheBuiltLibraryCreatesTheRegisteredControl) {
  test::LibraryHost host(ZPPA_LIBRARY_PATH);
  ASSERT_TRUE(host.Loaded());
  OpenPayClose([&](const std::string& aOperation, const std::string& aRequest) {
    const auto r = host.Call(aOperation, aRequest);
    test::CallResult out;
    out.status = r.status;
    out.output = r.output;
    out.error = r.error;
    return out;
  });
}

// What regsvr32 does, undone and redone: without the registration, OPEN fails as on a
// machine without the control; registered again, it opens.
TEST(OposControlExports, WithoutTheRegistrationOpenFailsWithClassNotRegistered) {
  platform::LibraryHandle server = platform::LoadLibrary(ZPPA_OPOS_CONTROL_PATH);
  ASSERT_NE(server, nullptr) << platform::LastLibraryError();
  const auto unregister =
      reinterpret_cast<ServerEntry>(platform::GetProcAddress(server, "DllUnregisterServer"));
  const auto reregister =
      reinterpret_cast<ServerEntry>(platform::GetProcAddress(server, "DllRegisterServer"));
  ASSERT_NE(unregister, nullptr);
  ASSERT_NE(reregister, nullptr);
  LibraryLoad();
  ASSERT_EQ(unregister(), kOk);
  const auto missing = test::Call(ExportOperation::OPEN, Request(""));
  const std::int32_t registered = reregister();
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.error, "Class not registered");
  ASSERT_EQ(registered, kOk);
  const auto open = test::Call(ExportOperation::OPEN, Request(""));
  ASSERT_EQ(open.status, 0) << open.error;
  EXPECT_EQ(test::Call(ExportOperation::CLOSE,
                       Request("", std::stoi(test::Element(open.output, "Handle"))))
                .status,
            0);
  LibraryUnload();
  platform::FreeLibrary(server);
}

}  // namespace
}  // namespace zp
