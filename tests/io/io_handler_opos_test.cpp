/*
 * Tests the OPOS fiscal-printer transport kIOHandler_OPOS by putting a scripted control behind the
 * class id it creates. A ControlScript holds what the control answers with: result codes,
 * properties, by-reference outputs and one member that raises. It also records every method call,
 * property write and property read that reaches the control. In the plain build the fixture
 * registers ScriptedFiscalPrinter as an in-process factory that works on fScript directly; in the
 * COM-server build, ServerLink copies the script into the registered server before each use and
 * copies the server's record back after it. Handler and Use wrap the transport so that every use,
 * deletion included, is bracketed by that push and pull. Lines reads the transport's log after a
 * sync marker, so tests can check the logged texts, error tables, argument marshalling, property
 * access and the connect and disconnect sequences.
 */
#include "io/io_handler_opos.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "base/errors.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using platform::ComArgument;
using platform::ComCurrency;
using platform::ComValue;
using test::LogTexts;
using Values = std::vector<ComValue>;

// One method call that reached the control: its name and argument values.
struct ControlCall {
  std::string name;
  Values args;
  // The defaulted equality compares the name, then the arguments one by one through the variant's
  // own ==, so a currency never equals an int32 with the same number.
  bool operator==(const ControlCall&) const = default;
};

// Renders one value for failure messages: strings are quoted, and currencies are marked "cy"
// before their raw integer, so a currency and an int can be told apart in a diff.
std::string Show(const ComValue& v) {
  struct V {
    std::string operator()(std::monostate) const { return "empty"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int32_t i) const { return std::to_string(i); }
    std::string operator()(ComCurrency c) const { return "cy" + std::to_string(c.value); }
    std::string operator()(double d) const { return std::to_string(d); }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
  };
  // std::visit calls the overload for the active alternative; the visitor must accept every
  // alternative of ComValue, or this does not compile.
  return std::visit(V{}, v);
}

// Lets gtest print a ControlCall when EXPECT_EQ fails, e.g. {"PrintNormal", {2, "Hi"}} prints as
// PrintNormal(2,"Hi").
std::ostream& operator<<(std::ostream& os, const ControlCall& c) {
  os << c.name << "(";
  for (std::size_t i = 0; i < c.args.size(); ++i)
    os << (i ? "," : "") << Show(c.args[i]);
  return os << ")";
}

// What the scripted control answers and what reached it.  The transport owns the control
// object; the test keeps this state.
struct ControlScript {
  // A method missing here answers 0, which the transport treats as success, so tests only script
  // the failures they want.
  std::map<std::string, std::int32_t> results;  // result code per method; 0 when absent
  // ErrorString is the text that every expected error message ends with. DeviceEnabled starts
  // false. AdditionalTrailer starts empty, so appended trailer lines build from nothing. Reading a
  // name that is not in this map raises a ComponentError.
  std::map<std::string, ComValue> properties{{"ResultCodeExtended", std::int32_t{0}},
                                             {"ErrorString", std::string("printer says no")},
                                             {"DeviceEnabled", false},
                                             {"AdditionalTrailer", std::string()}};
  // Compared by exact equality with the method name, the property name for a read, or the property
  // name plus ":=" for a write.
  std::string raiseIn;                    // a method or property that raises a component error
  // When true, writes to DeviceEnabled are recorded but not stored, so the transport reads back
  // the old value after writing.
  bool enableSticks = false;              // DeviceEnabled ignores writes
  // Position i is written into argument i only when that argument is by reference and the value is
  // not empty, so ComValue() is a placeholder that leaves a slot alone.
  std::map<std::string, Values> outputs;  // by-reference values a method writes back
  // Method calls and property writes in order; writes appear as "Name:=" with the single written
  // value.
  std::vector<ControlCall> calls;
  // Every property name read, in order, including reads that then raise or name an unknown
  // property.
  std::vector<std::string> propertyReads;
};

// An in-process control working on a ControlScript owned by someone else; the script must outlive
// every object the factory hands out.
class ScriptedFiscalPrinter : public platform::ComObject {
 public:
  explicit ScriptedFiscalPrinter(ControlScript& aScript) : fScript(aScript) {}

  ComValue Invoke(const std::string& aName, std::vector<ComArgument>& aArgs) override {
    // The call is recorded before any raise or write-back. Recording first means a raising call
    // still shows in the record (the "open raises" case expects {"Open"}), and the record shows
    // input values, not outputs (DirectIO records 12, not -5).
    ControlCall call{aName, {}};
    for (const auto& a : aArgs)
      call.args.push_back(a.Value);
    fScript.calls.push_back(call);
    // The call is recorded before the check, so a raising call still shows in the record.
    if (fScript.raiseIn == aName) throw platform::ComponentError(-1, "control fell over");
    const auto out = fScript.outputs.find(aName);
    if (out != fScript.outputs.end()) {
      // Bounded by both sizes, so an output list shorter or longer than the argument list is
      // accepted.
      for (std::size_t i = 0; i < aArgs.size() && i < out->second.size(); ++i) {
        if (aArgs[i].ByRef && !std::holds_alternative<std::monostate>(out->second[i]))
          aArgs[i].Value = out->second[i];
      }
    }
    const auto r = fScript.results.find(aName);
    // The result code goes back as an int32 value; it is 0 when the method was not scripted.
    return r != fScript.results.end() ? r->second : 0;
  }
  ComValue GetProperty(const std::string& aName) override {
    // The read is recorded before the raise and lookup checks, so tests can count reads even when
    // they fail.
    fScript.propertyReads.push_back(aName);
    if (fScript.raiseIn == aName) throw platform::ComponentError(-1, "property fell over");
    const auto it = fScript.properties.find(aName);
    // An unknown name raises with kUnknownName; the Components test relies on this for
    // NoSuchProperty.
    if (it == fScript.properties.end()) platform::RaiseComponentError(platform::kUnknownName);
    return it->second;
  }
  void SetProperty(const std::string& aName, const ComValue& aValue) override {
    // Recorded under the name plus ":=", which is how MethodNames shows writes such as
    // "DeviceEnabled:=".
    fScript.calls.push_back({aName + ":=", {aValue}});
    if (fScript.raiseIn == aName + ":=") throw platform::ComponentError(-1, "property fell over");
    // Only DeviceEnabled can be made to ignore writes; the write is still in the record.
    if (aName == "DeviceEnabled" && fScript.enableSticks) return;
    // Any other name is created or replaced, so properties such as PreLine appear once written.
    fScript.properties[aName] = aValue;
  }

 private:
  ControlScript& fScript;
};

#ifdef ZPPA_OPOS_COM_SERVER
// The Windows build's control: the test COM server registered in the Wine prefix
// (regsvr32), which the transport creates through CoCreateInstance and drives through
// IDispatch.  The script reaches it through a second instance of the same class: its
// script members share the server's state with every instance in this process.
class ServerLink {
 public:
  // Made through the same class id the transport uses, so script commands reach the server's
  // shared state.
  ServerLink() : fServer(platform::CreateComObject(kIOHandler_OPOS::kFiscalPrinterClassId)) {}

