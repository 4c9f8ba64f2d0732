#include "platform/dynlib.h"

#include <dlfcn.h>

namespace zp::platform {
namespace {

// Set when LoadLibrary refused a request before reaching the loader (dlerror would then
// report nothing, or an older failure).
thread_local const char* tRefusal = nullptr;

constexpr std::uint32_t kModNotFound = 126;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kBadExeFormat = 193;
constexpr std::uint32_t kProcNotFound = 127;

}  // namespace

std::string SharedLibraryFileName(const std::string& aBaseName) {
  return "lib" + aBaseName + ".so";
}

LibraryHandle LoadLibrary(const std::string& aPath) {
  tRefusal = nullptr;
  // dlopen("") would hand out the main program instead of failing.
  if (aPath.empty()) {
    tRefusal = "no library name given";
    return nullptr;
  }
  return dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(LibraryHandle aLibrary, const std::string& aName) {
  return aLibrary != nullptr ? dlsym(aLibrary, aName.c_str()) : nullptr;
}

bool FreeLibrary(LibraryHandle aLibrary) {
  return aLibrary != nullptr && dlclose(aLibrary) == 0;
}

std::string LastLibraryError() {
  if (tRefusal != nullptr) {
    const char* refusal = tRefusal;
    tRefusal = nullptr;
    return refusal;
  }
  const char* e = dlerror();
  return e != nullptr ? e : "";
}

LibraryLoadFailure LastLoadFailure() {
  LibraryLoadFailure f;
  f.message = LastLibraryError();
  const auto has = [&f](const char* aPart) { return f.message.find(aPart) != std::string::npos; };
  if (has("Permission denied")) {
    f.code = kAccessDenied;
  } else if (has("invalid ELF header") || has("wrong ELF class") || has("file too short") ||
             has("ELF file")) {
    f.code = kBadExeFormat;
  } else if (has("undefined symbol")) {
    f.code = kProcNotFound;
  } else {
    f.code = kModNotFound;  // not found, or any other reason the module could not be loaded
  }
  return f;
}

}  // namespace zp::platform
