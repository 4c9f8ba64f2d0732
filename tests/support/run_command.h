// Runs a command through the platform's shell (sh on POSIX, cmd.exe on Windows) and reads
// what it prints on standard output, for tests that start host programs (zppa, app_probe).
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace zp::test {

// The file-name suffix of programs: a copy of a program must keep it on Windows, where
// the shell runs only files whose suffix names them as programs.
#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr const char* kProgramSuffix = "";
#endif

// aPath as the shell of this platform takes it in a command.  On Windows the tests run
// under Wine, whose drive Z: is the root of the Linux file system: the build folder's
// paths that CMake wrote in Linux form (/work/...) become Z:\work\..., and every '/'
// becomes '\' (cmd.exe reads a '/' as the start of a switch).
inline std::string CommandPath(std::string aPath) {
#ifdef _WIN32
  if (!aPath.empty() && aPath[0] == '/') aPath = "Z:" + aPath;
  for (char& c : aPath)
    if (c == '/') c = '\\';
#endif
  return aPath;
}

// A command running with its standard output read through a pipe.
class CommandPipe {
 public:
  explicit CommandPipe(const std::string& aCommand) {
#ifdef _WIN32
    fPipe = _popen(aCommand.c_str(), "r");
#else
    fPipe = popen(aCommand.c_str(), "r");
#endif
  }
  ~CommandPipe() {
    Finish();
  }
  CommandPipe(const CommandPipe&) = delete;
  CommandPipe& operator=(const CommandPipe&) = delete;

  bool Started() const {
    return fPipe != nullptr;
  }
  // The next line of output with its line end, or "" at the end of the output.
  std::string ReadLine() {
    char buf[4096];
    if (fPipe == nullptr || std::fgets(buf, sizeof buf, fPipe) == nullptr) return {};
    return buf;
  }
  // The rest of the output.
  std::string ReadAll() {
    std::string out;
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
      out += line;
    return out;
  }
  // Waits for the command to end: its exit status, or -1 when it did not start or was
  // ended by a signal.
  int Finish() {
    if (fPipe == nullptr) return fStatus;
#ifdef _WIN32
    fStatus = _pclose(fPipe);
#else
    const int status = pclose(fPipe);
    fStatus = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    fPipe = nullptr;
    return fStatus;
  }

 private:
  std::FILE* fPipe = nullptr;
  int fStatus = -1;
};

// Runs aCommand to its end: its standard output and exit status.
inline std::pair<std::string, int> RunCommand(const std::string& aCommand) {
  CommandPipe p(aCommand);
  std::string out = p.ReadAll();
  return {std::move(out), p.Finish()};
}

}  // namespace zp::test