  // Replaces the server's script with aScript and empties its record.
  void Push(const ControlScript& aScript) {
    // Resetting first drops results, properties, outputs and records left from the previous use,
    // so the fields pushed below are the whole script.
    Do("ScriptReset");
    for (const auto& [name, code] : aScript.results)
      Do("ScriptResult", {name, code});
    for (const auto& [name, value] : aScript.properties)
      Do("ScriptProperty", {name, value});
    // Sent even when empty, so that a raise point from an earlier push is cleared.
    Do("ScriptRaiseIn", {aScript.raiseIn});
    Do("ScriptEnableSticks", {aScript.enableSticks});
    // Only non-empty slots are sent, each with its index, matching the in-process rule that an
    // empty value leaves its argument alone.
    for (const auto& [name, values] : aScript.outputs)
      for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::holds_alternative<std::monostate>(values[i]))
          Do("ScriptOutput", {name, static_cast<std::int32_t>(i), values[i]});
  }
  // Adds what reached the server since Push to aScript's record, and takes its properties.
  void Pull(ControlScript& aScript) {
    // Calls are appended, not replaced, as in the in-process build; because Push empties the
    // server's record, each Push and Pull pair adds only that use's calls.
    const std::int32_t calls = platform::ComInt(Do("CallCount"));
    for (std::int32_t i = 0; i < calls; ++i) {
      ControlCall call{platform::ComText(Do("CallName", {i})), {}};
      const std::int32_t args = platform::ComInt(Do("CallArgCount", {i}));
      for (std::int32_t j = 0; j < args; ++j)
        call.args.push_back(Do("CallArg", {i, j}));
      aScript.calls.push_back(call);
    }
    const std::int32_t reads = platform::ComInt(Do("PropertyReadCount"));
    for (std::int32_t i = 0; i < reads; ++i)
      aScript.propertyReads.push_back(platform::ComText(Do("PropertyRead", {i})));
    // Properties are replaced as a whole by the server's, so values the transport wrote (trailer,
    // pre-line, receipt type) become visible to the test.
    aScript.properties.clear();
    const std::int32_t properties = platform::ComInt(Do("PropertyCount"));
    for (std::int32_t i = 0; i < properties; ++i) {
      const std::string name = platform::ComText(Do("PropertyName", {i}));
      aScript.properties[name] = Do("PropertyValue", {name});
    }
  }

 private:
  // Wraps each value in a ComArgument and invokes the named script member on the server object.
  ComValue Do(const char* aMember, const Values& aArgs = {}) {
    std::vector<ComArgument> args;
    for (const auto& a : aArgs)
      args.push_back({a});
    return fServer->Invoke(aMember, args);
  }

  std::unique_ptr<platform::ComObject> fServer;
};
#endif

class OposTransport : public ::testing::Test {
 protected:
#ifdef ZPPA_OPOS_COM_SERVER
  void SetUp() override {
    // A new link for each test, released in TearDown before the fixture goes away.
    fServer = std::make_unique<ServerLink>();
  }
  void TearDown() override {
    fServer.reset();
  }
  // Failures are reported, not thrown: a use ends in a destructor.
  void Push() {
    try {
      fServer->Push(fScript);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "scripting the control: " << e.what();
    }
  }
  void Pull() {
    try {
      fServer->Pull(fScript);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "reading the control's record: " << e.what();
    }
  }
  std::unique_ptr<ServerLink> fServer;
#else
  void SetUp() override {
    // Every creation of the class id gets a new scripted control bound to this fixture's fScript,
    // so reassigning fScript keeps the binding.
    platform::RegisterComClass(kIOHandler_OPOS::kFiscalPrinterClassId,
                               [this] { return std::make_unique<ScriptedFiscalPrinter>(fScript); });
  }
  void TearDown() override {
    // Unregistering stops later tests that reuse the class id from reaching a destroyed fixture.
    platform::UnregisterComClass(kIOHandler_OPOS::kFiscalPrinterClassId);
  }
  // The control is an object of this process that works on fScript itself.
  void Push() {}
  void Pull() {}
#endif

  // One use of the transport: the script goes to the control before it, and what reached
  // the control comes back into fScript after it (at the end of the full expression).
  class Use {
   public:
    Use(OposTransport& aFixture, kIOHandler_OPOS* aHandler)
        : fFixture(aFixture), fHandler(aHandler) {
      // Push runs before the call and Pull in the destructor. A temporary Use made by
      // Handler::operator-> lives to the end of the full expression, so h->Connect() pushes, calls
      // and pulls.
      fFixture.Push();
    }
    ~Use() { fFixture.Pull(); }
    // Not copyable, so each push is matched by exactly one pull; returning Use by value from
    // operator-> relies on guaranteed copy elision.
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    // Ends the operator-> chain: Handler's -> yields a Use, and the Use's -> yields the transport
    // pointer.
    kIOHandler_OPOS* operator->() const { return fHandler; }

   private:
    OposTransport& fFixture;
    kIOHandler_OPOS* fHandler;
  };

  // The transport under test, used through -> (or Run for a function taking it); deleting
  // it is a use too, since a connected transport disconnects.
  class Handler {
   public:
    Handler(OposTransport& aFixture, kIOHandler_OPOS* aHandler)
        : fFixture(&aFixture), fHandler(aHandler) {}
    // The source's pointer is nulled, so a moved-from Handler's destructor does nothing and the
    // transport is deleted once.
    Handler(Handler&& aOther) noexcept
        : fFixture(aOther.fFixture), fHandler(std::exchange(aOther.fHandler, nullptr)) {}
    Handler& operator=(Handler&&) = delete;
    ~Handler() {
      // A moved-from Handler holds nothing to delete.
      if (fHandler == nullptr) return;
      // Forget the transport, so that Lines() stops syncing with it.
      if (fFixture->fLive == fHandler) fFixture->fLive = nullptr;
      // The Use wraps the delete, so the disconnect calls made by the destructor reach the script
      // and come back into fScript.
      const Use use(*fFixture, fHandler);
      delete fHandler;
    }
    Use operator->() const { return Use(*fFixture, fHandler); }
    template <typename F>
    auto Run(const F& aFunction) const {
      // One push and pull around a whole function, for table cases that take the transport by
      // reference and return a result.
      const Use use(*fFixture, fHandler);
      return aFunction(*fHandler);
    }
    // Raw access with no push or pull, for calls that do not reach the control.
    kIOHandler_OPOS* get() const { return fHandler; }

   private:
    OposTransport* fFixture;
    kIOHandler_OPOS* fHandler;
  };

