// Set by the DLL's entry point as the library unloads: from then on no thread of the
// library runs (see platform/thread.h).
#pragma once

namespace zp::platform::win32 {

void StopLibraryThreads();

}  // namespace zp::platform::win32
