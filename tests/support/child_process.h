// A server process that a test fixture starts and stops (socat, lighttpd, cupsd ...):
// spawned with its own arguments and environment, its output sent to a file, stopped with
// SIGTERM (then SIGKILL after a grace period) when the object goes away.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zp::test {

class ChildProcess {
 public:
  // aArgs[0] is the program (looked up in PATH); aOutput receives stdout and stderr
  // (empty: /dev/null).  Running() is false when the program could not be started.
  explicit ChildProcess(const std::vector<std::string>& aArgs, const std::string& aOutput = {},
                        const std::vector<std::string>& aExtraEnv = {}) {
    std::vector<char*> argv;
    for (const std::string& a : aArgs)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e)
      envText.emplace_back(*e);
    for (const std::string& e : aExtraEnv)
      envText.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : envText)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = aOutput.empty() ? "/dev/null" : aOutput;
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawnp(&fPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return fPid; }
  bool Running() {
    if (fPid <= 0) return false;
    int status = 0;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      return false;
    }
    return true;
  }
  // Waits at most aTimeoutMs for the program to end by itself: its exit status, or -1 when
  // it was not running, ended by a signal, or had to be stopped after the wait.
  int WaitForExit(int aTimeoutMs) {
    if (fPid <= 0) return -1;
    int status = 0;
    for (int waited = 0; waited <= aTimeoutMs; waited += 5) {
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Stop();
    return -1;
  }
  // SIGTERM, up to aGraceMs for it to end, then SIGKILL.
  void Stop(int aGraceMs = 2000) {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < aGraceMs; waited += 10) {
      if (waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(fPid, SIGKILL);
    waitpid(fPid, &status, 0);
    fPid = -1;
  }

 private:
  pid_t fPid = -1;
};

// Polls aReady every 10 ms until it holds or aTimeoutMs has passed.
inline bool WaitUntil(const std::function<bool()>& aReady, int aTimeoutMs = 5000) {
  for (int waited = 0; waited <= aTimeoutMs; waited += 10) {
    if (aReady()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zp::test
