#include "platform/gui.h"

#include <atomic>
#include <mutex>

namespace zp::platform::gui {
namespace {

std::mutex gLock;
std::function<void(const std::string&)> gSink;
std::function<void(const std::string&)> gExceptionHandler;
std::atomic<bool> gQuit{false};

}  // namespace

void SetReportSink(std::function<void(const std::string&)> aSink) {
  std::lock_guard<std::mutex> lock(gLock);
  gSink = std::move(aSink);
}

void Report(const std::string& aText) {
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(gLock);
    sink = gSink;
  }
  if (sink) sink(aText);
}

void ShowMessageBox(MessageKind aKind, const std::string& aText) {
  Report(std::string(aKind == MessageKind::Error ? "Message box (error): " : "Message box: ") +
         aText);
}

void ProcessMessages() {}

void PostQuit() {
  gQuit = true;
  Report("Application quit requested");
}

bool QuitRequested() {
  return gQuit;
}
void ResetQuitRequest() {
  gQuit = false;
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
  std::lock_guard<std::mutex> lock(gLock);
  gExceptionHandler = std::move(aHandler);
}

void RaiseUnhandledException(const std::string& aMessage) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(gLock);
    handler = gExceptionHandler;
  }
  if (handler) handler(aMessage);
}

}  // namespace zp::platform::gui
