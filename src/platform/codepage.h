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

// Encodes UTF-8 text in the system's ANSI code page: on POSIX the character set of the
// locale that the environment names (LC_ALL, LC_CTYPE, LANG), UTF-8 on most systems,
// ASCII under the C locale.  Characters the character set lacks become '?'.
std::vector<std::uint8_t> EncodeWithAnsiCodePage(std::string_view aUtf8);

}  // namespace zp::platform
