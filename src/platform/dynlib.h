// Dynamic libraries: load by path, look a symbol up, unload.
#pragma once

#include <cstdint>
#include <string>

namespace zp::platform {

using LibraryHandle = void*;

// The file name of the shared library aBaseName: lib<name>.so on POSIX, <name>.dll on
// Windows.
std::string SharedLibraryFileName(const std::string& aBaseName);

// nullptr on failure; LastLibraryError() then says why.
LibraryHandle LoadLibrary(const std::string& aPath);
void* GetProcAddress(LibraryHandle aLibrary, const std::string& aName);
bool FreeLibrary(LibraryHandle aLibrary);
std::string LastLibraryError();

// Why the last LoadLibrary of this thread failed: the loader's own message and the
// system error code a Windows loader gives for that cause (126 module not found, 5 access
// denied, 193 not a valid library, 127 a symbol the library needs is missing).  Reads the
// loader's pending error, as LastLibraryError does.
struct LibraryLoadFailure {
  std::uint32_t code = 0;
  std::string message;
};
LibraryLoadFailure LastLoadFailure();

}  // namespace zp::platform
