// A scripted fiscal-printer control as an in-process COM server, for the Windows tests
// of the OPOS transport.  It registers itself (regsvr32) under the fiscal printer
// control's class identifier and answers through IDispatch with the methods and properties
// of that control that the transport uses, each with its declared parameter types:
// arguments are coerced to them (a value that cannot be is a type mismatch), by-reference
// parameters must arrive by reference, the number of arguments must match.
//
// What the control answers is scripted by the tests through extra members of the same
// interface (the Script* and *Count members, reached on a second instance): the result
// code of each method, property values, a member that fails with an exception, by-reference
// values a method writes back, and whether DeviceEnabled ignores writes.  The script and
// the record of calls are shared by every instance in the process, so that a test can
// script and inspect the instance the transport created.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>
// clang-format on

#include <atomic>
#include <cwchar>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// {CCB90072-B81E-11D2-AB74-0040054C3719}: the fiscal printer control class.
const CLSID kClassId = {
    0xCCB90072, 0xB81E, 0x11D2, {0xAB, 0x74, 0x00, 0x40, 0x05, 0x4C, 0x37, 0x19}};
// The same class identifier as text. It is used in the registry key paths and as the ProgID's
// CLSID value, so it must stay equal to kClassId or registration and DllGetClassObject would name
// different classes.
const wchar_t kClassIdText[] = L"{CCB90072-B81E-11D2-AB74-0040054C3719}";
// Used as a registry key for the ProgID and as the bstrSource of every exception that Fail
// reports.
const wchar_t kProgId[] = L"ZPPA.ScriptedFiscalPrinter";
const wchar_t kDescription[] = L"ZPPA scripted fiscal printer (test control)";

// Set once in DllMain on process attach. DllRegisterServer needs it to find this module's own file
// path.
HMODULE gModule = nullptr;
// gObjects counts live FiscalPrinter instances and is what InstanceCount reports. gLocks counts
// factory references and LockServer locks. DllCanUnloadNow allows unloading only when both are
// zero.
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

// A VARIANT that owns its contents.
class Value {
 public:
  // VariantInit leaves the value VT_EMPTY, so the later VariantCopy or VariantClear calls always
  // act on a valid VARIANT.
  Value() { VariantInit(&fV); }
  // VariantCopyInd dereferences a by-reference VARIANT. A VT_BYREF|VT_I4 argument is therefore
  // kept as a plain VT_I4 copy rather than as a pointer into the caller's memory, which is gone
  // after the call.
  explicit Value(const VARIANT& aV) : Value() { VariantCopyInd(&fV, const_cast<VARIANT*>(&aV)); }
  // A deep copy: a BSTR or other owned contents are duplicated, so both Values can be cleared
  // independently.
  Value(const Value& aOther) : Value() { VariantCopy(&fV, const_cast<VARIANT*>(&aOther.fV)); }
  Value& operator=(const Value& aOther) {
    // Without the self check, VariantClear would free the very contents that are about to be
    // copied.
    if (this != &aOther) {
      VariantClear(&fV);
      VariantCopy(&fV, const_cast<VARIANT*>(&aOther.fV));
    }
    return *this;
  }
  ~Value() { VariantClear(&fV); }
  VARIANT& Get() { return fV; }
  const VARIANT& Get() const { return fV; }
  bool Empty() const { return fV.vt == VT_EMPTY; }

 private:
  VARIANT fV;
};

// A null BSTR becomes an empty string, since SysStringLen of null is 0. Taking the length from
// SysStringLen rather than from a terminator keeps any embedded null characters.
std::wstring Text(BSTR aText) {
  return std::wstring(aText != nullptr ? aText : L"", SysStringLen(aText));
}

Value TextValue(const std::wstring& aText) {
  Value v;
  v.Get().vt = VT_BSTR;
  // The new BSTR belongs to the Value, and its VariantClear frees it.
  v.Get().bstrVal = SysAllocStringLen(aText.data(), static_cast<UINT>(aText.size()));
  return v;
}

Value IntValue(LONG aValue) {
  Value v;
  v.Get().vt = VT_I4;
  v.Get().lVal = aValue;
  return v;
}

