// When the library's load and unload work runs.  POSIX runs both from the library's
// constructor and destructor.  Windows runs DLL initialisation under the loader lock, where
// starting or joining a thread (the log threads) blocks forever: the load runs instead
// before the first operation is served, the DLL stays mapped once loaded (its log threads
// run its code), and at process end the system reclaims what the unload would release.
#pragma once

namespace zp::platform {

// From the library's constructor and destructor.  aUnload is also what a process exit
// without an unload must run (POSIX: an exit handler, see there).
void OnLibraryLoad(void (*aLoad)(), void (*aUnload)());
void OnLibraryUnload(void (*aUnload)());
// At the start of every exported operation: runs aLoad once if the constructor left it.
void BeforeLibraryCall(void (*aLoad)());

}  // namespace zp::platform
