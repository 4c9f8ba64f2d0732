// Text encoding through the system's converter, for code pages the system knows by number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zp::platform {

// Encodes UTF-8 text in the Windows code page aCodePage (1252, 850, 28591 ...);
// characters the code page lacks become '?'.  nullopt when the code page is unknown.
std::optional<std::vector<std::uint8_t>> EncodeWithCodePage(int aCodePage, std::string_view aUtf8);

// The code page of 8-bit text when none is named (the system's ANSI code page).
int DefaultAnsiCodePage();

// Encodes UTF-8 text in the system's ANSI code page (DefaultAnsiCodePage); characters
// it lacks become '?'.
std::vector<std::uint8_t> EncodeWithAnsiCodePage(std::string_view aUtf8);

}  // namespace zp::platform