// The script and the record, shared by all instances.
struct Script {
  // Invoke holds this lock for the whole dispatch, so Method, Property, Record and ScriptMember
  // touch the script without locking again.
  std::mutex lock;
  // Method name to result code; a method with no entry answers 0.
  std::map<std::wstring, LONG> results;
  // Property name to value. A property with no entry reads as DefaultOf its type, and each method
  // call overwrites ResultCode here.
  std::map<std::wstring, Value> properties;
  // Compared exactly, with letter case, against the member's declared name, so a script must use
  // the declared spelling, e.g. "PrintZReport".
  std::wstring raiseIn;  // a method, a property read, or "Name:=" for a property write
  // While true, writes to DeviceEnabled are recorded and answered S_OK but not stored, so reads
  // keep giving the earlier value.
  bool enableSticks = false;
  // The index is the parameter's position in declaration order. For DirectIO, 1 is its long
  // reference and 2 is its text reference.
  std::map<std::wstring, std::map<LONG, Value>> outputs;  // by parameter index
  struct Call {
    std::wstring name;
    std::vector<Value> args;  // as they arrived, by-reference ones dereferenced
  };
  // Method calls and property writes in the order they arrived; a write is recorded under the name
  // "Name:=".
  std::vector<Call> calls;
  // Every property read, including reads that then fail with a scripted exception.
  std::vector<std::wstring> propertyReads;

  // Leaves the mutex alone; ScriptReset reaches it with the lock already held by Invoke.
  void Reset() {
    results.clear();
    properties.clear();
    raiseIn.clear();
    enableSticks = false;
    outputs.clear();
    calls.clear();
    propertyReads.clear();
  }
};

Script& TheScript() {
  // A function-local static is constructed once, on first use, and is shared by every
  // FiscalPrinter in the process.
  static Script script;
  return script;
}

enum class Kind { kMethod, kProperty, kScript };

struct Param {
  VARTYPE type;  // VT_VARIANT takes any value as it is
  bool byRef;
};

struct Member {
  const wchar_t* name;
  Kind kind;
  // writable below only matters for properties, since Property checks it on a write.
  VARTYPE type;  // a property's type, a script member's result (VT_EMPTY: none)
  std::vector<Param> params;
  bool writable = false;
};

constexpr Param kBstr{VT_BSTR, false};
constexpr Param kLong{VT_I4, false};
constexpr Param kBool{VT_BOOL, false};
constexpr Param kCy{VT_CY, false};
// VT_VARIANT parameters skip coercion in Arguments and keep the caller's value and type.
constexpr Param kAny{VT_VARIANT, false};
constexpr Param kLongRef{VT_I4, true};
constexpr Param kBstrRef{VT_BSTR, true};

