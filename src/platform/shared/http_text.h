#pragma once

#include <string>
#include <string_view>

// Text rules of HTTP that both platforms' clients share.
namespace zp::platform::http {

// Header names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);
// ASCII lower case.
std::string Lower(std::string_view s);
// Without leading blanks and tabs, and without trailing blanks, tabs and line ends.
std::string Trim(std::string_view s);
// The charset parameter of a Content-Type value as written there, without quotes; empty
// when absent.
std::string CharsetOf(std::string_view aContentType);

}  // namespace zp::platform::http
