#include "platform/library_entry.h"

#include <cstdlib>

namespace zp::platform {
namespace {

void (*gUnload)() = nullptr;

void OnProcessExit() {
  if (gUnload != nullptr) gUnload();
}

}  // namespace

// A host that exits with the library still loaded runs the exit handlers (among them the
// destructors of the library's function-local statics) before the library's destructor:
// devices closed from there would log through objects already destroyed.  So the unload
// is also registered as an exit handler once the load has made those objects, which runs
// it before them.  Unloading twice is harmless; dlclose runs the destructor first.
void OnLibraryLoad(void (*aLoad)(), void (*aUnload)()) {
  aLoad();
  gUnload = aUnload;
  std::atexit(OnProcessExit);
}

void OnLibraryUnload(void (*aUnload)()) {
  aUnload();
}

void BeforeLibraryCall(void (*)()) {}

}  // namespace zp::platform
