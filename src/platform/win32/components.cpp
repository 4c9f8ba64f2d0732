// Components on Windows: a factory registered in the process first (as on every
// platform), else the class the system knows (CoCreateInstance) reached late-bound through
// IDispatch, with VARIANT arguments and the system's text for a failing HRESULT.
#include "platform/components.h"

#include <cstdio>

#include "platform/shared/component_registry.h"
#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

// COM on the calling thread: initialised once per thread (an apartment the host set up
// already is used as it is).
void EnsureComOnThisThread() {
  // The lambda runs once per thread on the first call; RPC_E_CHANGED_MODE means the thread already
  // has another apartment model, which is accepted.
  thread_local const bool initialised = [] {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
  }();
  (void)initialised;
}

[[noreturn]] void RaiseHresult(HRESULT aCode, const EXCEPINFO* aInfo = nullptr) {
  // An object's own failure (DISP_E_EXCEPTION) carries its code and text in EXCEPINFO.
  std::int32_t code = static_cast<std::int32_t>(aCode);
  // A nonzero scode from the object replaces the call's HRESULT, and a non-empty description
  // becomes the message; otherwise the text comes from ComponentErrorText.
  if (aInfo != nullptr && aInfo->scode != 0) code = static_cast<std::int32_t>(aInfo->scode);
  if (aInfo != nullptr && aInfo->bstrDescription != nullptr &&
      SysStringLen(aInfo->bstrDescription) > 0)
    throw ComponentError(code, win32::Narrow(std::wstring_view(
                                   aInfo->bstrDescription, SysStringLen(aInfo->bstrDescription))));
  RaiseComponentError(code);
}

// VARIANT <-> ComValue.
void ToVariant(const ComValue& aValue, VARIANT& aOut) {
  // Each call leaves a valid VARIANT: a value of none of the kinds below stays VT_EMPTY, and a
  // BSTR made for text belongs to aOut until VariantClear.
  VariantInit(&aOut);
  if (const bool* b = std::get_if<bool>(&aValue)) {
    aOut.vt = VT_BOOL;
    aOut.boolVal = *b ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (const std::int32_t* i = std::get_if<std::int32_t>(&aValue)) {
    aOut.vt = VT_I4;
    aOut.lVal = *i;
  } else if (const ComCurrency* c = std::get_if<ComCurrency>(&aValue)) {
    aOut.vt = VT_CY;
    aOut.cyVal.int64 = c->value;
  } else if (const double* d = std::get_if<double>(&aValue)) {
    aOut.vt = VT_R8;
    aOut.dblVal = *d;
  } else if (const std::string* t = std::get_if<std::string>(&aValue)) {
    const std::wstring w = win32::Widen(*t);
    aOut.vt = VT_BSTR;
    aOut.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  }
}

ComValue FromVariant(const VARIANT& aIn) {
  const VARIANT* v = &aIn;
  // A by-reference VARIANT that points at another VARIANT, the form by-reference arguments come
  // back in, is read through its target.
  if ((v->vt & VT_BYREF) != 0 && (v->vt & ~VT_BYREF) == VT_VARIANT) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
      return std::monostate{};
    case VT_BOOL:
      return v->boolVal != VARIANT_FALSE;
    case VT_I4:
      return static_cast<std::int32_t>(v->lVal);
    case VT_CY:
      return ComCurrency{v->cyVal.int64};
    case VT_R8:
    // A date arrives as its OLE double and is returned as that plain number.
    case VT_DATE:
      return v->dblVal;
    case VT_BSTR:
      return win32::Narrow(std::wstring_view(v->bstrVal, SysStringLen(v->bstrVal)));
    default: {
      // Other integer and real kinds as a 32-bit integer or a double, the rest as text.
      VARIANT c;
      VariantInit(&c);
      ComValue out = std::monostate{};
      // Tries I4, then R8, then BSTR: a VT_I2 holding 3 becomes the integer 3, and a kind that
      // converts to none of them raises kTypeMismatch.
      if (SUCCEEDED(VariantChangeType(&c, const_cast<VARIANT*>(v), 0, VT_I4))) {
        out = static_cast<std::int32_t>(c.lVal);
      } else if (SUCCEEDED(VariantChangeType(&c, const_cast<VARIANT*>(v), 0, VT_R8))) {
        out = c.dblVal;
      } else if (SUCCEEDED(VariantChangeType(&c, const_cast<VARIANT*>(v), 0, VT_BSTR))) {
        out = win32::Narrow(std::wstring_view(c.bstrVal, SysStringLen(c.bstrVal)));
      } else {
        RaiseComponentError(kTypeMismatch);
      }
      VariantClear(&c);
      return out;
    }
  }
}

