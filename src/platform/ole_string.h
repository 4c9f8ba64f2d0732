// OLE wide strings for the export boundary: a length prefix (byte count) before the
// UTF-16LE code units and a terminating zero; the pointer handed out points at the first
// code unit.  Windows uses the system allocator; POSIX has this compatible one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zp::platform {

using BSTR = char16_t*;

BSTR OleAllocString(const char16_t* aData, std::uint32_t aLength);
std::uint32_t OleStringLength(const char16_t* aString);
void OleFreeString(BSTR aString);

// The module whose SysAllocStringLen, SysStringLen and SysFreeString a host uses for the
// strings of the library at aLibraryPath: the library itself on POSIX, the system's
// oleaut32.dll on Windows.
std::string OleStringModule(const std::string& aLibraryPath);

}  // namespace zp::platform
