// The host process: its executable and its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zp::platform {

// Full path of the executable file of the process (not of this library).
std::string ExecutablePath();

// The process's command-line parameters after the executable's own name, as the
// platform splits them.
std::vector<std::string> CommandLineParameters();

// Splits a command line the way the Windows platform splits its parameters: blanks
// separate, double quotes group blanks into a parameter and are removed.
std::vector<std::string> SplitCommandLine(std::string_view aCommandLine);

}  // namespace zp::platform