  Handler Make() {
    // The device name and connect timeout come back as Open(FiscalOne) and ClaimDevice(2500) in
    // the Connect tests.
    kConnection c;
    c.DeviceName = "FiscalOne";
    c.SetConnectTimeOut(2500);
    // The constructor creates the control, so the script must already be in place and the
    // creation-time record is pulled afterwards.
    Push();
    Handler h(*this, new kIOHandler_OPOS(&c, fDir.Path(), "OPOS_test"));
    Pull();
    // Kept so Lines can still read the file after the transport is deleted.
    fLogFile = h.get()->GetLogFileName();
    // While fLive is set, Lines syncs through this transport's log before reading.
    fLive = h.get();
    return h;
  }
  // The log texts after the time stamp (" - text" or " - ERROR - text").  Lines reach the
  // file from the log's own thread: while the transport lives, a marker line written
  // last and waited for says that everything before it is on disk.
  std::vector<std::string> Lines() {
    if (fLive != nullptr) {
      // The counter makes each marker unique, so the wait cannot be satisfied by a marker from an
      // earlier call.
      const std::string marker = "#sync " + std::to_string(++fSyncs);
      fLive->Debug(tZP_MessageType::let_info, marker);
      test::WaitForText(fLogFile, marker);
    }
    std::vector<std::string> out;
    for (const auto& l : LogTexts(fLogFile))
      if (l.rfind(" - #sync ", 0) != 0) out.push_back(l);
    return out;
  }
  // The lines from the last one equal to aFirst on (the rounds of a table share a file).
  std::vector<std::string> LinesAfter(const std::string& aFirst) {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l == aFirst) out.clear();
      // Nothing is gathered before the first match, so the result is empty when aFirst never
      // occurs.
      if (!out.empty() || l == aFirst) out.push_back(l);
    }
    return out;
  }
  // Only the names, so a test can check the order of calls and writes without their arguments.
  std::vector<std::string> MethodNames() {
    std::vector<std::string> out;
    for (const auto& c : fScript.calls)
      out.push_back(c.name);
    return out;
  }

  // gtest builds a new fixture for each test, so every test starts from the default script.
  ControlScript fScript;
  // The directory each transport writes its log into; deleted transports and new ones in the same
  // test share it.
  test::TempDir fDir;
  std::string fLogFile;
  kIOHandler_OPOS* fLive = nullptr;
  int fSyncs = 0;
};

Currency Cy(const char* aText) {
  return Currency::Parse(aText);
}
ComValue CyV(const char* aText) {
  // Goes through Currency's raw value, so expected arguments compare exactly with what the
  // transport sends.
  return ComCurrency{Currency::Parse(aText).Raw()};
}
ComValue S(const char* aText) {
  return std::string(aText);
}
ComValue I(std::int32_t aValue) {
  return aValue;
}

TEST(Components, AnUnregisteredClassFailsAsOnAMachineWithoutIt) {
  try {
    platform::CreateComObject("{00000000-1111-2222-3333-444444444444}");
    FAIL() << "created";
  } catch (const platform::ComponentError& e) {
    // An unknown but well-formed id fails with this code and the text below.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80040154u);
    EXPECT_STREQ(e.what(), "Class not registered");
  }
  // Malformed ids (empty, without braces, a short group, a wrong separator, a non-hex digit) all
  // fail with the other code, not the unregistered one.
  for (const char* bad :
       {"", "CCB90072-B81E-11D2-AB74-0040054C3719", "{CCB90072-B81E-11D2-AB74-0040054C37}",
        "{CCB90072-B81E-11D2-AB74_0040054C3719}", "{CCB9007G-B81E-11D2-AB74-0040054C3719}"}) {
    try {
      platform::CreateComObject(bad);
      ADD_FAILURE() << bad;
    } catch (const platform::ComponentError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x800401F3u) << bad;
    }
  }
}

TEST(Components, ARegisteredFactoryServesItsClassInAnyLetterCaseUntilUnregistered) {
  ControlScript script;
  const char* id = "{aaaaaaaa-b81e-11d2-ab74-0040054c3719}";
  // The factory is registered in lower case and created in upper case, so ids must be matched
  // without regard to case.
  platform::RegisterComClass(id, [&] { return std::make_unique<ScriptedFiscalPrinter>(script); });
  auto object = platform::CreateComObject("{AAAAAAAA-B81E-11D2-AB74-0040054C3719}");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(platform::ComText(object->GetProperty("ErrorString")), "printer says no");
  EXPECT_THROW(object->GetProperty("NoSuchProperty"), platform::ComponentError);
  // ComInt on a string raises instead of converting the text.
  EXPECT_THROW(platform::ComInt(object->GetProperty("ErrorString")), platform::ComponentError);
  platform::UnregisterComClass(id);
  EXPECT_THROW(platform::CreateComObject(id), platform::ComponentError);
}

TEST(OposTransportCreate, WithoutTheControlConstructionFailsWithTheComponentError) {
  test::TempDir dir;
  kConnection c;
  std::string message;
  try {
    // This plain TEST has no fixture, so no factory is registered for the transport's class id.
    kIOHandler_OPOS h(&c, dir.Path(), "OPOS_missing");
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Class not registered");
  // The log was opened and closed again by the base.
  const auto files = std::distance(std::filesystem::directory_iterator(dir.Path()),
                                   std::filesystem::directory_iterator());
  // Exactly one log file is made, and the constructor's failure still leaves its closing STOP
  // line.
  ASSERT_EQ(files, 1);
  const auto lines = LogTexts(std::filesystem::directory_iterator(dir.Path())->path().string());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("STOP"), std::string::npos);
}

TEST_F(OposTransport, ErrorTextsNameTheCodesOfBothTables) {
  struct Case {
    std::int32_t code, extended;
    std::string text;
    bool readsExtended;
  };
  // Each case gives the main code, the extended code, the expected text and whether
  // ResultCodeExtended must be read; only code 114 reads it, so the extended code scripted beside
  // 101 is never shown.
  const std::vector<Case> cases = {
      {111, 0, "[111] OPOS_E_FAILURE - printer says no", false},
      {114, 203, "[114] OPOS_E_EXTENDED [203] OPOS_EFPTR_REC_EMPTY - printer says no", true},
      {114, 250, "[114] OPOS_E_EXTENDED [250] UNKNOWN - printer says no", true},
      {114, 0, "[114] OPOS_E_EXTENDED - printer says no", true},
      {150, 0, "[150] UNKNOWN - printer says no", false},
      {-1, 0, "[-1] UNKNOWN - printer says no", false},
      {101, 201, "[101] OPOS_E_CLOSED - printer says no", false},  // extended read only for 114
      {115, 0, "[115] OPOS_E_DEPRECATED - printer says no", false},
      {114, 224, "[114] OPOS_E_EXTENDED [224] OPOS_EFPTR_DAY_END_REQUIRED - printer says no", true},
  };
  auto h = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // fScript is changed between uses; the next -> pushes it to the control before the call.
    fScript.results["PrintXReport"] = c.code;
    fScript.properties["ResultCodeExtended"] = c.extended;
    // Cleared so the check below sees only the reads of this one call.
    fScript.propertyReads.clear();
    EXPECT_FALSE(h->PrintXReport());
    EXPECT_TRUE(h->ErrorFound());
    EXPECT_EQ(h->ErrorCode(), c.code);
    EXPECT_EQ(h->ErrorMessage(), c.text);
    const bool read = std::find(fScript.propertyReads.begin(), fScript.propertyReads.end(),
                                "ResultCodeExtended") != fScript.propertyReads.end();
    EXPECT_EQ(read, c.readsExtended);
    // The error text is also logged as the last line, with the ERROR marker.
    EXPECT_EQ(Lines().back(), " - ERROR - " + c.text);
  }
  // A result code of 0 clears what the previous call left.
  fScript.results["PrintXReport"] = 0;
  EXPECT_TRUE(h->PrintXReport());
  EXPECT_FALSE(h->ErrorFound());
  EXPECT_EQ(h->ErrorCode(), 0);
  EXPECT_EQ(h->ErrorMessage(), "");
  EXPECT_EQ(h->GetErrorText(0, 0), "");
}

