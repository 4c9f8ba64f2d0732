/*
 * Reads the running program's own path, its command-line parameters and environment variables
 * through the wide-character Win32 calls, and turns each result into narrow text with
 * win32::Narrow; the per-user state directory is built from LOCALAPPDATA, and failures give an
 * empty string rather than an error.
 */
#include "platform/process.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // GetModuleFileNameW returns the full buffer size when the name was cut short, so only a
    // smaller count is a complete path.
    if (n < buf.size()) {
      buf.resize(n);
      return win32::Narrow(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> CommandLineParameters() {
  // The same splitting as SplitCommandLine, on the process's own command line.
  const std::vector<std::string> all = SplitCommandLine(win32::Narrow(GetCommandLineW()));
  return all.empty() ? all : std::vector<std::string>(all.begin() + 1, all.end());
}

std::string EnvironmentVariable(const char* aName) {
  const std::wstring name = win32::Widen(aName);
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  // The sizing call counts the terminating null, so a full second read returns fewer characters; a
  // value that grew between the calls gives an empty string.
  if (n == 0 || n >= size) return {};
  value.resize(n);
  return win32::Narrow(value);
}

bool IsSystemProgramFolder(const std::string&) {
  return false;  // Windows programs keep their LogFiles beside them, as they always did
}

std::string UserStateDirectory() {
  const std::string local = EnvironmentVariable("LOCALAPPDATA");
  return local.empty() ? std::string() : local + "\\ZPPA";
}

}  // namespace zp::platform
