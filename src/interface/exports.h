// The exported operations as the library runs them: the OLE strings in and out, the
// wrapper of the operation, and the status.  No exception leaves these functions.  The
// C entry points of the shared library call them; tests call them directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ole_string.h"

namespace zp {

using platform::BSTR;

enum class ExportOperation {
  OPEN,
  CLOSE,
  PAY,
  REPRINT,
  GETSTATUS,
  DAYCLOSE,
  GETTOTALS,
  VERIFYTRAN
};

std::int16_t RunExport(ExportOperation aOperation, BSTR aXml, BSTR* aOutput, BSTR* aErrorMessage);
std::int16_t RunVersion(BSTR aXml, BSTR* aOutput, BSTR* aErrorMessage);

// Load: the application object, then the driver registry and device table, then the
// driver registrations.  Unload runs the reverse, the device table first.
void LibraryLoad();
void LibraryUnload();
// The message of a failed load ("" after a good one); every export then reports it.
const std::string& LibraryLoadError();

std::string FromBstr(BSTR aText);
BSTR ToBstr(const std::string& aText);  // nullptr for an empty text

}  // namespace zp
