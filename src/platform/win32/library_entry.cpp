#include "platform/library_entry.h"

#include <mutex>

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

std::once_flag gLoaded;

}  // namespace

void OnLibraryLoad(void (*)(), void (*)()) {
  // Pinned: FreeLibrary never unmaps the code that the log threads run.  The load itself
  // waits for the first call, outside the loader lock.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&OnLibraryLoad), &self);
}

void OnLibraryUnload(void (*)()) {
  // Reached only when the process ends: its other threads are gone already, perhaps
  // holding locks, so nothing is released here; the system reclaims it all.
}

void BeforeLibraryCall(void (*aLoad)()) {
  std::call_once(gLoaded, aLoad);
}

}  // namespace zp::platform
