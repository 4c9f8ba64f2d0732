/*
 * Reports facts about the running process and its user from Linux's /proc, the environment and the
 * password database. These are the executable's path, the parameters after the program name,
 * single environment variables, whether a folder lies under a system tree, and the folder for
 * per-user state.
 */
#include "platform/process.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <iterator>

namespace zp::platform {

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink writes no terminator, so the buffer is cut to the n bytes it returned; on failure the
  // path is empty.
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
  // Each argument ends with a NUL: "prog\0-x\0\0" gives "prog", "-x" and an empty argument, which
  // is kept.
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) args.push_back(cur);
  // The first entry is the program itself and is not a parameter.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string EnvironmentVariable(const char* aName) {
  const char* v = std::getenv(aName);
  return v != nullptr ? v : "";
}

bool IsSystemProgramFolder(const std::string& aFolder) {
  // The prefixes end with '/', so "/usr" itself and "/usrlocal" do not count.
  for (const char* system : {"/usr/", "/bin/", "/sbin/"})
    if (aFolder.rfind(system, 0) == 0) return true;
  return false;
}

std::string UserStateDirectory() {
  const std::string state = EnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored. The result is empty when no absolute home folder can be
  // found.
  if (!state.empty() && state[0] == '/') return state + "/zppa";
  std::string home = EnvironmentVariable("HOME");
  if (home.empty()) {
    // No HOME (a service): the account's home folder.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
      home = pw->pw_dir;
  }
  if (home.empty() || home[0] != '/') return {};
  return home + "/.local/state/zppa";
}

}  // namespace zp::platform
