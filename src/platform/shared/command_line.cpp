/*
 * Splits a command line into parameters at runs of bytes up to and including space, control
 * characters among them; double quotes keep such bytes inside one parameter and are themselves
 * dropped.
 */
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zp::platform {

std::vector<std::string> SplitCommandLine(std::string_view aCommandLine) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = aCommandLine.size();
  while (true) {
    while (i < n && static_cast<unsigned char>(aCommandLine[i]) <= ' ')
      ++i;
    if (i >= n) break;
    std::string param;
    bool quoted = false;
    // Example: a "b c"d gives a and b cd, and a bare "" gives one empty parameter; a quote left
    // open takes everything to the end.
    while (i < n && (quoted || static_cast<unsigned char>(aCommandLine[i]) > ' ')) {
      if (aCommandLine[i] == '"') {
        quoted = !quoted;
      } else {
        param.push_back(aCommandLine[i]);
      }
      ++i;
    }
    out.push_back(std::move(param));
  }
  return out;
}

}  // namespace zp::platform
