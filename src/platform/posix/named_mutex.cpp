#include "platform/named_mutex.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace zp::platform {

std::uintptr_t TryAcquireNamedMutex(const std::string& aName) {
  // A Unix socket bound to a name in Linux's abstract namespace: one binding per name for
  // the whole machine, whoever the user, and no file that could outlive its holder.  The
  // kernel drops the name when its holder closes the socket or dies.  (A lock file in a
  // shared folder would stay behind, owned by its creator, and keep other users out.)
  std::string name = "zppa-mutex-" + aName;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t room = sizeof addr.sun_path - 1;  // the first byte marks "abstract"
  if (name.size() > room) {
    // Long names keep their head and a hash of the whole, so that they stay distinct.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name)
      h = (h ^ c) * 1099511628211ULL;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    name = name.substr(0, room - 17) + "-" + hex;
  }
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    close(fd);  // EADDRINUSE: another process holds it
    return 0;
  }
  return static_cast<std::uintptr_t>(fd) + 1;  // 0 stays "no handle"
}

void ReleaseNamedMutex(std::uintptr_t aHandle) {
  if (aHandle == 0) return;
  close(static_cast<int>(aHandle - 1));
}

}  // namespace zp::platform
