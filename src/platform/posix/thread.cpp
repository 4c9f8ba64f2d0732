/*
 * Runs a library thread on std::thread, joining it in Join or the destructor.
 */
#include "platform/thread.h"

#include <thread>

namespace zp::platform {

struct LibraryThread::State {
  std::thread thread;
};

LibraryThread::LibraryThread() : fState(std::make_unique<State>()) {}

LibraryThread::~LibraryThread() {
  Join();
}

void LibraryThread::Start(void (*aBody)(void*), void* aArgument) {
  fState->thread = std::thread(aBody, aArgument);
}

void LibraryThread::Join() {
  if (fState->thread.joinable()) fState->thread.join();
}

// On POSIX this always reports that threads have not been stopped.
bool LibraryThreadsStopped() {
  return false;
}

}  // namespace zp::platform
