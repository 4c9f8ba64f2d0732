// Loads the built shared library the way a point-of-sale host does and calls its exports
// (dlopen, call, release the strings, dlclose).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zppa/zppa.h>

#include "base/text.h"
#include "platform/dynlib.h"
#include "platform/ole_string.h"

namespace zp::test {

class LibraryHost {
 public:
  using BSTR = zppa_bstr;
  using Export16 = zppa_operation_fn;
  // The same operation declared with a 32-bit result, as some hosts do.
  using Export32 = std::uint32_t(ZPPA_CALL*)(BSTR, BSTR*, BSTR*);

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
    // The strings' allocator: the library's own on POSIX (no second reference to it, so
    // that Unload unloads it), the system's on Windows.
    const std::string stringModule = platform::OleStringModule(aPath);
    if (stringModule != aPath) fStrings = platform::LoadLibrary(stringModule);
    platform::LibraryHandle strings = fStrings != nullptr ? fStrings : fLib;
    fAlloc = reinterpret_cast<zppa_alloc_string_fn>(
        platform::GetProcAddress(strings, "SysAllocStringLen"));
    fLen =
        reinterpret_cast<zppa_string_length_fn>(platform::GetProcAddress(strings, "SysStringLen"));
    fFree =
        reinterpret_cast<zppa_free_string_fn>(platform::GetProcAddress(strings, "SysFreeString"));
  }
  ~LibraryHost() {
    Unload();
    if (fStrings != nullptr) platform::FreeLibrary(fStrings);
  }
  void Unload() {
    if (fLib != nullptr) platform::FreeLibrary(fLib);
    fLib = nullptr;
  }
  bool Loaded() const { return fLib != nullptr && fAlloc != nullptr; }

  BSTR Alloc(const std::string& aText) {
    const std::u16string u = text::Utf8ToUtf16(aText);
    return fAlloc(reinterpret_cast<const zppa_char*>(u.data()),
                  static_cast<std::uint32_t>(u.size()));
  }
  std::string Take(BSTR aText) {
    if (aText == nullptr) return {};
    const std::string s = text::Utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(aText), fLen(aText)));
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
  platform::LibraryHandle fStrings = nullptr;
  platform::LibraryHandle fLib = nullptr;
  zppa_alloc_string_fn fAlloc = nullptr;
  zppa_string_length_fn fLen = nullptr;
  zppa_free_string_fn fFree = nullptr;
};

}  // namespace zp::test
