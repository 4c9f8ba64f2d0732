#include "platform/process.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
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
