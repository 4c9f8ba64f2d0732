// OLE strings come from the system's allocator (oleaut32), so the host releases what the
// library hands out with its own SysFreeString.
#include "platform/ole_string.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {

BSTR OleAllocString(const char16_t* aData, std::uint32_t aLength) {
  return reinterpret_cast<BSTR>(
      ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(aData), static_cast<UINT>(aLength)));
}

std::uint32_t OleStringLength(const char16_t* aString) {
  return ::SysStringLen(reinterpret_cast<::BSTR>(const_cast<char16_t*>(aString)));
}

void OleFreeString(BSTR aString) {
  ::SysFreeString(reinterpret_cast<::BSTR>(aString));
}

std::string OleStringModule(const std::string&) {
  return "oleaut32.dll";
}

}  // namespace zp::platform
