// The string table and raw-data resources of the module that holds the library (the DLL,
// or the test program that links the library's code with the same resource script).
#include "platform/resources.h"

#include <atomic>

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

std::atomic<const ResourceTable*> gOverride{nullptr};

}  // namespace

std::optional<std::string> LoadResourceString(int aId) {
  if (const ResourceTable* t = gOverride.load()) {
    const auto it = t->strings.find(aId);
    if (it == t->strings.end()) return std::nullopt;
    return it->second;
  }
  // A string table entry is a counted UTF-16 string; LoadStringW with a zero buffer length
  // hands out a pointer to it in the mapped module.
  const wchar_t* text = nullptr;
  const int n =
      LoadStringW(win32::OwnModule(), static_cast<UINT>(aId), reinterpret_cast<wchar_t*>(&text), 0);
  if (n <= 0 || text == nullptr) return std::nullopt;
  return win32::Narrow(std::wstring_view(text, static_cast<std::size_t>(n)));
}

std::optional<std::string> LoadRawResource(const std::string& aName) {
  if (const ResourceTable* t = gOverride.load()) {
    const auto it = t->raw.find(aName);
    if (it == t->raw.end()) return std::nullopt;
    return it->second;
  }
  const HMODULE module = win32::OwnModule();
  const HRSRC info = FindResourceW(module, win32::Widen(aName).c_str(), MAKEINTRESOURCEW(10));
  if (info == nullptr) return std::nullopt;
  const HGLOBAL data = LoadResource(module, info);
  const void* bytes = data != nullptr ? LockResource(data) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, info));
}

void SetResourceTable(const ResourceTable* aTable) {
  gOverride.store(aTable);
}

}  // namespace zp::platform
