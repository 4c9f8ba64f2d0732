#include "platform/library_entry.h"

#include <atomic>
#include <mutex>

#include "platform/win32/library_threads.h"
#include "platform/win32/wide_text.h"

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace zp::platform {
namespace {

std::once_flag gLoadOnce;
std::atomic<bool> gLoaded{false};
void (*gUnload)() = nullptr;

}  // namespace

void OnLibraryLoad(void (*)(), void (*aUnload)()) {
  // The load waits for the first call, outside the loader lock; the unload is run by the
  // entry point below.
  gUnload = aUnload;
}

void OnLibraryUnload(void (*)()) {
  // The C runtime's destructors run after DllMain: the unload has been done there, before
  // the library's static objects are destroyed.
}

void BeforeLibraryCall(void (*aLoad)()) {
  std::call_once(gLoadOnce, [aLoad] {
    aLoad();
    gLoaded = true;
  });
}

}  // namespace zp::platform

// The DLL's entry point, which the C runtime calls before it destroys the library's static
// objects.  DLL_PROCESS_DETACH comes either from the host's last FreeLibrary, which unloads
// only when no thread of the library holds the module any longer (no device is open, the
// application log has written everything), or from the end of the process, whose other
// threads the system has ended wherever they were.  Either way the unload runs here, on
// this thread, under the loader lock: it starts and waits for no thread, and the lines still
// queued (the STOP lines of the devices still open at the process's end among them) are
// written here.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD aReason, LPVOID) {
  if (aReason == DLL_PROCESS_DETACH) {
    zp::platform::win32::StopLibraryThreads();
    if (zp::platform::gLoaded && zp::platform::gUnload != nullptr) {
      try {
        zp::platform::gUnload();
      } catch (...) {
      }
    }
    __gnu_cxx::__freeres();
  }
  return TRUE;
}
