// Two pseudo-terminals joined by socat, with links in a directory of their own: the code
// under test opens the "port" end (through ZPPA_COM<n>), the test plays the device on the
// other end.  Killing socat makes the device disappear while the port is open.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zp::test {

class PtyPair {
 public:
  // aPortOptions: socat's terminal options for the port end; empty leaves the terminal's
  // defaults (line editing, echo, XON/XOFF), as on a port that nothing has set up.
  explicit PtyPair(const std::string& aPortOptions = "raw,echo=0")
      : fPortPath(fDir / "port"),
        fDevicePath(fDir / "device"),
        fSocat({"socat", "-d", "-d",
                "pty," + (aPortOptions.empty() ? "" : aPortOptions + ",") + "link=" + fPortPath,
                "pty,raw,echo=0,link=" + fDevicePath},
               fDir / "socat.log") {
    namespace fs = std::filesystem;
    fReady = WaitUntil([&] { return fs::exists(fPortPath) && fs::exists(fDevicePath); });
    if (fReady) fDeviceFd = open(fDevicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    fReady = fReady && fDeviceFd >= 0;
  }
  ~PtyPair() {
    JoinScripts();
    if (fDeviceFd >= 0) close(fDeviceFd);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ready() const { return fReady; }
  const std::string& PortPath() const { return fPortPath; }
  // The terminal the port link points at (/dev/pts/N).
  std::string PortDevice() const { return std::filesystem::canonical(fPortPath).string(); }
  const std::string& Directory() const { return fDir.Path(); }

  // The device sends bytes now.
  void Send(const std::string& aBytes) {
    std::size_t done = 0;
    while (done < aBytes.size()) {
      const ssize_t w = write(fDeviceFd, aBytes.data() + done, aBytes.size() - done);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
      } else {
        pollfd p{fDeviceFd, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }
  // The device answers from a thread of its own: each step waits its delay, then sends.
  void Play(std::vector<std::pair<int, std::string>> aSteps) {
    fScripts.emplace_back([this, steps = std::move(aSteps)] {
      for (const auto& [delay, bytes] : steps) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        Send(bytes);
      }
    });
  }
  void JoinScripts() {
    for (std::thread& t : fScripts)
      if (t.joinable()) t.join();
    fScripts.clear();
  }
  // What the port wrote: everything that arrives until the line is silent for aQuietMs.
  std::string Received(int aQuietMs = 150) {
    std::string out;
    char buf[256];
    pollfd p{fDeviceFd, POLLIN, 0};
    while (poll(&p, 1, aQuietMs) > 0) {
      const ssize_t r = read(fDeviceFd, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }
  // The far end of the line goes away.
  void KillSocat() { fSocat.Stop(); }

 private:
  TempDir fDir;
  std::string fPortPath;
  std::string fDevicePath;
  ChildProcess fSocat;
  int fDeviceFd = -1;
  bool fReady = false;
  std::vector<std::thread> fScripts;
};

// Points ZPPA_COM<n> at a path for the life of the guard.
class ScopedComPort {
 public:
  ScopedComPort(unsigned aNumber, const std::string& aPath)
      : fName("ZPPA_COM" + std::to_string(aNumber)) {
    setenv(fName.c_str(), aPath.c_str(), 1);
  }
  ~ScopedComPort() { unsetenv(fName.c_str()); }
  ScopedComPort(const ScopedComPort&) = delete;
  ScopedComPort& operator=(const ScopedComPort&) = delete;

 private:
  std::string fName;
};

// How many descriptors of this process are open on the file aPath names (a link is
// followed), to show that nothing was left open.
inline int DescriptorsOn(const std::string& aPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = fs::canonical(aPath, ec);
  if (ec) target = aPath;  // a device node that is gone still names held descriptors
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    const std::string link = fs::read_symlink(e.path(), ec2).string();
    if (link == target.string() || link == target.string() + " (deleted)") ++n;
  }
  return n;
}

}  // namespace zp::test
