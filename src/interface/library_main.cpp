// The shared library's entry points: the nine exported operations with C linkage, the
// OLE string allocator a host uses to release what it receives, and the load and unload
// hooks.  Everything else in the library is hidden.  The definitions below are checked
// against the public header: a C function whose parameters differ from its declaration
// there does not compile.
#include <cstdint>
#include <cstdlib>

// The exports return the 16-bit status widened to 32 bits with a zero upper half (see
// Status below); hosts declare the 16-bit type of the header.
#define ZPPA_BUILDING_LIBRARY
#define ZPPA_STATUS_TYPE std::uint32_t
#include <zppa/zppa.h>

#include "interface/exports.h"

#define ZP_EXPORT extern "C" ZPPA_API

using zp::BSTR;
using zp::ExportOperation;

namespace {

// The status is a 16-bit integer returned with the upper half of the 32-bit register
// zero: a host declaring a 16-bit result reads -1, one declaring 32 bits reads 65535.
std::uint32_t Status(std::int16_t aStatus) {
  return static_cast<std::uint16_t>(aStatus);
}

// A host that exits with the library still loaded runs the exit handlers (among them the
// destructors of the library's function-local statics) before the library's destructor:
// devices closed from there would log through objects already destroyed.  So the unload
// is also registered as an exit handler once the load has made those objects, which runs
// it before them.  Unloading twice is harmless; dlclose runs the destructor first.
void OnProcessExit() {
  zp::LibraryUnload();
}

__attribute__((constructor)) void OnLoad() {
  zp::LibraryLoad();
  std::atexit(OnProcessExit);
}
__attribute__((destructor)) void OnUnload() {
  zp::LibraryUnload();
}

}  // namespace

#define ZP_OPERATION(Name)                                                              \
  ZP_EXPORT zppa_status ZPPA_CALL Name(BSTR aXml, BSTR* aOutput, BSTR* aErrorMessage) { \
    return Status(zp::RunExport(ExportOperation::Name, aXml, aOutput, aErrorMessage));  \
  }

ZP_OPERATION(OPEN)
ZP_OPERATION(CLOSE)
ZP_OPERATION(PAY)
ZP_OPERATION(REPRINT)
ZP_OPERATION(GETSTATUS)
ZP_OPERATION(DAYCLOSE)
ZP_OPERATION(GETTOTALS)
ZP_OPERATION(VERIFYTRAN)

ZP_EXPORT zppa_status ZPPA_CALL VERSION(BSTR aXml, BSTR* aOutput, BSTR* aErrorMessage) {
  return Status(zp::RunVersion(aXml, aOutput, aErrorMessage));
}

ZP_EXPORT BSTR SysAllocStringLen(const char16_t* aData, std::uint32_t aLength) {
  return zp::platform::OleAllocString(aData, aLength);
}

ZP_EXPORT std::uint32_t SysStringLen(BSTR aString) {
  return zp::platform::OleStringLength(aString);
}

ZP_EXPORT void SysFreeString(BSTR aString) {
  zp::platform::OleFreeString(aString);
}