TEST_F(OposTransport, EveryNameOfBothCodeTables) {
  const std::vector<std::string> a = {"OPOS_E_CLOSED",     "OPOS_E_CLAIMED",  "OPOS_E_NOTCLAIMED",
                                      "OPOS_E_NOSERVICE",  "OPOS_E_DISABLED", "OPOS_E_ILLEGAL",
                                      "OPOS_E_NOHARDWARE", "OPOS_E_OFFLINE",  "OPOS_E_NOEXIST",
                                      "OPOS_E_EXISTS",     "OPOS_E_FAILURE",  "OPOS_E_TIMEOUT",
                                      "OPOS_E_BUSY",       "OPOS_E_EXTENDED", "OPOS_E_DEPRECATED"};
  const std::vector<std::string> b = {"OPOS_EFPTR_COVER_OPEN",
                                      "OPOS_EFPTR_JRN_EMPTY",
                                      "OPOS_EFPTR_REC_EMPTY",
                                      "OPOS_EFPTR_SLP_EMPTY",
                                      "OPOS_EFPTR_SLP_FORM",
                                      "OPOS_EFPTR_MISSING_DEVICES",
                                      "OPOS_EFPTR_WRONG_STATE",
                                      "OPOS_EFPTR_TECHNICAL_ASSISTANCE",
                                      "OPOS_EFPTR_CLOCK_ERROR",
                                      "OPOS_EFPTR_FISCAL_MEMORY_FULL",
                                      "OPOS_EFPTR_FISCAL_MEMORY_DISCONNECTED",
                                      "OPOS_EFPTR_FISCAL_TOTALS_ERROR",
                                      "OPOS_EFPTR_BAD_ITEM_QUANTITY",
                                      "OPOS_EFPTR_BAD_ITEM_AMOUNT",
                                      "OPOS_EFPTR_BAD_ITEM_DESCRIPTION",
                                      "OPOS_EFPTR_RECEIPT_TOTAL_OVERFLOW",
                                      "OPOS_EFPTR_BAD_VAT",
                                      "OPOS_EFPTR_BAD_PRICE",
                                      "OPOS_EFPTR_BAD_DATE",
                                      "OPOS_EFPTR_NEGATIVE_TOTAL",
                                      "OPOS_EFPTR_WORD_NOT_ALLOWED",
                                      "OPOS_EFPTR_BAD_LENGTH",
                                      "OPOS_EFPTR_MISSING_SET_CURRENCY",
                                      "OPOS_EFPTR_DAY_END_REQUIRED"};
  auto h = Make();
  fScript.properties["ErrorString"] = std::string("e");
  // Codes 101 to 115 name the first table in order; e.g. i = 13 gives [114] OPOS_E_EXTENDED.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(a.size()); ++i)
    EXPECT_EQ(h->GetErrorText(101 + i, 0), "[" + std::to_string(101 + i) + "] " + a[i] + " - e");
  // Extended codes 201 to 224 name the second table in order; e.g. i = 23 gives [224]
  // OPOS_EFPTR_DAY_END_REQUIRED.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(b.size()); ++i)
    EXPECT_EQ(h->GetErrorText(114, 201 + i),
              "[114] OPOS_E_EXTENDED [" + std::to_string(201 + i) + "] " + b[i] + " - e");
  // The codes just outside both tables are UNKNOWN, and GetErrorText names the extended part here
  // even beside a main code other than 114.
  EXPECT_EQ(h->GetErrorText(100, 200), "[100] UNKNOWN [200] UNKNOWN - e");
  EXPECT_EQ(h->GetErrorText(116, 225), "[116] UNKNOWN [225] UNKNOWN - e");
}

