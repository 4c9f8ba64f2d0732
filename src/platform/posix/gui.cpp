#include "platform/gui.h"
#include "platform/shared/gui_report.h"

#include <atomic>
#include <mutex>

namespace zp::platform::gui {
namespace {

// Function-local: the library's load hook runs before the constructors of namespace-scope
// objects (and the unload hook before any destructor).
struct GuiState {
  std::mutex lock;
  std::function<void(const std::string&)> exceptionHandler;
  // Atomic, so the quit request can be set and read from different threads without taking the
  // mutex.
  std::atomic<bool> quit{false};
};
GuiState& State() {
  static GuiState state;
  return state;
}

}  // namespace

void ShowMessageBox(MessageKind aKind, const std::string& aText) {
  Report(MessageBoxLine(aKind, aText));
}

void ShowWaitWindow(const std::string& aText, int, int, unsigned) {
  Report(WaitWindowLine(aText));
}

void CloseWaitWindow() {
  Report("Wait window closed");
}

void ProcessMessages() {}

void PostQuit() {
  State().quit = true;
  Report("Application quit requested");
}

bool QuitRequested() {
  return State().quit;
}
void ResetQuitRequest() {
  State().quit = false;
}

bool AddNotifyIcon(std::uintptr_t, unsigned, unsigned aIconId, unsigned) {
  Report("Notification icon " + std::to_string(aIconId) + " shown");
  return true;
}

bool DeleteNotifyIcon(unsigned aIconId) {
  Report("Notification icon " + std::to_string(aIconId) + " removed");
  return true;
}

void SetUnhandledExceptionHandler(std::function<void(const std::string&)> aHandler) {
  std::lock_guard<std::mutex> lock(State().lock);
  State().exceptionHandler = std::move(aHandler);
}

void RaiseUnhandledException(const std::string& aMessage) {
  // The handler is copied under the lock and called outside it, so a handler that calls
  // SetUnhandledExceptionHandler does not block on the non-recursive mutex.
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(State().lock);
    handler = State().exceptionHandler;
  }
  if (handler) handler(aMessage);
}

}  // namespace zp::platform::gui
