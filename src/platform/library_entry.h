// When the library's load and unload work runs.  POSIX runs both from the library's
// constructor and destructor.  Windows runs DLL initialisation under the loader lock: the
// load runs instead before the first operation is served, and the unload from the DLL's
// entry point at DLL_PROCESS_DETACH, when no thread of the library runs any longer (see
// platform/thread.h): after the host's last FreeLibrary once the last device is closed, or
// at the end of the process.
#pragma once

namespace zp::platform {

// From the library's constructor and destructor.  aUnload is also what a process exit
// without an unload must run (POSIX: an exit handler, see there).
void OnLibraryLoad(void (*aLoad)(), void (*aUnload)());
void OnLibraryUnload(void (*aUnload)());
// At the start of every exported operation: runs aLoad once if the constructor left it.
void BeforeLibraryCall(void (*aLoad)());

}  // namespace zp::platform