TEST_F(OposTransport, TheFiscalFamilyLogsCallsAndChecksEachMethod) {
  struct Case {
    std::function<bool(kIOHandler_OPOS&)> run;
    std::string log;
    ControlCall call;
  };
  DateTimeParts when;
  when.year = 2024;
  when.month = 3;
  when.day = 9;
  when.hour = 14;
  when.minute = 5;
  when.second = 41;
  // The encoded value feeds SetDate, which sends day, month, year, hour and minute as twelve
  // digits and drops the seconds.
  const TDateTime date = *TryEncodeDateTime(when);
  // Each case runs one method and gives the logged text and the one control call expected. Texts
  // are quoted in the log with single quotes doubled, while the control gets them unchanged. Some
  // names differ between the two: PrintRecSubtotal is logged as PrintRecSubTotal, and
  // PrintRecTaxid calls PrintRecTaxID.
  const std::vector<Case> cases = {
      {[](auto& h) { return h.BeginFiscalReceipt(); },
       "[BeginFiscalReceipt]->BeginFiscalReceipt(true)",
       {"BeginFiscalReceipt", {true}}},
      {[](auto& h) { return h.EndFiscalReceipt(); },
       "[EndFiscalReceipt]->EndFiscalReceipt(false)",
       {"EndFiscalReceipt", {false}}},
      {[](auto& h) { return h.BeginNonFiscal(); },
       "[BeginNonFiscal]->BeginNonFiscal",
       {"BeginNonFiscal", {}}},
      {[](auto& h) { return h.EndNonFiscal(); },
       "[EndNonFiscal]->EndNonFiscal",
       {"EndNonFiscal", {}}},
      {[](auto& h) { return h.BeginTraining(); },
       "[BeginTraining]->BeginTraining",
       {"BeginTraining", {}}},
      {[](auto& h) { return h.EndTraining(); }, "[EndTraining]->EndTraining", {"EndTraining", {}}},
      {[](auto& h) { return h.ResetPrinter(); },
       "[ResetPrinter]->ResetPrinter",
       {"ResetPrinter", {}}},
      {[](auto& h) { return h.PrintXReport(); },
       "[PrintXReport]->PrintXReport",
       {"PrintXReport", {}}},
      {[](auto& h) { return h.PrintZReport(); },
       "[PrintZReport]->PrintZReport",
       {"PrintZReport", {}}},
      {[](auto& h) { return h.PrintNormal("Hello 'you'"); },
       "[PrintNormal]->PrintNormal(2,'Hello ''you''')",
       {"PrintNormal", {I(2), S("Hello 'you'")}}},
      {[](auto& h) {
         // The control gets description, price, quantity in thousandths, vat, unit price and unit
         // name; the first argument is not sent. The log shows the quantity as a whole number: 1.5
         // is sent as 1500 and logged as 2.
         return h.PrintRecItem("C1", "Bread", Cy("1.5"), "kg", 3, Cy("2.40"), Cy("3.6"));
       },
       "[PrintRecItem]->PrintRecItem('Bread',3.6,2,3,2.4,'kg')",
       {"PrintRecItem", {S("Bread"), CyV("3.6"), I(1500), I(3), CyV("2.4"), S("kg")}}},
      {[](auto& h) { return h.PrintRecItem("C1", "Bob's", Cy("2.5"), "", 1, Cy("1"), Cy("2.5")); },
       "[PrintRecItem]->PrintRecItem('Bob''s',2.5,2,1,1,'')",
       {"PrintRecItem", {S("Bob's"), CyV("2.5"), I(2500), I(1), CyV("1"), S("")}}},
      {[](auto& h) {
         // A quantity of 0.0015 becomes 2 thousandths for the control and is logged as 0.
         return h.PrintRecItem("", "Nails", Cy("0.0015"), "pc", 0, Cy("0.01"), Cy("-0.0001"));
       },
       "[PrintRecItem]->PrintRecItem('Nails',-0.0001,0,0,0.01,'pc')",
       {"PrintRecItem", {S("Nails"), CyV("-0.0001"), I(2), I(0), CyV("0.01"), S("pc")}}},
      {[](auto& h) { return h.PrintRecItem("", "Back", Cy("-3.5"), "pc", 2, Cy("1"), Cy("-3.5")); },
       "[PrintRecItem]->PrintRecItem('Back',-3.5,-4,2,1,'pc')",
       {"PrintRecItem", {S("Back"), CyV("-3.5"), I(-3500), I(2), CyV("1"), S("pc")}}},
      {[](auto& h) {
         return h.PrintRecItemVoid("C", "Milk", Cy("2"), "l", 2, Cy("0.99"), Cy("1.98"));
       },
       "[PrintRecItemVoid]->PrintRecItemVoid('Milk',1.98,2,0.99,'l')",
       {"PrintRecItemVoid", {S("Milk"), CyV("1.98"), I(2000), I(2), CyV("0.99"), S("l")}}},
      {[](auto& h) {
         // A refund sends only the description, the amount and the vat.
         return h.PrintRecRefund("C", "Milk", Cy("2"), "l", 2, Cy("0.99"), Cy("1.98"));
       },
       "[PrintRecRefund]->PrintRecRefund('Milk',1.98,2)",
       {"PrintRecRefund", {S("Milk"), CyV("1.98"), I(2)}}},
      {[](auto& h) { return h.PrintRecItemAdjustment(1, "Off", Cy("0.5"), 4); },
       "[PrintRecItemAdjustment]->PrintRecItemAdjustment(1,'Off',0.5,4)",
       {"PrintRecItemAdjustment", {I(1), S("Off"), CyV("0.5"), I(4)}}},
      {[](auto& h) { return h.PrintRecSubtotal(Cy("10")); },
       "[PrintRecSubtotal]->PrintRecSubTotal(10)",
       {"PrintRecSubtotal", {CyV("10")}}},
      {[](auto& h) { return h.PrintRecSubtotalAdjustment(2, "Club", Cy("1.25")); },
       "[PrintRecSubtotalAdjustment]->PrintRecSubtotalAdjustment(2,'Club',1.25)",
       {"PrintRecSubtotalAdjustment", {I(2), S("Club"), CyV("1.25")}}},
      {[](auto& h) { return h.PrintRecTotal(Cy("12.5"), Cy("20"), "Cash"); },
       "[PrintRecTotal]->PrintRecTotal(12.5,20,'Cash')",
       {"PrintRecTotal", {CyV("12.5"), CyV("20"), S("Cash")}}},
      {[](auto& h) { return h.PrintRecNotPaid(Cy("0.0001"), "Voucher"); },
       "[PrintRecNotPaid]->PrintRecNotPaid('Voucher',0.0001)",
       {"PrintRecNotPaid", {S("Voucher"), CyV("0.0001")}}},
      {[](auto& h) { return h.PrintRecMessage("Thanks"); },
       "[PrintRecMessage]->PrintRecMessage('Thanks')",
       {"PrintRecMessage", {S("Thanks")}}},
      {[](auto& h) { return h.PrintRecTaxid("IT123"); },
       "[PrintRecTaxid]->PrintRecTaxid('IT123')",
       {"PrintRecTaxID", {S("IT123")}}},
      {[date](auto& h) { return h.SetDate(date); },
       "[SetDate]->SetDate('090320241405')",
       {"SetDate", {S("090320241405")}}},
  };
  auto h = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    fScript.calls.clear();
    // Reset to 0 because the same name can recur: PrintRecItem appears in four cases, and the
    // previous round left it failing with 106.
    fScript.results[c.call.name] = 0;
    EXPECT_TRUE(h.Run(c.run));
    // Exactly one call reaches the control, and it is a method call, not a property write.
    ASSERT_EQ(fScript.calls.size(), 1u);
    EXPECT_EQ(fScript.calls[0], c.call);
    EXPECT_EQ(Lines().back(), " - " + c.log);
    EXPECT_FALSE(h->ErrorFound());
    // The same call failing: false, the error state and its line.
    fScript.results[c.call.name] = 106;
    // A failing 106 reads no extended code; the message comes from the first table and
    // ErrorString.
    EXPECT_FALSE(h.Run(c.run));
    EXPECT_EQ(h->ErrorCode(), 106);
    EXPECT_EQ(h->ErrorMessage(), "[106] OPOS_E_ILLEGAL - printer says no");
    EXPECT_EQ(Lines().back(), " - ERROR - [106] OPOS_E_ILLEGAL - printer says no");
  }
}

TEST_F(OposTransport, AQuantityBeyondTheControlsRangeIsRefusedNotTruncated) {
  auto h = Make();
  std::string message;
  try {
    // 2147484 thousand thousandths is above the int32 maximum of 2147483647, so the quantity is
    // refused before any call.
    h->PrintRecItem("", "Sand", Cy("2147484"), "t", 1, Cy("1"), Cy("1"));
  } catch (const EZPError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "Quantity 2147484 is out of range");
  // The refusal happens before anything reaches the control.
  EXPECT_TRUE(fScript.calls.empty());
  // 2147483.647 is exactly 2147483647 thousandths, the largest quantity the control can receive.
  EXPECT_TRUE(h->PrintRecItem("", "Sand", Cy("2147483.647"), "t", 1, Cy("1"), Cy("1")));
  EXPECT_EQ(fScript.calls.back().args[2], I(2147483647));
}

