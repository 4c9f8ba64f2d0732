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

// The value of an environment variable; empty when it is not set.
std::string EnvironmentVariable(const char* aName);

// True for the folders of programs installed with the system (/usr, /bin, /sbin on POSIX),
// where no program writes files of its own; false on Windows.
bool IsSystemProgramFolder(const std::string& aFolder);

// The user's own folder for the state files of this library: $XDG_STATE_HOME/zppa, else
// ~/.local/state/zppa on POSIX; %LOCALAPPDATA%\ZPPA on Windows.  "" when the user has
// none (no home folder).
std::string UserStateDirectory();

}  // namespace zp::platform