// An object of the system's, reached through IDispatch.
class DispatchObject : public ComObject {
 public:
  // Takes over the reference the caller obtained; the destructor releases it, and copying is
  // deleted so it is released once.
  explicit DispatchObject(IDispatch* aDispatch) : fDispatch(aDispatch) {}
  ~DispatchObject() override { fDispatch->Release(); }
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  ComValue Invoke(const std::string& aName, std::vector<ComArgument>& aArgs) override {
    const DISPID id = IdOf(aName);
    // DISPPARAMS hold the arguments last first; by-reference ones point at their own
    // VARIANT, which is read back after the call.
    const std::size_t n = aArgs.size();
    // values owns each converted argument and passed is what Invoke sees, in reverse order. For
    // arguments (a, b by reference), passed[0] points at values[0], which holds b, so the callee's
    // write lands where it is read back, and passed[1] is a copy of a.
    std::vector<VARIANT> values(n);
    std::vector<VARIANT> passed(n);
    for (std::size_t i = 0; i < n; ++i) {
      VARIANT& value = values[n - 1 - i];
      ToVariant(aArgs[i].Value, value);
      VARIANT& slot = passed[n - 1 - i];
      VariantInit(&slot);
      if (aArgs[i].ByRef) {
        slot.vt = VT_BYREF | VT_VARIANT;
        slot.pvarVal = &value;
      } else {
        // A shallow copy that shares any BSTR with values; only values is cleared afterwards, so
        // the string is freed once.
        slot = value;
      }
    }
    DISPPARAMS params{passed.data(), nullptr, static_cast<UINT>(n), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    const HRESULT hr = fDispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                         &params, &result, &info, nullptr);
    ComValue out = std::monostate{};
    bool converted = false;
    // Results are read back only on success, and a conversion failure is recorded instead of
    // thrown so the VARIANTs are still cleared before kTypeMismatch is raised.
    if (SUCCEEDED(hr)) {
      try {
        for (std::size_t i = 0; i < n; ++i)
          if (aArgs[i].ByRef) aArgs[i].Value = FromVariant(values[n - 1 - i]);
        out = FromVariant(result);
        converted = true;
      } catch (...) {
        converted = false;
      }
    }
    for (VARIANT& v : values)
      VariantClear(&v);
    VariantClear(&result);
    // Fail frees the EXCEPINFO strings and raises; it runs after clearing, so the VARIANTs are
    // freed on this path too.
    if (FAILED(hr)) Fail(hr, info);
    if (!converted) RaiseComponentError(kTypeMismatch);
    return out;
  }

  ComValue GetProperty(const std::string& aName) override {
    const DISPID id = IdOf(aName);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO info{};
    const HRESULT hr = fDispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                         &none, &result, &info, nullptr);
    if (FAILED(hr)) Fail(hr, info);
    ComValue out = std::monostate{};
    // result is cleared whether the conversion succeeds or throws.
    try {
      out = FromVariant(result);
    } catch (...) {
      VariantClear(&result);
      throw;
    }
    VariantClear(&result);
    return out;
  }

  void SetProperty(const std::string& aName, const ComValue& aValue) override {
    const DISPID id = IdOf(aName);
    VARIANT value;
    ToVariant(aValue, value);
    // A property put must name its single argument DISPID_PROPERTYPUT.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    EXCEPINFO info{};
    const HRESULT hr = fDispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                                         &params, nullptr, &info, nullptr);
    VariantClear(&value);
    if (FAILED(hr)) Fail(hr, info);
  }

 private:
  DISPID IdOf(const std::string& aName) {
    std::wstring name = win32::Widen(aName);
    // GetIDsOfNames takes a non-const string array, hence the writable copy.
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = fDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) RaiseHresult(hr);
    return id;
  }

  [[noreturn]] static void Fail(HRESULT aCode, EXCEPINFO& aInfo) {
    // The deferred fill-in completes EXCEPINFO before it is read. The copy shares its BSTRs with
    // aInfo, and the guard frees them only as Fail unwinds, after RaiseHresult has already built
    // the message from them.
    if (aInfo.pfnDeferredFillIn != nullptr) aInfo.pfnDeferredFillIn(&aInfo);
    const EXCEPINFO copy = aInfo;
    struct Release {
      EXCEPINFO& info;
      ~Release() {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
      }
    } release{aInfo};
    // Only DISP_E_EXCEPTION carries meaningful EXCEPINFO, so every other code raises with the
    // HRESULT alone.
    RaiseHresult(aCode, aCode == DISP_E_EXCEPTION ? &copy : nullptr);
  }

  IDispatch* fDispatch;
};

}  // namespace

std::string ComponentErrorText(std::int32_t aCode) {
  const std::string_view own = OwnComponentErrorText(aCode);
  if (!own.empty()) return std::string(own);
  // The system's text, else the code itself.
  const std::string text = win32::SystemMessage(static_cast<DWORD>(aCode));
  // A text starting with "error " is replaced by the code's 32-bit pattern in eight upper-case hex
  // digits, so -1 gives Error 0xFFFFFFFF.
  if (text.rfind("error ", 0) != 0) return text;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX",
                static_cast<unsigned long>(static_cast<std::uint32_t>(aCode)));
  return std::string("Error ") + hex;
}

std::unique_ptr<ComObject> CreateComObject(std::string_view aClassId) {
  // The key is checked first, so a malformed identifier raises kInvalidClassString before any
  // lookup, and a factory registered in the process takes precedence over the system's class.
  const std::string key = ComClassKey(aClassId);
  const ComFactory factory = FindComFactory(key);
  if (!factory) {
    // The system's class, created in process or out of process as it is registered.
    EnsureComOnThisThread();
    const std::wstring text = win32::Widen(key);
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
    // CO_E_CLASSSTRING is reported as this layer's own kInvalidClassString, so it gets the same
    // text as a malformed key.
    if (FAILED(hr)) RaiseHresult(hr == CO_E_CLASSSTRING ? kInvalidClassString : hr);
    IDispatch* dispatch = nullptr;
    // Either an in-process or a local server is accepted; on success dispatch holds one reference,
    // which DispatchObject takes over.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) RaiseHresult(hr);
    return std::make_unique<DispatchObject>(dispatch);
  }
  std::unique_ptr<ComObject> object = factory();
  // A factory that returns no object counts as an unregistered class.
  if (!object) RaiseComponentError(kClassNotRegistered);
  return object;
}

}  // namespace zp::platform