TEST_F(OposTransport, GetDateReadsTheControlsDigits) {
  auto h = Make();
  // Twelve digits for day, month, year, hour and minute; the seconds come out as zero.
  fScript.outputs["GetDate"] = {S("311220232359")};
  TDateTime d = 0;
  EXPECT_TRUE(h->GetDate(d));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", d), "2023-12-31 23:59:00.000");
  // The control gets an empty string by reference and writes the digits into it.
  EXPECT_EQ(fScript.calls.back(), (ControlCall{"GetDate", {S("")}}));
  const auto lines = Lines();
  EXPECT_EQ(lines[lines.size() - 2], " - [GetDate]->GetDate");
  EXPECT_EQ(lines.back(), " - [GetDate]->aDate=311220232359");

  // A failing call gives the current time and false.
  fScript.results["GetDate"] = 111;
  d = 0;
  const TDateTime before = Now();
  EXPECT_FALSE(h->GetDate(d));
  // The tolerance is one second, expressed as a fraction of a TDateTime day (1/86400).
  EXPECT_GE(d, before - 1.0 / 86400);
  EXPECT_LE(d, Now() + 1.0 / 86400);
  EXPECT_EQ(h->ErrorCode(), 111);

  // Texts that are no such date raise the conversion error.
  fScript.results["GetDate"] = 0;
  // Too few digits leave an empty field, a non-digit spoils a field, and an impossible day or a
  // minute of 60 fails in encoding. Each case raises the conversion error instead of returning
  // false.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"31122023", "'' is not a valid integer value"},
      {"3x1220232359", "'3x' is not a valid integer value"},
      {"310220232359", "Invalid argument to date encode"},
      {"311220232460", "Invalid argument to time encode"},
  };
  for (const auto& [text, message] : bad) {
    fScript.outputs["GetDate"] = {ComValue(text)};
    std::string got;
    try {
      h->GetDate(d);
    } catch (const EZPError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, message) << text;
  }
}

TEST_F(OposTransport, GetDataPassesTheItemAndACopyOfTheArguments) {
  auto h = Make();
  // The empty first slot leaves the item argument as sent; the third slot is what reaches aOutput.
  fScript.outputs["GetData"] = {ComValue(), I(99), S("0042")};
  std::string out = "old";
  EXPECT_TRUE(h->GetData(7, 3, out));
  EXPECT_EQ(out, "0042");
  EXPECT_EQ(fScript.calls.back(), (ControlCall{"GetData", {I(7), I(3), S("")}}));
  auto lines = Lines();
  EXPECT_EQ(lines[lines.size() - 2], " - [GetData]->GetData(7,3,aOutput)");
  EXPECT_EQ(lines.back(), " - [GetData]->aOutput=0042");

  fScript.results["GetData"] = 114;
  fScript.properties["ResultCodeExtended"] = 207;
  EXPECT_FALSE(h->GetData(7, 3, out));
  // On failure the output is emptied, not left with the previous value.
  EXPECT_EQ(out, "");
  EXPECT_EQ(Lines().back(),
            " - ERROR - [114] OPOS_E_EXTENDED [207] OPOS_EFPTR_WRONG_STATE - printer says no");
}

TEST_F(OposTransport, DirectIOWritesBackWhatTheControlLeftWhetherItFailedOrNot) {
  // Each round makes a new transport whose log shares the directory with the last, hence
  // LinesAfter.
  for (const std::int32_t code : {0, 111}) {
    SCOPED_TRACE(code);
    auto h = Make();
    fScript.results["DirectIO"] = code;
    // The empty first slot leaves the command alone; the data and text slots come back into the
    // caller's variables.
    fScript.outputs["DirectIO"] = {ComValue(), I(-5), S("it's back")};
    std::int32_t data = 12;
    std::string text = "a'b";
    EXPECT_EQ(h->DirectIO(40, data, text), code == 0);
    EXPECT_EQ(data, -5);
    EXPECT_EQ(text, "it's back");
    EXPECT_EQ(fScript.calls.back(), (ControlCall{"DirectIO", {I(40), I(12), S("a'b")}}));
    const auto lines = LinesAfter(" - [DirectIO]->DirectIO(40,12,'a''b')");
    // On failure the error line sits between the call line and the output line, which is still
    // logged last.
    ASSERT_EQ(lines.size(), code == 0 ? 2u : 3u);
    EXPECT_EQ(lines.back(), " - [DirectIO]->Output(Data:=-5, Obj:='it''s back')");
  }
}

TEST_F(OposTransport, PropertyReadersLogAndLeaveTheErrorStateAlone) {
  struct Case {
    std::function<std::string(kIOHandler_OPOS&)> run;  // the value read, as text
    std::string property;
    ComValue value;
    std::string first, second;
  };
  // Turns a member pointer into a case runner that reads a bool and returns "1" or "0".
  const auto boolRead = [](bool (kIOHandler_OPOS::*aRead)(bool&)) {
    return [aRead](kIOHandler_OPOS& h) {
      bool v = false;
      EXPECT_TRUE((h.*aRead)(v));
      return std::string(v ? "1" : "0");
    };
  };
  const auto intRead = [](bool (kIOHandler_OPOS::*aRead)(std::int32_t&)) {
    return [aRead](kIOHandler_OPOS& h) {
      std::int32_t v = 0;
      EXPECT_TRUE((h.*aRead)(v));
      return std::to_string(v);
    };
  };
  const std::vector<Case> cases = {
      {boolRead(&kIOHandler_OPOS::GetCoverOpen), "CoverOpen", true,
       "[GetCoverOpen]->CoverOpen(aResult)", "[GetCoverOpen]->CoverOpen=True"},
      {boolRead(&kIOHandler_OPOS::GetDayOpened), "DayOpened", false,
       "[GetDayOpened]->DayOpened(aResult)", "[GetDayOpened]->aResult=False"},
      {boolRead(&kIOHandler_OPOS::GetRecEmpty), "RecEmpty", true,
       "[GetRecEmpty]->RecEmpty(aResult)", "[GetRecEmpty]->aResult=True"},
      {boolRead(&kIOHandler_OPOS::GetRecNearEnd), "RecNearEnd", true,
       "[GetRecNearEmpty]->RecNearEmpty(aResult)", "[GetRecNearEmpty]->aResult=True"},
      {boolRead(&kIOHandler_OPOS::GetTrainingModeActive), "TrainingModeActive", true,
       "[GetTrainingModeActive]->TrainingModeActive(aResult)",
       "[GetTrainingModeActive]->aResult=True"},
      {intRead(&kIOHandler_OPOS::PrinterState), "PrinterState", I(3),
       "[PrinterState]->PrinterState(aPrinterState)", "[PrinterState]->aPrinterState=3"},
      {intRead(&kIOHandler_OPOS::RemainingFiscalMemory), "RemainingFiscalMemory", I(1234),
       "[RemainingFiscalMemory]->RemainingFiscalMemory(aRemainingFiscalMemory)",
       "[RemainingFiscalMemory]->aRemainingFiscalMemory=1234"},
  };
  auto h = Make();
  // A failed call first, so each read below can be shown to keep error code 111.
  fScript.results["ResetPrinter"] = 111;
  EXPECT_FALSE(h->ResetPrinter());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    fScript.properties[c.property] = c.value;
    fScript.propertyReads.clear();
    const std::string got = h.Run(c.run);
    // Each reader reads its one property and nothing else: no ResultCodeExtended and no
    // ErrorString.
    EXPECT_EQ(fScript.propertyReads, std::vector<std::string>{c.property});
    EXPECT_EQ(got, std::holds_alternative<bool>(c.value)
                       ? std::string(std::get<bool>(c.value) ? "1" : "0")
                       : std::to_string(std::get<std::int32_t>(c.value)));
    const auto lines = Lines();
    EXPECT_EQ(lines[lines.size() - 2], " - " + c.first);
    EXPECT_EQ(lines.back(), " - " + c.second);
    EXPECT_EQ(h->ErrorCode(), 111);
  }
}

