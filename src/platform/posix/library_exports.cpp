// The OLE string allocator of the POSIX library: exported beside the nine operations so
// that a host releases what it receives with the allocator that made it.  (A Windows host
// uses the system's, in oleaut32.)
#include <cstdint>

#define ZPPA_BUILDING_LIBRARY
#include <zppa/zppa.h>

#include "platform/ole_string.h"

extern "C" ZPPA_API zppa_bstr SysAllocStringLen(const zppa_char* aData, std::uint32_t aLength) {
  return zp::platform::OleAllocString(aData, aLength);
}

extern "C" ZPPA_API std::uint32_t SysStringLen(zppa_bstr aString) {
  return zp::platform::OleStringLength(aString);
}

extern "C" ZPPA_API void SysFreeString(zppa_bstr aString) {
  zp::platform::OleFreeString(aString);
}
