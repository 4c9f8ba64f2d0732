// The shared library's entry points: the nine exported operations with C linkage and the
// load and unload hooks (the platform adds what else a host needs: the OLE string
// allocator on POSIX).  Everything else in the library is hidden.  The definitions below are
// checked against the public header: a C function whose parameters differ from its declaration
// there does not compile.
#include <cstdint>

// The exports return the 16-bit status widened to 32 bits with a zero upper half (see
// Status below); hosts declare the 16-bit type of the header.
#define ZPPA_BUILDING_LIBRARY
#define ZPPA_STATUS_TYPE std::uint32_t
#include <zppa/zppa.h>

#include "interface/exports.h"
#include "platform/library_entry.h"

#define ZP_EXPORT extern "C" ZPPA_API

using zp::ExportOperation;

namespace {

// The status is a 16-bit integer returned with the upper half of the 32-bit register
// zero: a host declaring a 16-bit result reads -1, one declaring 32 bits reads 65535.
std::uint32_t Status(std::int16_t aStatus) {
  return static_cast<std::uint16_t>(aStatus);
}

__attribute__((constructor)) void OnLoad() {
  zp::platform::OnLibraryLoad(&zp::LibraryLoad, &zp::LibraryUnload);
}
__attribute__((destructor)) void OnUnload() {
  zp::platform::OnLibraryUnload(&zp::LibraryUnload);
}

// The header's string type is the platform's (OLECHAR* on Windows); the library's is
// char16_t*, the same UTF-16 code units.
zp::BSTR In(zppa_bstr aString) {
  return reinterpret_cast<zp::BSTR>(aString);
}
zp::BSTR* Out(zppa_bstr* aString) {
  return reinterpret_cast<zp::BSTR*>(aString);
}

}  // namespace

#define ZP_OPERATION(Name)                                                                 \
  ZP_EXPORT zppa_status ZPPA_CALL Name(zppa_bstr aXml, zppa_bstr* aOutput,                 \
                                       zppa_bstr* aErrorMessage) {                         \
    zp::platform::BeforeLibraryCall(&zp::LibraryLoad);                                     \
    return Status(                                                                         \
        zp::RunExport(ExportOperation::Name, In(aXml), Out(aOutput), Out(aErrorMessage))); \
  }

ZP_OPERATION(OPEN)
ZP_OPERATION(CLOSE)
ZP_OPERATION(PAY)
ZP_OPERATION(REPRINT)
ZP_OPERATION(GETSTATUS)
ZP_OPERATION(DAYCLOSE)
ZP_OPERATION(GETTOTALS)
ZP_OPERATION(VERIFYTRAN)

ZP_EXPORT zppa_status ZPPA_CALL VERSION(zppa_bstr aXml, zppa_bstr* aOutput,
                                        zppa_bstr* aErrorMessage) {
  zp::platform::BeforeLibraryCall(&zp::LibraryLoad);
  return Status(zp::RunVersion(In(aXml), Out(aOutput), Out(aErrorMessage)));
}
