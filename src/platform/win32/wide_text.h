// What every Windows service here shares: the system headers in the order they need,
// the conversions between the library's UTF-8 and the system's UTF-16, and the system's
// message text for an error code.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <oleauto.h>
#include <shellapi.h>
// clang-format on

#include <string>
#include <string_view>

// The library's own functions of these names are not the system's macros.
#undef LoadLibrary
#undef DeleteFile
#undef ReplaceFile

namespace zp::platform::win32 {

std::wstring Widen(std::string_view aUtf8);
std::string Narrow(std::wstring_view aUtf16);
// FormatMessageW's text for a system error code, without its line break; "error N" when
// the system has none.
std::string SystemMessage(DWORD aCode);
// The module (DLL or program) that holds the library's code.
HMODULE OwnModule();

}  // namespace zp::platform::win32