// The interface; a member's DISPID is its index + 1.
const std::vector<Member>& Members() {
  // The order of this list fixes the DISPIDs: Open is 1, ClaimDevice 2 and PrintRecTotal 21.
  // Inserting a member renumbers every later one, which callers see only through GetIDsOfNames.
  static const std::vector<Member> members = {
      // Methods of the control: each answers its result code.
      {L"Open", Kind::kMethod, VT_I4, {kBstr}},
      {L"ClaimDevice", Kind::kMethod, VT_I4, {kLong}},
      {L"ReleaseDevice", Kind::kMethod, VT_I4, {}},
      {L"Close", Kind::kMethod, VT_I4, {}},
      {L"BeginFiscalReceipt", Kind::kMethod, VT_I4, {kBool}},
      {L"EndFiscalReceipt", Kind::kMethod, VT_I4, {kBool}},
      {L"BeginNonFiscal", Kind::kMethod, VT_I4, {}},
      {L"EndNonFiscal", Kind::kMethod, VT_I4, {}},
      {L"BeginTraining", Kind::kMethod, VT_I4, {}},
      {L"EndTraining", Kind::kMethod, VT_I4, {}},
      {L"ResetPrinter", Kind::kMethod, VT_I4, {}},
      {L"PrintXReport", Kind::kMethod, VT_I4, {}},
      {L"PrintZReport", Kind::kMethod, VT_I4, {}},
      {L"PrintNormal", Kind::kMethod, VT_I4, {kLong, kBstr}},
      {L"PrintRecItem", Kind::kMethod, VT_I4, {kBstr, kCy, kLong, kLong, kCy, kBstr}},
      {L"PrintRecItemVoid", Kind::kMethod, VT_I4, {kBstr, kCy, kLong, kLong, kCy, kBstr}},
      {L"PrintRecRefund", Kind::kMethod, VT_I4, {kBstr, kCy, kLong}},
      {L"PrintRecItemAdjustment", Kind::kMethod, VT_I4, {kLong, kBstr, kCy, kLong}},
      {L"PrintRecSubtotal", Kind::kMethod, VT_I4, {kCy}},
      {L"PrintRecSubtotalAdjustment", Kind::kMethod, VT_I4, {kLong, kBstr, kCy}},
      {L"PrintRecTotal", Kind::kMethod, VT_I4, {kCy, kCy, kBstr}},
      {L"PrintRecNotPaid", Kind::kMethod, VT_I4, {kBstr, kCy}},
      {L"PrintRecMessage", Kind::kMethod, VT_I4, {kBstr}},
      {L"PrintRecTaxID", Kind::kMethod, VT_I4, {kBstr}},
      {L"SetDate", Kind::kMethod, VT_I4, {kBstr}},
      {L"GetDate", Kind::kMethod, VT_I4, {kBstrRef}},
      {L"GetData", Kind::kMethod, VT_I4, {kLong, kLongRef, kBstrRef}},
      {L"DirectIO", Kind::kMethod, VT_I4, {kLong, kLongRef, kBstrRef}},
      // Properties of the control.
      {L"ResultCode", Kind::kProperty, VT_I4, {}},
      {L"ResultCodeExtended", Kind::kProperty, VT_I4, {}},
      {L"ErrorString", Kind::kProperty, VT_BSTR, {}},
      {L"DeviceEnabled", Kind::kProperty, VT_BOOL, {}, true},
      {L"AdditionalTrailer", Kind::kProperty, VT_BSTR, {}, true},
      {L"PreLine", Kind::kProperty, VT_BSTR, {}, true},
      {L"FiscalReceiptType", Kind::kProperty, VT_I4, {}, true},
      {L"CoverOpen", Kind::kProperty, VT_BOOL, {}},
      {L"DayOpened", Kind::kProperty, VT_BOOL, {}},
      {L"RecEmpty", Kind::kProperty, VT_BOOL, {}},
      {L"RecNearEnd", Kind::kProperty, VT_BOOL, {}},
      {L"TrainingModeActive", Kind::kProperty, VT_BOOL, {}},
      {L"PrinterState", Kind::kProperty, VT_I4, {}},
      {L"RemainingFiscalMemory", Kind::kProperty, VT_I4, {}},
      // The tests' script and record.
      {L"ScriptReset", Kind::kScript, VT_EMPTY, {}},
      {L"ScriptResult", Kind::kScript, VT_EMPTY, {kBstr, kLong}},
      {L"ScriptProperty", Kind::kScript, VT_EMPTY, {kBstr, kAny}},
      {L"ScriptRaiseIn", Kind::kScript, VT_EMPTY, {kBstr}},
      {L"ScriptEnableSticks", Kind::kScript, VT_EMPTY, {kBool}},
      {L"ScriptOutput", Kind::kScript, VT_EMPTY, {kBstr, kLong, kAny}},
      {L"CallCount", Kind::kScript, VT_I4, {}},
      {L"CallName", Kind::kScript, VT_BSTR, {kLong}},
      {L"CallArgCount", Kind::kScript, VT_I4, {kLong}},
      {L"CallArg", Kind::kScript, VT_VARIANT, {kLong, kLong}},
      {L"PropertyReadCount", Kind::kScript, VT_I4, {}},
      {L"PropertyRead", Kind::kScript, VT_BSTR, {kLong}},
      {L"PropertyCount", Kind::kScript, VT_I4, {}},
      {L"PropertyName", Kind::kScript, VT_BSTR, {kLong}},
      {L"PropertyValue", Kind::kScript, VT_VARIANT, {kBstr}},
      {L"InstanceCount", Kind::kScript, VT_I4, {}},
  };
  return members;
}

