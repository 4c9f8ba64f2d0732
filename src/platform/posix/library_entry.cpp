#include "platform/library_entry.h"

namespace zp::platform {

void OnLibraryLoad(void (*aLoad)()) {
  aLoad();
}

void OnLibraryUnload(void (*aUnload)()) {
  aUnload();
}

void BeforeLibraryCall(void (*)()) {}

}  // namespace zp::platform
