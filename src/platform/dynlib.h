// Dynamic libraries: load by path, look a symbol up, unload.
#pragma once

#include <string>

namespace zp::platform {

using LibraryHandle = void*;

// nullptr on failure; LastLibraryError() then says why.
LibraryHandle LoadLibrary(const std::string& aPath);
void* GetProcAddress(LibraryHandle aLibrary, const std::string& aName);
bool FreeLibrary(LibraryHandle aLibrary);
std::string LastLibraryError();

}  // namespace zp::platform
