// Loads the built shared library the way a point-of-sale host does and calls its exports
// (dlopen, call, release the strings, dlclose).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zppa/zppa.h>

#include "base/text.h"
#include "platform/dynlib.h"

namespace zp::test {

class LibraryHost {
 public:
  using BSTR = zppa_bstr;
  using Export16 = zppa_operation_fn;
  // The same operation declared with a 32-bit result, as some hosts do.
  using Export32 = std::uint32_t (*)(BSTR, BSTR*, BSTR*);

  struct Result {
    std::int16_t status = 0;
    std::string output;
    std::string error;
    bool errorNull = true;
    bool outputNull = true;
  };

  explicit LibraryHost(const std::string& aPath) {
    fLib = platform::LoadLibrary(aPath);
    if (fLib == nullptr) ADD_FAILURE() << platform::LastLibraryError();
    fAlloc =
        reinterpret_cast<zppa_alloc_string_fn>(platform::GetProcAddress(fLib, "SysAllocStringLen"));
    fLen = reinterpret_cast<zppa_string_length_fn>(platform::GetProcAddress(fLib, "SysStringLen"));
    fFree = reinterpret_cast<zppa_free_string_fn>(platform::GetProcAddress(fLib, "SysFreeString"));
  }
  ~LibraryHost() { Unload(); }
  void Unload() {
    if (fLib != nullptr) platform::FreeLibrary(fLib);
    fLib = nullptr;
  }
  bool Loaded() const { return fLib != nullptr && fAlloc != nullptr; }

  BSTR Alloc(const std::string& aText) {
    const std::u16string u = text::Utf8ToUtf16(aText);
    return fAlloc(u.data(), static_cast<std::uint32_t>(u.size()));
  }
  std::string Take(BSTR aText) {
    if (aText == nullptr) return {};
    const std::string s = text::Utf16ToUtf8(std::u16string_view(aText, fLen(aText)));
    fFree(aText);
    return s;
  }

  Result Call(const std::string& aExport, const std::string& aRequest) {
    auto fn = reinterpret_cast<Export16>(platform::GetProcAddress(fLib, aExport));
    Result r;
    if (fn == nullptr) {
      ADD_FAILURE() << "no export " << aExport;
      return r;
    }
    BSTR in = Alloc(aRequest);
    BSTR out = nullptr;
    BSTR err = nullptr;
    r.status = fn(in, &out, &err);
    r.outputNull = out == nullptr;
    r.errorNull = err == nullptr;
    r.output = Take(out);
    r.error = Take(err);
    fFree(in);
    return r;
  }
  // The same call through a 32-bit declaration of the result.
  std::uint32_t Call32(const std::string& aExport, const std::string& aRequest) {
    auto fn = reinterpret_cast<Export32>(platform::GetProcAddress(fLib, aExport));
    BSTR in = Alloc(aRequest);
    BSTR out = nullptr;
    BSTR err = nullptr;
    const std::uint32_t status = fn(in, &out, &err);
    Take(out);
    Take(err);
    fFree(in);
    return status;
  }
  void* Symbol(const std::string& aName) { return platform::GetProcAddress(fLib, aName); }

 private:
  platform::LibraryHandle fLib = nullptr;
  zppa_alloc_string_fn fAlloc = nullptr;
  zppa_string_length_fn fLen = nullptr;
  zppa_free_string_fn fFree = nullptr;
};

}  // namespace zp::test
