// GUI services: message boxes, the wait window, the notification-area icon, message
// processing, the quit request and the unhandled-exception event.  POSIX has no GUI toolkit here:
// the stand-ins keep the state and report what a user would have seen to a sink (the application
// log); a Windows build shows real windows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zp::platform::gui {

enum class MessageKind { Information, Error };

// Where the stand-ins report what would have been shown.
void SetReportSink(std::function<void(const std::string&)> aSink);
void Report(const std::string& aText);

// A modal message box with one OK button.
void ShowMessageBox(MessageKind aKind, const std::string& aText);
// The small always-on-top wait window: aClientWidth x aClientHeight pixels in aColor
// (0x00BBGGRR), centred on the screen, with aText (lines separated by CR LF) centred on it
// in white bold.  Showing it again replaces the text; closing a closed window does nothing.
void ShowWaitWindow(const std::string& aText, int aClientWidth, int aClientHeight, unsigned aColor);
void CloseWaitWindow();
// Lets the GUI framework process the messages that are waiting.
void ProcessMessages();
// Asks the GUI application to end (posts the quit request to its message loop).
void PostQuit();
bool QuitRequested();
void ResetQuitRequest();

bool AddNotifyIcon(std::uintptr_t aWindow, unsigned aCallbackMessage, unsigned aIconId,
                   unsigned aFlags);
bool DeleteNotifyIcon(unsigned aIconId);

// The application-wide unhandled-exception event.
void SetUnhandledExceptionHandler(std::function<void(const std::string&)> aHandler);
// Delivers an unhandled exception of the GUI framework to the handler (the framework's
// own job on Windows; tests use it here).
void RaiseUnhandledException(const std::string& aMessage);

}  // namespace zp::platform::gui
