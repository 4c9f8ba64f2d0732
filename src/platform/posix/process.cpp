#include "platform/process.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zp::platform {

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::vector<std::string> CommandLineParameters() {
  // POSIX hands the parameters over already split (the shell removed the quotes).
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace zp::platform