TEST_F(OposTransport, PropertyWritersSetTheControl) {
  auto h = Make();
  // true starts the trailer with the text as is; false appends the text followed by a line break.
  // "A", then "B", gives "AB\r\n".
  EXPECT_TRUE(h->SetAdditionalTrailerLine("A", true));
  EXPECT_TRUE(h->SetAdditionalTrailerLine("B", false));
  EXPECT_EQ(platform::ComText(fScript.properties["AdditionalTrailer"]), "AB\r\n");
  EXPECT_TRUE(h->SetAdditionalTrailerLine("C'", false));
  EXPECT_EQ(platform::ComText(fScript.properties["AdditionalTrailer"]), "AB\r\nC'\r\n");
  EXPECT_TRUE(h->SetPreLine("pre'line"));
  EXPECT_EQ(platform::ComText(fScript.properties["PreLine"]), "pre'line");
  EXPECT_TRUE(h->SetFiscalReceiptType(4));
  EXPECT_EQ(fScript.properties["FiscalReceiptType"], I(4));
  // Replacing a trailer is logged with =, appending with =+, and quotes inside the text are
  // doubled.
  EXPECT_EQ(LinesAfter(" - [SetAdditionalTrailerLine]->AdditionalTrailer='A'"),
            (std::vector<std::string>{" - [SetAdditionalTrailerLine]->AdditionalTrailer='A'",
                                      " - [SetAdditionalTrailerLine]->AdditionalTrailer=+'B'",
                                      " - [SetAdditionalTrailerLine]->AdditionalTrailer=+'C'''",
                                      " - [SetPreLine]->PreLine='pre''line'",
                                      " - [SetFiscalReceiptType]->FiscalReceiptType=4"}));
}

