// Code pages through the system's converter (WideCharToMultiByte); 8-bit text with no
// code page named is in the system's ANSI code page.
#include "platform/codepage.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

std::optional<std::vector<std::uint8_t>> Encode(UINT aCodePage, std::string_view aUtf8) {
  CPINFO info{};
  if (!GetCPInfo(aCodePage, &info)) return std::nullopt;
  const std::wstring wide = win32::Widen(aUtf8);
  if (wide.empty()) return std::vector<std::uint8_t>{};
  // No best-fit mapping: a character the code page lacks becomes '?', not a look-alike.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const char defaultChar = '?';
  int n = WideCharToMultiByte(aCodePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr,
                              0, &defaultChar, nullptr);
  if (n <= 0) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  n = WideCharToMultiByte(aCodePage, flags, wide.data(), static_cast<int>(wide.size()),
                          reinterpret_cast<char*>(out.data()), n, &defaultChar, nullptr);
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeWithCodePage(int aCodePage, std::string_view aUtf8) {
  if (aCodePage <= 0 || aCodePage == CP_UTF7 || aCodePage == CP_UTF8) {
    if (aCodePage == CP_UTF8) return std::vector<std::uint8_t>(aUtf8.begin(), aUtf8.end());
    return std::nullopt;
  }
  return Encode(static_cast<UINT>(aCodePage), aUtf8);
}

int DefaultAnsiCodePage() {
  return static_cast<int>(GetACP());
}

std::vector<std::uint8_t> EncodeWithAnsiCodePage(std::string_view aUtf8) {
  return Encode(CP_ACP, aUtf8).value_or(std::vector<std::uint8_t>{});
}

}  // namespace zp::platform
