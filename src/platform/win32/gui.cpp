// GUI services as Windows windows: MessageBoxW, a topmost pop-up for the wait window, the
// shell's notification icon and the thread's message queue.  Every event is also reported
// to the sink (the application log), as on platforms without windows, so the log tells what
// the user saw.  The unhandled-exception event is the library's own: it receives what its
// own window procedure fails with; nothing is installed for the process (the host's crashes
// and its crash reporter are the host's).
#include "platform/gui.h"
#include "platform/shared/gui_report.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>

#include "platform/win32/wide_text.h"

namespace zp::platform::gui {
namespace {

struct GuiState {
  std::mutex lock;
  std::function<void(const std::string&)> exceptionHandler;
  std::atomic<bool> quit{false};
  std::map<unsigned, HWND> iconWindows;  // the window each notification icon was added for
};
GuiState& State() {
  static GuiState state;
  return state;
}

// The wait window belongs to the thread that showed it (its messages are processed there).
struct WaitWindow {
  HWND window = nullptr;
  HFONT font = nullptr;
  std::wstring text;
  COLORREF color = 0;
};
thread_local WaitWindow tWait;

constexpr const wchar_t* kWaitClass = L"ZPPA_PLANET_10_Wait";

void PaintWaitWindow(HWND aWindow) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(aWindow, &ps);
  RECT r;
  GetClientRect(aWindow, &r);
  HBRUSH brush = CreateSolidBrush(tWait.color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  HGDIOBJ oldFont = tWait.font != nullptr ? SelectObject(dc, tWait.font) : nullptr;
  // DrawTextW centres one line vertically only: measure the block, then centre it.
  RECT measure = r;
  DrawTextW(dc, tWait.text.c_str(), -1, &measure, DT_CALCRECT | DT_CENTER | DT_NOPREFIX);
  const LONG height = measure.bottom - measure.top;
  RECT place{r.left, r.top + (r.bottom - r.top - height) / 2, r.right, r.bottom};
  DrawTextW(dc, tWait.text.c_str(), -1, &place, DT_CENTER | DT_NOPREFIX);
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  EndPaint(aWindow, &ps);
}

// No exception crosses the system's frames of the message dispatch: what the library's own
// window code fails with goes to the unhandled-exception event, as a GUI framework's
// application object does for its message loop.
LRESULT CALLBACK WaitProc(HWND aWindow, UINT aMessage, WPARAM aW, LPARAM aL) {
  try {
    if (aMessage == WM_PAINT) {
      PaintWaitWindow(aWindow);
      return 0;
    }
  } catch (const std::exception& e) {
    RaiseUnhandledException(e.what());
    return 0;
  } catch (...) {
    RaiseUnhandledException("Unknown exception in the wait window");
    return 0;
  }
  return DefWindowProcW(aWindow, aMessage, aW, aL);
}

// The wait window's class, registered on first use.  Windows keeps a DLL's classes after
// the DLL is unloaded: the class goes with the library's static objects, so that a reload
// registers its own window procedure.
struct WaitClass {
  bool registered = false;
  WaitClass() {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = WaitProc;
    c.hInstance = win32::OwnModule();
    c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
    c.lpszClassName = kWaitClass;
    registered = RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }
  ~WaitClass() {
    if (registered) UnregisterClassW(kWaitClass, win32::OwnModule());
  }
};

bool RegisterWaitClass() {
  static const WaitClass waitClass;
  return waitClass.registered;
}

}  // namespace

void ShowMessageBox(MessageKind aKind, const std::string& aText) {
  Report(MessageBoxLine(aKind, aText));
  const UINT icon = aKind == MessageKind::Error ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBoxW(nullptr, win32::Widen(aText).c_str(), L"ZPPA_PLANET_10",
              MB_OK | icon | MB_TOPMOST | MB_SETFOREGROUND | MB_TASKMODAL);
}

void ShowWaitWindow(const std::string& aText, int aClientWidth, int aClientHeight,
                    unsigned aColor) {
  Report(WaitWindowLine(aText));
  tWait.text = win32::Widen(aText);
  tWait.color = static_cast<COLORREF>(aColor);
  if (!RegisterWaitClass()) return;
  RECT r{0, 0, aClientWidth, aClientHeight};
  const DWORD style = WS_POPUP | WS_BORDER;
  const DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  if (tWait.window == nullptr) {
    if (tWait.font == nullptr)
      tWait.font = CreateFontW(-13, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_SWISS, L"Tahoma");
    tWait.window = CreateWindowExW(exStyle, kWaitClass, L"", style, x, y, w, h, nullptr, nullptr,
                                   win32::OwnModule(), nullptr);
    if (tWait.window == nullptr) return;  // no desktop (a service, a headless session)
  } else {
    SetWindowPos(tWait.window, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE);
  }
  ShowWindow(tWait.window, SW_SHOWNOACTIVATE);
  InvalidateRect(tWait.window, nullptr, TRUE);
  UpdateWindow(tWait.window);
}

void CloseWaitWindow() {
  Report("Wait window closed");
  if (tWait.window != nullptr) DestroyWindow(tWait.window);
  tWait.window = nullptr;
  if (tWait.font != nullptr) DeleteObject(tWait.font);
  tWait.font = nullptr;
}

void ProcessMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      State().quit = true;
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void PostQuit() {
  State().quit = true;
  Report("Application quit requested");
  PostQuitMessage(0);
}

bool QuitRequested() {
  return State().quit;
}
void ResetQuitRequest() {
  State().quit = false;
}

bool AddNotifyIcon(std::uintptr_t aWindow, unsigned aCallbackMessage, unsigned aIconId,
                   unsigned aFlags) {
  Report("Notification icon " + std::to_string(aIconId) + " shown");
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = reinterpret_cast<HWND>(aWindow);
  data.uID = aIconId;
  data.uFlags = aFlags;
  data.uCallbackMessage = aCallbackMessage;
  data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  {
    std::lock_guard<std::mutex> lock(State().lock);
    State().iconWindows[aIconId] = data.hWnd;
  }
  return Shell_NotifyIconW(NIM_ADD, &data) != 0;
}

bool DeleteNotifyIcon(unsigned aIconId) {
  Report("Notification icon " + std::to_string(aIconId) + " removed");
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.uID = aIconId;
  {
    // The icon belongs to the window it was added for.
    std::lock_guard<std::mutex> lock(State().lock);
    const auto it = State().iconWindows.find(aIconId);
    if (it != State().iconWindows.end()) {
      data.hWnd = it->second;
      State().iconWindows.erase(it);
    }
  }
  return Shell_NotifyIconW(NIM_DELETE, &data) != 0;
}

void SetUnhandledExceptionHandler(std::function<void(const std::string&)> aHandler) {
  std::lock_guard<std::mutex> lock(State().lock);
  State().exceptionHandler = std::move(aHandler);
}

void RaiseUnhandledException(const std::string& aMessage) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(State().lock);
    handler = State().exceptionHandler;
  }
  if (handler) handler(aMessage);
}

}  // namespace zp::platform::gui
