/*
 * Keeps a dynamic library loaded for the transport's lifetime and hands out the addresses of its
 * exported functions; loading happens in the constructor and unloading in the destructor.
 */
#include "io/io_handler_dll.h"

#include "base/errors.h"

namespace zp {
namespace {

constexpr auto let_info = tZP_MessageType::let_info;

}  // namespace

kIOHandler_Dll::kIOHandler_Dll(const kConnection* aConnection, const std::string& aDirectory,
                               const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {
  // Without a connection the name is empty, and the load is still attempted; a failed load raises
  // an error.
  const std::string name = aConnection != nullptr ? aConnection->LibraryName : std::string();
  WriteLog(let_info, "kIOHandler_Dll.Create", "Loading DLL " + name);
  fLibraryHandle = platform::LoadLibrary(name);
  if (fLibraryHandle == nullptr) {
    // The loader's failure is read straight after the failed load, so the message and code
    // describe that attempt.
    const platform::LibraryLoadFailure failure = platform::LastLoadFailure();
    throw EZPError("Unable to Load Library " + name + ". " + failure.message + " [" +
                   std::to_string(failure.code) + "]");
  }
  WriteLog(let_info, "kIOHandler_Dll.Create", "DLL Loaded successfully");
}

// The library is freed only when it was loaded. This runs before the base destructor, so the
// unload lines are logged before the STOP line.
kIOHandler_Dll::~kIOHandler_Dll() {
  if (fLibraryHandle != nullptr) {
    WriteLog(let_info, "kIOHandler_Dll.Destroy", "Unloading DLL");
    platform::FreeLibrary(fLibraryHandle);
    fLibraryHandle = nullptr;
    WriteLog(let_info, "kIOHandler_Dll.Destroy", "DLL Unloaded Successfully");
  }
}

// The lookup is done by name on each call; a missing export raises an error instead of returning
// null.
void* kIOHandler_Dll::GetAddress(const std::string& aProcName) {
  void* address = platform::GetProcAddress(fLibraryHandle, aProcName);
  if (address == nullptr) throw EZPError("Unable to get address for procedure " + aProcName);
  return address;
}

std::string kIOHandler_Dll::ReadAll() {
  throw EZPError("ReadAll Unsupported");
}

bool kIOHandler_Dll::InputBufferContainsData() {
  throw EZPError("InputBufferContainsData Unsupported");
}

}  // namespace zp
