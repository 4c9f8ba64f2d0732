// Libraries loaded with LoadLibraryW; failures carry GetLastError's code and the system's
// text for it.
#include "platform/dynlib.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

// Per-thread failure state read by LastLibraryError: either a refusal text set without any system
// call, or the system error code of the last failed call. Being thread_local, each thread reads
// only its own failure.
thread_local const char* tRefusal = nullptr;
thread_local DWORD tLastError = 0;

}  // namespace

std::string SharedLibraryFileName(const std::string& aBaseName) {
  return aBaseName + ".dll";
}

LibraryHandle LoadLibrary(const std::string& aPath) {
  // Both are cleared first, so a later LastLibraryError reports only this load. A successful load
  // leaves both empty.
  tRefusal = nullptr;
  tLastError = 0;
  if (aPath.empty()) {
    tRefusal = "no library name given";
    return nullptr;
  }
  // No "cannot find the module" dialog for a missing library: the caller reports it.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE m = LoadLibraryW(win32::Widen(aPath).c_str());
  if (m == nullptr) tLastError = GetLastError();
  SetErrorMode(oldMode);
  return reinterpret_cast<LibraryHandle>(m);
}

void* GetProcAddress(LibraryHandle aLibrary, const std::string& aName) {
  if (aLibrary == nullptr) return nullptr;
  FARPROC p = ::GetProcAddress(static_cast<HMODULE>(aLibrary), aName.c_str());
  // A failed lookup overwrites whatever code the last load left. A found symbol leaves the state
  // as it was.
  if (p == nullptr) tLastError = GetLastError();
  return reinterpret_cast<void*>(p);
}

bool FreeLibrary(LibraryHandle aLibrary) {
  return aLibrary != nullptr && ::FreeLibrary(static_cast<HMODULE>(aLibrary)) != 0;
}

std::string LastLibraryError() {
  // Each failure is reported once. A refusal is returned before a system code, and whichever is
  // returned is cleared, so an immediate second call returns an empty string.
  if (tRefusal != nullptr) {
    const char* refusal = tRefusal;
    tRefusal = nullptr;
    return refusal;
  }
  if (tLastError == 0) return "";
  const DWORD code = tLastError;
  tLastError = 0;
  return win32::SystemMessage(code);
}

LibraryLoadFailure LastLoadFailure() {
  LibraryLoadFailure f;
  // The code is read before LastLibraryError clears the state. A refusal gets the fixed code 126
  // instead of the 0 that tLastError holds then.
  f.code = tRefusal != nullptr ? 126u : static_cast<std::uint32_t>(tLastError);
  f.message = LastLibraryError();
  return f;
}

}  // namespace zp::platform
