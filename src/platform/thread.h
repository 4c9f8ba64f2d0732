// The threads the library starts (its log threads).  On Windows a thread holds a reference
// to the library's module from before it starts until it ends (it gives the reference back
// with FreeLibraryAndExitThread), so a host's FreeLibrary never unmaps code that one of them
// still runs: the DLL stays loaded until the host has freed it and its last thread has
// ended.  POSIX threads hold nothing: the library's unload (dlclose, exit) joins them.
#pragma once

#include <memory>

namespace zp::platform {

class LibraryThread {
 public:
  LibraryThread();
  ~LibraryThread();  // Join()
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  // Runs aBody(aArgument) on a new thread.  A thread started earlier by this object must
  // have been joined.  Raises std::system_error when the system makes no thread.
  void Start(void (*aBody)(void*), void* aArgument);
  // Waits until the thread has ended and forgets it; returns at once when none runs, and
  // without waiting while the library's threads are stopped (below).
  void Join();

 private:
  struct State;
  std::unique_ptr<State> fState;
};

// True while the library unloads on Windows (DLL_PROCESS_DETACH): no thread of the library
// runs then (the host's FreeLibrary unloads only once none holds the module, and a process
// that ends has had its other threads ended by the system, wherever they were), so none is
// started or waited for, and the work of the log threads is done by the unloading thread.
// Always false on POSIX.
bool LibraryThreadsStopped();

}  // namespace zp::platform