const Member* FindMember(DISPID aId) {
  const auto& members = Members();
  // DISPID 0, DISPID_UNKNOWN (-1) and any id beyond the last member give null, which Invoke
  // answers with DISP_E_MEMBERNOTFOUND.
  if (aId < 1 || static_cast<std::size_t>(aId) > members.size()) return nullptr;
  return &members[static_cast<std::size_t>(aId - 1)];
}

// A failure of the control itself, reported as an automation exception.
HRESULT Fail(EXCEPINFO* aInfo, const wchar_t* aText) {
  if (aInfo != nullptr) {
    *aInfo = EXCEPINFO{};
    aInfo->scode = E_FAIL;
    aInfo->bstrSource = SysAllocString(kProgId);
    aInfo->bstrDescription = SysAllocString(aText);
  }
  return DISP_E_EXCEPTION;
}

// A property's value before anything set it: its type's zero.
Value DefaultOf(VARTYPE aType) {
  Value v;
  v.Get().vt = aType;
  // Text properties default to an allocated empty string rather than a null BSTR.
  if (aType == VT_BSTR) v.Get().bstrVal = SysAllocString(L"");
  if (aType == VT_BOOL) v.Get().boolVal = VARIANT_FALSE;
  if (aType == VT_I4) v.Get().lVal = 0;
  return v;
}

class FiscalPrinter final : public IDispatch {
 public:
  // The count lets DllCanUnloadNow refuse while any instance lives, and lets InstanceCount report
  // the live instances.
  FiscalPrinter() { ++gObjects; }
  ~FiscalPrinter() { --gObjects; }
  FiscalPrinter(const FiscalPrinter&) = delete;
  FiscalPrinter& operator=(const FiscalPrinter&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID aIid, void** aOut) override {
    if (aOut == nullptr) return E_POINTER;
    // Only IUnknown and IDispatch are offered, so a caller cannot reach any typed interface of the
    // control.
    if (IsEqualIID(aIid, IID_IUnknown) || IsEqualIID(aIid, IID_IDispatch)) {
      *aOut = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *aOut = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++fRefs); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decrement's own result is used, so two threads releasing at once cannot both see zero.
    const long left = --fRefs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* aCount) override {
    if (aCount == nullptr) return E_POINTER;
    *aCount = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** aInfo) override {
    if (aInfo != nullptr) *aInfo = nullptr;
    return DISP_E_BADINDEX;
  }

