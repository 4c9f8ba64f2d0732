#include "platform/dynlib.h"

#include <dlfcn.h>

namespace zp::platform {

LibraryHandle LoadLibrary(const std::string& aPath) {
  return dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(LibraryHandle aLibrary, const std::string& aName) {
  return aLibrary != nullptr ? dlsym(aLibrary, aName.c_str()) : nullptr;
}

bool FreeLibrary(LibraryHandle aLibrary) {
  return aLibrary != nullptr && dlclose(aLibrary) == 0;
}

std::string LastLibraryError() {
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

}  // namespace zp::platform
