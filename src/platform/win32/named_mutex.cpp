#include "platform/named_mutex.h"

#include <map>
#include <mutex>

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

// A Windows mutex is recursive for its owning thread; the names this process holds are
// kept so that a second acquisition in the process is refused, as in another process.
struct Held {
  std::mutex lock;
  std::map<std::uintptr_t, std::wstring> byHandle;
};
Held& HeldNames() {
  static Held held;
  return held;
}

}  // namespace

std::uintptr_t TryAcquireNamedMutex(const std::string& aName) {
  // '\' separates a kernel object namespace from the name: inside the name it becomes '_'.
  std::wstring name = win32::Widen(aName);
  for (wchar_t& c : name)
    if (c == L'\\') c = L'_';
  Held& held = HeldNames();
  std::lock_guard<std::mutex> guard(held.lock);
  for (const auto& [handle, heldName] : held.byHandle)
    if (heldName == name) return 0;
  // The global namespace gives one holder per machine whatever the session; where it is
  // refused, the session's own namespace serves.  The system releases the mutex
  // (abandoned) when its holder dies.
  HANDLE h = CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  if (h == nullptr) h = CreateMutexW(nullptr, FALSE, name.c_str());
  if (h == nullptr) return 0;
  const DWORD r = WaitForSingleObject(h, 0);
  if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
    CloseHandle(h);
    return 0;
  }
  const auto handle = reinterpret_cast<std::uintptr_t>(h);
  held.byHandle[handle] = name;
  return handle;
}

void ReleaseNamedMutex(std::uintptr_t aHandle) {
  if (aHandle == 0) return;
  {
    Held& held = HeldNames();
    std::lock_guard<std::mutex> guard(held.lock);
    held.byHandle.erase(aHandle);
  }
  const auto h = reinterpret_cast<HANDLE>(aHandle);
  ReleaseMutex(h);  // fails on a thread that does not own it; closing abandons it then
  CloseHandle(h);
}

}  // namespace zp::platform