  // Names match without regard to letter case, as automation names do.  Only the
  // member's own name is known; names of parameters are not.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID aIid, LPOLESTR* aNames, UINT aCount, LCID,
                                          DISPID* aIds) override {
    // IID_NULL is the only interface identifier automation allows here.
    if (!IsEqualIID(aIid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (aNames == nullptr || aIds == nullptr || aCount == 0) return E_INVALIDARG;
    // Every slot starts unknown, so ids asked for parameter names come back as DISPID_UNKNOWN.
    for (UINT i = 0; i < aCount; ++i)
      aIds[i] = DISPID_UNKNOWN;
    const auto& members = Members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      // For example, "printrectotal" matches "PrintRecTotal" at index 20 and yields DISPID 21.
      if (_wcsicmp(members[i].name, aNames[0]) == 0) {
        aIds[0] = static_cast<DISPID>(i + 1);
        // With two names, aIds[0] still gets the member's id while aIds[1] stays DISPID_UNKNOWN,
        // and the call answers DISP_E_UNKNOWNNAME.
        return aCount == 1 ? S_OK : DISP_E_UNKNOWNNAME;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID aId, REFIID aIid, LCID, WORD aFlags, DISPPARAMS* aParams,
                                   VARIANT* aResult, EXCEPINFO* aInfo, UINT* aArgErr) override {
    if (!IsEqualIID(aIid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    const Member* member = FindMember(aId);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    // A call without a DISPPARAMS is treated as one with no arguments at all.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (aParams == nullptr) aParams = &none;
    // Starting empty means any failure path leaves the caller's result VT_EMPTY.
    if (aResult != nullptr) VariantInit(aResult);
    Script& s = TheScript();
    // Held across argument checks, the record, write-backs and script members, so calls from
    // several threads enter the script one at a time.
    const std::lock_guard<std::mutex> guard(s.lock);
    // Properties choose between get and put from the flags in Property, before the DISPATCH_METHOD
    // check that applies only to methods and script members.
    if (member->kind == Kind::kProperty)
      return Property(*member, aFlags, *aParams, aResult, aInfo, aArgErr);
    if ((aFlags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (aParams->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    std::vector<Value> args;
    // Arguments are checked before anything is recorded, so a call with the wrong count or a type
    // mismatch never appears in the record.
    const HRESULT hr = Arguments(*member, *aParams, args, aArgErr);
    if (FAILED(hr)) return hr;
    if (member->kind == Kind::kScript) return ScriptMember(*member, args, aResult);
    return Method(*member, *aParams, args, aResult, aInfo);
  }

 private:
  // The arguments in declaration order, each coerced to its parameter's type.  The
  // record keeps them as they arrived.
  static HRESULT Arguments(const Member& aMember, const DISPPARAMS& aParams,
                           std::vector<Value>& aArgs, UINT* aArgErr) {
    const UINT n = aParams.cArgs;
    // No parameter is optional, so counts must match exactly. Close with one argument and
    // PrintNormal with one both fail here.
    if (n != aMember.params.size()) return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < n; ++i) {
      // For PrintNormal(2, "x"), cArgs is 2: declared parameter 0 is in slot 1, and parameter 1 is
      // in slot 0.
      const UINT slot = n - 1 - i;  // DISPPARAMS hold the last argument first
      const VARIANT& given = aParams.rgvarg[slot];
      const Param& p = aMember.params[i];
      if (p.byRef && (given.vt & VT_BYREF) == 0) {
        // aArgErr takes the DISPPARAMS slot, not the declared position, as automation reports it.
        if (aArgErr != nullptr) *aArgErr = slot;
        return DISP_E_TYPEMISMATCH;
      }
      Value arrived(given);  // copied without the reference
      if (p.type == VT_VARIANT) {
        aArgs.push_back(arrived);
        continue;
      }
      Value coerced;
      // Flags 0 give the default conversion. For example, "12" becomes a currency and "4" a long,
      // but "soon" to VT_I4 fails and reports a type mismatch.
      if (FAILED(VariantChangeType(&coerced.Get(), &arrived.Get(), 0, p.type))) {
        if (aArgErr != nullptr) *aArgErr = slot;
        return DISP_E_TYPEMISMATCH;
      }
      aArgs.push_back(coerced);
    }
    return S_OK;
  }

  // The record lists arguments in declaration order by walking rgvarg backwards. By-reference
  // values are copied dereferenced and before any write-back, so they show what the caller sent.
  static void Record(const Member& aMember, const DISPPARAMS& aParams) {
    Script::Call call{aMember.name, {}};
    for (UINT i = aParams.cArgs; i > 0; --i)
      call.args.emplace_back(aParams.rgvarg[i - 1]);
    TheScript().calls.push_back(std::move(call));
  }

  // Writes a new value into a by-reference argument, as its own type or as a VARIANT.
  static HRESULT WriteBack(VARIANT& aSlot, const Value& aValue, VARTYPE aType) {
    Value v;
    // The scripted value is first converted to the parameter's type. The -7 scripted for DirectIO
    // becomes VT_I4, and an unconvertible value fails before the caller's slot is touched.
    if (FAILED(VariantChangeType(&v.Get(), const_cast<VARIANT*>(&aValue.Get()), 0, aType)))
      return DISP_E_TYPEMISMATCH;
    if (aSlot.vt == (VT_BYREF | VT_VARIANT)) {
      // A VARIANT reference may hold any type, so its old contents are cleared and replaced by the
      // converted value.
      VariantClear(aSlot.pvarVal);
      return VariantCopy(aSlot.pvarVal, &v.Get());
    }
    // A typed reference is written only when its type is exactly the parameter's; anything else
    // ends with a type mismatch.
    if (aSlot.vt == (VT_BYREF | VT_I4) && aType == VT_I4) {
      *aSlot.plVal = v.Get().lVal;
      return S_OK;
    }
    if (aSlot.vt == (VT_BYREF | VT_BSTR) && aType == VT_BSTR) {
      // The old string in the caller's slot is freed before the new one is stored, and the new one
      // is copied by length so embedded nulls survive.
      SysFreeString(*aSlot.pbstrVal);
      *aSlot.pbstrVal = SysAllocStringLen(v.Get().bstrVal, SysStringLen(v.Get().bstrVal));
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }

  static HRESULT Method(const Member& aMember, const DISPPARAMS& aParams, std::vector<Value>&,
                        VARIANT* aResult, EXCEPINFO* aInfo) {
    Script& s = TheScript();
    // Recording comes first, so a call that then fails with a scripted exception still shows in
    // the record.
    Record(aMember, aParams);
    // A raise skips write-backs and leaves ResultCode at its previous value.
    if (s.raiseIn == aMember.name) return Fail(aInfo, L"control fell over");
    const auto out = s.outputs.find(aMember.name);
    if (out != s.outputs.end()) {
      // The map runs in ascending index order. Indices out of range and parameters that are not by
      // reference are skipped without error.
      for (const auto& [index, value] : out->second) {
        if (index < 0 || static_cast<std::size_t>(index) >= aMember.params.size()) continue;
        const Param& p = aMember.params[static_cast<std::size_t>(index)];
        if (!p.byRef) continue;
        const HRESULT hr =
            WriteBack(aParams.rgvarg[aParams.cArgs - 1 - static_cast<UINT>(index)], value, p.type);
        // A failure here returns with earlier write-backs already done and ResultCode not updated.
        if (FAILED(hr)) return hr;
      }
    }
    const auto r = s.results.find(aMember.name);
    const LONG code = r != s.results.end() ? r->second : 0;
    // Each method overwrites ResultCode, so after PrintRecTotal scripted with 106, reading
    // ResultCode gives 106.
    s.properties[L"ResultCode"] = IntValue(code);
    if (aResult != nullptr) {
      aResult->vt = VT_I4;
      aResult->lVal = code;
    }
    return S_OK;
  }

  static HRESULT Property(const Member& aMember, WORD aFlags, const DISPPARAMS& aParams,
                          VARIANT* aResult, EXCEPINFO* aInfo, UINT* aArgErr) {
    Script& s = TheScript();
    // A get with arguments is not treated as a read; it falls through to the write checks and is
    // refused there.
    if ((aFlags & DISPATCH_PROPERTYGET) != 0 && aParams.cArgs == 0) {
      // Reads are recorded before the raise check and even when the caller asks for no result.
      s.propertyReads.emplace_back(aMember.name);
      if (s.raiseIn == aMember.name) return Fail(aInfo, L"property fell over");
      if (aResult == nullptr) return S_OK;
      const auto it = s.properties.find(aMember.name);
      // A scripted value is answered as stored, with its own type, even if that differs from the
      // property's declared type.
      const Value v = it != s.properties.end() ? it->second : DefaultOf(aMember.type);
      return VariantCopy(aResult, const_cast<VARIANT*>(&v.Get()));
    }
    if ((aFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    // Writing a read-only property such as ResultCode answers DISP_E_MEMBERNOTFOUND, the code the
    // tests expect.
    if (!aMember.writable) return DISP_E_MEMBERNOTFOUND;
    if (aParams.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    // Automation passes the new value of a write as one named argument, DISPID_PROPERTYPUT; a
    // write without it is refused.
    if (aParams.cNamedArgs != 1 || aParams.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_PARAMNOTOPTIONAL;
    const Value arrived(aParams.rgvarg[0]);
    Value coerced;
    // For example, "4" written to FiscalReceiptType is stored as the long 4. A value that cannot
    // be converted is neither recorded nor stored.
    if (FAILED(VariantChangeType(&coerced.Get(), const_cast<VARIANT*>(&arrived.Get()), 0,
                                 aMember.type))) {
      if (aArgErr != nullptr) *aArgErr = 0;
      return DISP_E_TYPEMISMATCH;
    }
    const std::wstring writeName = std::wstring(aMember.name) + L":=";
    // The write is recorded with the value as it arrived, before the raise check, so a scripted
    // failure of "Name:=" still appears in the record.
    s.calls.push_back({writeName, {arrived}});
    if (s.raiseIn == writeName) return Fail(aInfo, L"property fell over");
    if (std::wstring(aMember.name) == L"DeviceEnabled" && s.enableSticks) return S_OK;
    s.properties[aMember.name] = coerced;
    return S_OK;
  }

  static HRESULT Index(const std::vector<Value>& aArgs, std::size_t aArg, std::size_t aSize,
                       std::size_t& aOut) {
    // The argument was already coerced to VT_I4 by Arguments, so lVal is valid; the index must lie
    // in [0, aSize).
    const LONG i = aArgs[aArg].Get().lVal;
    if (i < 0 || static_cast<std::size_t>(i) >= aSize) return DISP_E_BADINDEX;
    aOut = static_cast<std::size_t>(i);
    return S_OK;
  }

  // The arguments arrive already coerced to their declared types, so reading bstrVal, lVal or
  // boolVal directly matches what each member declares.
  static HRESULT ScriptMember(const Member& aMember, std::vector<Value>& aArgs, VARIANT* aResult) {
    Script& s = TheScript();
    const std::wstring name = aMember.name;
    Value result;
    std::size_t i = 0;
    std::size_t j = 0;
    HRESULT hr = S_OK;
    if (name == L"ScriptReset") {
      s.Reset();
    } else if (name == L"ScriptResult") {
      s.results[Text(aArgs[0].Get().bstrVal)] = aArgs[1].Get().lVal;
    } else if (name == L"ScriptProperty") {
      // Declared as any value, so it is stored unconverted. A property can thus be given a value
      // of another type than it declares.
      s.properties[Text(aArgs[0].Get().bstrVal)] = aArgs[1];
    } else if (name == L"ScriptRaiseIn") {
      s.raiseIn = Text(aArgs[0].Get().bstrVal);
    } else if (name == L"ScriptEnableSticks") {
      s.enableSticks = aArgs[0].Get().boolVal != VARIANT_FALSE;
    } else if (name == L"ScriptOutput") {
      s.outputs[Text(aArgs[0].Get().bstrVal)][aArgs[1].Get().lVal] = aArgs[2];
    } else if (name == L"CallCount") {
      result = IntValue(static_cast<LONG>(s.calls.size()));
    } else if (name == L"CallName") {
      if (SUCCEEDED(hr = Index(aArgs, 0, s.calls.size(), i))) result = TextValue(s.calls[i].name);
    } else if (name == L"CallArgCount") {
      if (SUCCEEDED(hr = Index(aArgs, 0, s.calls.size(), i)))
        result = IntValue(static_cast<LONG>(s.calls[i].args.size()));
    } else if (name == L"CallArg") {
      // The second index is checked against that call's own argument count, and only after the
      // first index proved valid.
      if (SUCCEEDED(hr = Index(aArgs, 0, s.calls.size(), i)) &&
          SUCCEEDED(hr = Index(aArgs, 1, s.calls[i].args.size(), j)))
        result = s.calls[i].args[j];
    } else if (name == L"PropertyReadCount") {
      result = IntValue(static_cast<LONG>(s.propertyReads.size()));
    } else if (name == L"PropertyRead") {
      if (SUCCEEDED(hr = Index(aArgs, 0, s.propertyReads.size(), i)))
        result = TextValue(s.propertyReads[i]);
    } else if (name == L"PropertyCount") {
      result = IntValue(static_cast<LONG>(s.properties.size()));
    } else if (name == L"PropertyName") {
      // The map is ordered by name, so index i gives the i-th name in sorted order; std::advance
      // walks there one step at a time.
      if (SUCCEEDED(hr = Index(aArgs, 0, s.properties.size(), i))) {
        auto it = s.properties.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(i));
        result = TextValue(it->first);
      }
    } else if (name == L"PropertyValue") {
      // An unknown name leaves the result empty, and the caller receives VT_EMPTY.
      const auto it = s.properties.find(Text(aArgs[0].Get().bstrVal));
      if (it != s.properties.end()) result = it->second;
    } else if (name == L"InstanceCount") {
      // The count includes the instance asking, which is why the tests subtract one.
      result = IntValue(gObjects.load());
    }
    if (FAILED(hr)) return hr;
    // Members declared without a result return nothing, even when the caller supplies a result
    // VARIANT.
    if (aResult != nullptr && aMember.type != VT_EMPTY) return VariantCopy(aResult, &result.Get());
    return S_OK;
  }

  // The creator holds the first reference; CreateInstance gives it up after QueryInterface has
  // added the caller's own.
  std::atomic<long> fRefs{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID aIid, void** aOut) override {
    if (aOut == nullptr) return E_POINTER;
    if (IsEqualIID(aIid, IID_IUnknown) || IsEqualIID(aIid, IID_IClassFactory)) {
      *aOut = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *aOut = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static: its count only keeps the server loaded while it is held.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++gLocks); }
  // Never deletes, because the factory is the static gFactory.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--gLocks); }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* aOuter, REFIID aIid, void** aOut) override {
    if (aOut == nullptr) return E_POINTER;
    *aOut = nullptr;
    if (aOuter != nullptr) return CLASS_E_NOAGGREGATION;
    // nothrow new turns an allocation failure into null, answered as E_OUTOFMEMORY instead of an
    // exception crossing the COM boundary.
    FiscalPrinter* object = new (std::nothrow) FiscalPrinter();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(aIid, aOut);
    // If QueryInterface failed, this release brings the count to zero and deletes the object.
    // Otherwise the caller holds the only reference.
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL aLock) override {
    if (aLock) {
      ++gLocks;
    } else {
      --gLocks;
    }
    return S_OK;
  }
};

// A global with the module's lifetime; DllGetClassObject hands out references to this one object.
Factory gFactory;

LONG SetText(HKEY aRoot, const std::wstring& aKey, const wchar_t* aName,
             const std::wstring& aValue) {
  // The size is given in bytes including the terminating null. RegSetKeyValueW creates the subkey
  // if it is missing.
  return RegSetKeyValueW(aRoot, aKey.c_str(), aName, REG_SZ, aValue.c_str(),
                         static_cast<DWORD>((aValue.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE aInstance, DWORD aReason, LPVOID) {
  if (aReason == DLL_PROCESS_ATTACH) {
    gModule = aInstance;
    // The server keeps no per-thread state, so it asks for no thread attach or detach
    // notifications.
    DisableThreadLibraryCalls(aInstance);
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID aClassId, REFIID aIid, void** aOut) {
  if (aOut == nullptr) return E_POINTER;
  *aOut = nullptr;
  // Only the fiscal printer class is served; any other identifier answers
  // CLASS_E_CLASSNOTAVAILABLE.
  if (!IsEqualCLSID(aClassId, kClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(aIid, aOut);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // COM may unload the DLL only when no instance lives and no factory reference or server lock is
  // held.
  return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE;
}

// The class under HKCR\CLSID with this file as its in-process server (either apartment
// kind), and the ProgID naming it.
HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(gModule, path, MAX_PATH);
  // A length equal to MAX_PATH means the path was cut short, so registration is refused rather
  // than writing a wrong server path.
  if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
  const std::wstring classKey = std::wstring(L"CLSID\\") + kClassIdText;
  const std::wstring server = classKey + L"\\InprocServer32";
  // The array initializer performs all six writes before any result is checked, so each is
  // attempted even when an earlier one failed.
  const LONG errors[] = {
      SetText(HKEY_CLASSES_ROOT, classKey, nullptr, kDescription),
      SetText(HKEY_CLASSES_ROOT, server, nullptr, std::wstring(path, length)),
      SetText(HKEY_CLASSES_ROOT, server, L"ThreadingModel", L"Both"),
      SetText(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", nullptr, kProgId),
      SetText(HKEY_CLASSES_ROOT, kProgId, nullptr, kDescription),
      SetText(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID", nullptr, kClassIdText),
  };
  for (const LONG e : errors)
    if (e != ERROR_SUCCESS) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const std::wstring classKey = std::wstring(L"CLSID\\") + kClassIdText;
  // A missing key counts as success below, so unregistering twice still answers S_OK. The
  // RegDeleteKeyW results are ignored, and only the tree deletions decide the outcome.
  const LONG a = RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, classKey.c_str());
  const LONG b = RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kProgId);
  const bool ok = (a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND) &&
                  (b == ERROR_SUCCESS || b == ERROR_FILE_NOT_FOUND);
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // extern "C"
