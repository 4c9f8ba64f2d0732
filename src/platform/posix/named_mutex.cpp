#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zp::platform {

std::uintptr_t TryAcquireNamedMutex(const std::string& aName) {
  // A lock on a file named after the mutex: the kernel drops it when its holder dies.
  const std::string path = "/tmp/zppa-mutex-" + aName + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 0;
  }
  return static_cast<std::uintptr_t>(fd) + 1;  // 0 stays "no handle"
}

void ReleaseNamedMutex(std::uintptr_t aHandle) {
  if (aHandle == 0) return;
  const int fd = static_cast<int>(aHandle - 1);
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace zp::platform
