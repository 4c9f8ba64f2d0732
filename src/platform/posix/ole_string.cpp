/*
 * Keeps length-prefixed UTF-16 strings in one malloc block: a 32-bit byte count, the characters,
 * then a 16-bit zero. The pointer handed out points at the characters, so the length and free
 * functions step back four bytes to the prefix.
 */
#include "platform/ole_string.h"

#include <cstdlib>
#include <cstring>

namespace zp::platform {

BSTR OleAllocString(const char16_t* aData, std::uint32_t aLength) {
  const std::size_t bytes = static_cast<std::size_t>(aLength) * sizeof(char16_t);
  // The byte count must fit the prefix; above 0x7FFFFFF0 bytes the result is nullptr.
  if (bytes > 0x7FFFFFF0u) return nullptr;
  auto* block =
      static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t)));
  if (block == nullptr) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &prefix, sizeof prefix);
  auto* data = reinterpret_cast<char16_t*>(block + sizeof prefix);
  if (aData != nullptr) {
    std::memcpy(data, aData, bytes);
  } else {
    // A null source gives aLength zero characters.
    std::memset(data, 0, bytes);
  }
  data[aLength] = 0;
  return data;
}

std::uint32_t OleStringLength(const char16_t* aString) {
  if (aString == nullptr) return 0;
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(aString) - sizeof prefix,
              sizeof prefix);
  // The prefix holds bytes: 6 bytes is 3 characters.
  return prefix / 2;
}

void OleFreeString(BSTR aString) {
  if (aString != nullptr)
    std::free(reinterpret_cast<unsigned char*>(aString) - sizeof(std::uint32_t));
}

std::string OleStringModule(const std::string& aLibraryPath) {
  return aLibraryPath;
}

}  // namespace zp::platform
