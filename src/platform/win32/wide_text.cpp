/*
 * Converts text between the library's UTF-8 and the system's UTF-16, turns a system error code
 * into UTF-8 message text, and finds the module that holds this code. Each conversion first asks
 * the system for the output length by passing a null buffer, then fills a string of exactly that
 * size in a second call; SystemMessage uses Narrow for its last step.
 */
#include "platform/win32/wide_text.h"

namespace zp::platform::win32 {

std::wstring Widen(std::string_view aUtf8) {
  if (aUtf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, aUtf8.data(), static_cast<int>(aUtf8.size()), nullptr, 0);
  // A failed size query returns 0, which gives an empty string and skips the second call, so bad
  // input yields empty text rather than an exception.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, aUtf8.data(), static_cast<int>(aUtf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view aUtf16) {
  if (aUtf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, aUtf16.data(), static_cast<int>(aUtf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, aUtf16.data(), static_cast<int>(aUtf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string SystemMessage(DWORD aCode) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, aCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocated the text with LocalAlloc, so it is
  // copied into the string first and only then released with LocalFree.
  std::wstring message(text != nullptr ? text : L"", n);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  if (message.empty()) return "error " + std::to_string(aCode);
  return Narrow(message);
}

HMODULE OwnModule() {
  static const HMODULE module = [] {
    HMODULE m = nullptr;
    // The unchanged-refcount flag takes no reference on the module, so nothing has to free it
    // later; if the call fails, nullptr is cached and returned on every later call.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&OwnModule), &m);
    return m;
  }();
  return module;
}

}  // namespace zp::platform::win32
