// Threads made with CreateThread around a reference to the library's module: taken by the
// starting thread before the new one exists, given back by the new thread as its very last
// act (FreeLibraryAndExitThread: the system frees the module and ends the thread without
// returning into the library's code).
#include "platform/thread.h"

#include <atomic>
#include <system_error>

#include "platform/win32/library_threads.h"
#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

std::atomic<bool> gStopped{false};

struct Launch {
  void (*body)(void*);
  void* argument;
  HMODULE module;
};

DWORD WINAPI RunThread(LPVOID aLaunch) {
  const Launch launch = *static_cast<Launch*>(aLaunch);
  delete static_cast<Launch*>(aLaunch);
  try {
    launch.body(launch.argument);
  } catch (...) {
    // The bodies report their own failures; nothing may leave a thread.
  }
  FreeLibraryAndExitThread(launch.module, 0);
}

}  // namespace

struct LibraryThread::State {
  HANDLE handle = nullptr;
};

LibraryThread::LibraryThread() : fState(std::make_unique<State>()) {}

LibraryThread::~LibraryThread() {
  Join();
}

void LibraryThread::Start(void (*aBody)(void*), void* aArgument) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&RunThread), &module))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "GetModuleHandleExW");
  auto* launch = new Launch{aBody, aArgument, module};
  fState->handle = CreateThread(nullptr, 0, RunThread, launch, 0, nullptr);
  if (fState->handle == nullptr) {
    const DWORD error = GetLastError();
    delete launch;
    FreeLibrary(module);
    throw std::system_error(static_cast<int>(error), std::system_category(), "CreateThread");
  }
}

void LibraryThread::Join() {
  if (fState->handle == nullptr) return;
  if (!LibraryThreadsStopped()) WaitForSingleObject(fState->handle, INFINITE);
  CloseHandle(fState->handle);
  fState->handle = nullptr;
}

bool LibraryThreadsStopped() {
  return gStopped.load();
}

namespace win32 {

void StopLibraryThreads() {
  gStopped = true;
}

}  // namespace win32
}  // namespace zp::platform
