// printf-like formatting of message patterns: %[index:][-][width][.precision]type with
// the types d u x s f e g n and "%%".  Arguments are taken in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zp {

using tZP_FormatArg = std::variant<std::int64_t, double, std::string>;

// Raises "Format '<pattern>' invalid or incompatible with argument" when the pattern does
// not fit its arguments.
std::string FormatText(std::string_view aPattern, const std::vector<tZP_FormatArg>& aArgs);

}  // namespace zp