TEST_F(OposTransport, ConnectOpensClaimsAndEnablesStoppingAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(ControlScript&)> script;
    bool result;
    std::vector<std::string> calls;
    std::vector<std::string> lines;  // after the DeviceName line
  };
  // Each case scripts one failure point and gives the calls that must reach the control and the
  // log lines after DeviceName. A DeviceEnabled write that does not stick fails without an error
  // line.
  const std::vector<Case> cases = {
      {"all well",
       [](auto&) {},
       true,
       {"Open", "ClaimDevice", "DeviceEnabled:="},
       {" - [Connect]->Open(FiscalOne)", " - [Connect]->ClaimDevice(2500)",
        " - [Connect]->DeviceEnabled:=true"}},
      {"open fails",
       [](auto& s) { s.results["Open"] = 109; },
       false,
       {"Open"},
       {" - [Connect]->Open(FiscalOne)", " - ERROR - [109] OPOS_E_NOEXIST - printer says no"}},
      {"claim fails",
       [](auto& s) { s.results["ClaimDevice"] = 112; },
       false,
       {"Open", "ClaimDevice"},
       {" - [Connect]->Open(FiscalOne)", " - [Connect]->ClaimDevice(2500)",
        " - ERROR - [112] OPOS_E_TIMEOUT - printer says no"}},
      {"enable does not stick",
       [](auto& s) { s.enableSticks = true; },
       false,
       {"Open", "ClaimDevice", "DeviceEnabled:="},
       {" - [Connect]->Open(FiscalOne)", " - [Connect]->ClaimDevice(2500)",
        " - [Connect]->DeviceEnabled:=true"}},
      {"open raises",
       [](auto& s) { s.raiseIn = "Open"; },
       false,
       {"Open"},
       {" - [Connect]->Open(FiscalOne)", " - ERROR - [Connect]:control fell over"}},
      {"enable raises",
       [](auto& s) { s.raiseIn = "DeviceEnabled:="; },
       false,
       {"Open", "ClaimDevice", "DeviceEnabled:="},
       {" - [Connect]->Open(FiscalOne)", " - [Connect]->ClaimDevice(2500)",
        " - [Connect]->DeviceEnabled:=true", " - ERROR - [Connect]:property fell over"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh script for each case; the factory holds the fixture, not the old script, so the new
    // one is used.
    fScript = ControlScript{};
    // The transport is made after scripting, so the creation-time push carries the case's script.
    c.script(fScript);
    auto h = Make();
    EXPECT_EQ(h->Connect(), c.result);
    EXPECT_EQ(MethodNames(), c.calls);
    // The sequence ran to its end without an exception: connected, so that Disconnect
    // undoes what was done; an exception leaves the previous state (not connected).
    EXPECT_EQ(h->Connected(), fScript.raiseIn.empty());
    // Each case's transport logs DeviceName again in the shared file, so LinesAfter keeps only
    // this round's lines.
    EXPECT_EQ(LinesAfter(" - DeviceName=FiscalOne"), [&] {
      std::vector<std::string> l{" - DeviceName=FiscalOne"};
      l.insert(l.end(), c.lines.begin(), c.lines.end());
      return l;
    }());
    const auto lines = Lines();
    // These header positions hold for the first transport's lines at the top of the file.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[2], " - kIOHandler_OPOS");
    EXPECT_EQ(lines[4], " - ConnectTimeout=2500");
  }
  // The values passed along: the device name and the connect timeout as the claim time.
  fScript = ControlScript{};
  auto h = Make();
  h->Connect();
  EXPECT_EQ(fScript.calls[0], (ControlCall{"Open", {S("FiscalOne")}}));
  EXPECT_EQ(fScript.calls[1], (ControlCall{"ClaimDevice", {I(2500)}}));
  EXPECT_EQ(fScript.calls[2], (ControlCall{"DeviceEnabled:=", {true}}));
}

TEST_F(OposTransport, DisconnectDisablesReleasesAndClosesStoppingAtTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(ControlScript&)> script;
    bool result;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    bool connectedAfter;
  };
  // A failed release still closes, a disable that does not stick skips the release and closes, and
  // a raise stops the sequence and leaves the transport connected.
  const std::vector<Case> cases = {
      {"all well",
       [](auto&) {},
       true,
       {"DeviceEnabled:=", "ReleaseDevice", "Close"},
       {" - [Disconnect]->DeviceEnabled:=false", " - [Disconnect]->ReleaseDevice",
        " - [Disconnect]->Close"},
       false},
      {"release fails",
       [](auto& s) { s.results["ReleaseDevice"] = 103; },
       false,
       {"DeviceEnabled:=", "ReleaseDevice", "Close"},
       {" - [Disconnect]->DeviceEnabled:=false", " - [Disconnect]->ReleaseDevice",
        " - ERROR - [103] OPOS_E_NOTCLAIMED - printer says no", " - [Disconnect]->Close"},
       false},
      {"close fails",
       [](auto& s) { s.results["Close"] = 111; },
       false,
       {"DeviceEnabled:=", "ReleaseDevice", "Close"},
       {" - [Disconnect]->DeviceEnabled:=false", " - [Disconnect]->ReleaseDevice",
        " - [Disconnect]->Close", " - ERROR - [111] OPOS_E_FAILURE - printer says no"},
       false},
      {"disable does not stick",
       [](auto& s) { s.enableSticks = true; },
       false,
       {"DeviceEnabled:=", "Close"},
       {" - [Disconnect]->DeviceEnabled:=false", " - [Disconnect]->Close"},
       false},
      {"release raises",
       [](auto& s) { s.raiseIn = "ReleaseDevice"; },
       false,
       {"DeviceEnabled:=", "ReleaseDevice"},
       {" - [Disconnect]->DeviceEnabled:=false", " - [Disconnect]->ReleaseDevice",
        " - ERROR - [Disconnect]:control fell over"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fScript = ControlScript{};
    auto h = Make();
    ASSERT_TRUE(h->Connect());
    fScript.calls.clear();
    c.script(fScript);
    // Each case's script is applied only after Connect, so the connect sequence ran cleanly.
    EXPECT_EQ(h->Disconnect(), c.result);
    EXPECT_EQ(MethodNames(), c.calls);
    EXPECT_EQ(LinesAfter(" - [Disconnect]->DeviceEnabled:=false"), c.lines);
    EXPECT_EQ(h->Connected(), c.connectedAfter);
    if (c.name == "release fails") {
      // Closing after the failed release keeps the release's error.
      EXPECT_EQ(h->ErrorCode(), 103);
    }
    // h is deleted at the end of this iteration and disconnects again through the same script, so
    // the raise point must be gone by then.
    fScript.raiseIn.clear();
  }
}

TEST_F(OposTransport, AfterAFailedOpenDisconnectStillRunsItsSequence) {
  fScript.results["Open"] = 104;
  auto h = Make();
  EXPECT_FALSE(h->Connect());
  // Connect finished without an exception, so the transport counts as connected even though Open
  // failed.
  EXPECT_TRUE(h->Connected());
  EXPECT_EQ(h->ErrorMessage(), "[104] OPOS_E_NOSERVICE - printer says no");
  fScript.calls.clear();
  fScript.results["ReleaseDevice"] = 101;
  EXPECT_FALSE(h->Disconnect());
  // Nothing was opened, so nothing is closed.
  EXPECT_EQ(MethodNames(), (std::vector<std::string>{"DeviceEnabled:=", "ReleaseDevice"}));
  EXPECT_FALSE(h->Connected());
}

TEST_F(OposTransport, AControlLeftOpenByAFailedClaimIsClosedSoItCanBeOpenedAgain) {
  fScript.results["ClaimDevice"] = 102;
  fScript.results["ReleaseDevice"] = 106;
  auto h = Make();
  EXPECT_FALSE(h->Connect());
  // Clearing the results lets the reconnect's release succeed, and clearing the calls keeps only
  // the reconnect's sequence.
  fScript.results.clear();
  fScript.calls.clear();
  // Connecting again first disconnects the half-open control, closing it.
  EXPECT_TRUE(h->Connect());
  EXPECT_EQ(MethodNames(), (std::vector<std::string>{"DeviceEnabled:=", "ReleaseDevice", "Close",
                                                     "Open", "ClaimDevice", "DeviceEnabled:="}));
}

TEST_F(OposTransport, DestroyingAConnectedTransportDisconnectsIt) {
  {
    auto h = Make();
    h->Connect();
    fScript.calls.clear();
  }
  // Leaving the scope deletes the transport, which runs the disconnect sequence inside a Use.
  EXPECT_EQ(MethodNames(), (std::vector<std::string>{"DeviceEnabled:=", "ReleaseDevice", "Close"}));
  const auto lines = Lines();
  EXPECT_EQ(lines[lines.size() - 2], " - [Disconnect]->Close");
  // After the close, the log ends with the STOP line.
  EXPECT_NE(lines.back().find("STOP"), std::string::npos);
  {
    auto h = Make();
    // A transport that never connected makes no calls when deleted.
    fScript.calls.clear();
  }
  EXPECT_TRUE(fScript.calls.empty());
}

TEST_F(OposTransport, StreamOperationsAreUnsupported) {
  auto h = Make();
  // Each stream operation raises an EZPError naming it; note the ReadUpto spelling in the message.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { h->Write("x"); }, "Write Unsupported"},
      {[&] { h->ReadAll(); }, "ReadAll Unsupported"},
      {[&] { h->ReadChars(1); }, "ReadChars Unsupported"},
      {[&] { h->ReadUpTo({3}); }, "ReadUpto Unsupported"},
      {[&] { h->InputBufferContainsData(); }, "InputBufferContainsData Unsupported"},
  };
  for (const auto& [call, message] : cases) {
    std::string got;
    try {
      call();
    } catch (const EZPError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, message);
  }
  // These three neither raise nor reach the control.
  h->ClearBuffers();
  h->SetParameter("a", "b");
  EXPECT_EQ(h->DecodeError(5), "");
  EXPECT_TRUE(fScript.calls.empty());
}

TEST_F(OposTransport, ExceptionsOutsideConnectAndDisconnectReachTheCaller) {
  auto h = Make();
  fScript.raiseIn = "PrintZReport";
  // Outside Connect and Disconnect a component error is not turned into false; it propagates, from
  // method calls and from property reads alike.
  EXPECT_THROW(h->PrintZReport(), platform::ComponentError);
  fScript.raiseIn = "CoverOpen";
  bool v = false;
  EXPECT_THROW(h->GetCoverOpen(v), platform::ComponentError);
}

}  // namespace
}  // namespace zp
