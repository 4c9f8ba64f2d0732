#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zp::platform {

const char kPathDelimiter = '/';

bool IsPathDelimiter(char aChar) {
  return aChar == kPathDelimiter;
}

bool IsInvalidPathChar(char aChar) {
  return static_cast<unsigned char>(aChar) < 32;
}

bool IsAbsolutePath(std::string_view aPath) {
  return !aPath.empty() && aPath[0] == '/';
}

std::string ExtractFileName(std::string_view aPath) {
  const auto pos = aPath.find_last_of(kPathDelimiter);
  return std::string(pos == std::string_view::npos ? aPath : aPath.substr(pos + 1));
}

std::string ExtractFilePath(std::string_view aPath) {
  const auto pos = aPath.find_last_of(kPathDelimiter);
  return pos == std::string_view::npos ? std::string() : std::string(aPath.substr(0, pos + 1));
}

bool FileExists(const std::string& aPath) {
  struct stat st {};
  return stat(aPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsWritableDirectory(const std::string& aPath) {
  return DirectoryExists(aPath) && access(aPath.c_str(), W_OK | X_OK) == 0;
}

bool DirectoryExists(const std::string& aPath) {
  struct stat st {};
  return stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Folders and files the library creates; the process umask applies on top.
constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

std::string WithoutTrailingDelimiters(const std::string& aPath) {
  std::string path = aPath;
  while (path.size() > 1 && path.back() == kPathDelimiter)
    path.pop_back();
  return path;
}

// Creates aPath and its missing parents, following links as the system does.
bool MakeFolders(const std::string& aPath) {
  if (DirectoryExists(aPath)) return true;
  const auto pos = aPath.find_last_of(kPathDelimiter);
  if (pos != std::string::npos && pos > 0 && !MakeFolders(aPath.substr(0, pos))) return false;
  return mkdir(aPath.c_str(), kFolderMode) == 0 || (errno == EEXIST && DirectoryExists(aPath));
}

// Opens one folder below aParent (created when missing) without following a link.
int EnterFolder(int aParent, const std::string& aName) {
  if (mkdirat(aParent, aName.c_str(), kFolderMode) != 0 && errno != EEXIST) return -1;
  return openat(aParent, aName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool ForceDirectories(const std::string& aPath, const std::string& aBase) {
  if (aPath.empty()) return false;
  const std::string path = WithoutTrailingDelimiters(aPath);
  // The trusted part: aBase when the path lies below it, else the path's parent.
  std::string base = aBase.empty() ? std::string() : WithoutTrailingDelimiters(aBase);
  if (path != base &&
      (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
       (path[base.size()] != kPathDelimiter && base != "/"))) {
    const auto pos = path.find_last_of(kPathDelimiter);
    base = pos == std::string::npos ? std::string(".") : path.substr(0, pos == 0 ? 1 : pos);
  }
  if (path == base) return MakeFolders(path);
  if (!MakeFolders(base)) return false;
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t pos = base == "." ? 0 : base.size();
  while (fd >= 0 && pos < path.size()) {
    while (pos < path.size() && path[pos] == kPathDelimiter)
      ++pos;
    const auto end = std::min(path.find(kPathDelimiter, pos), path.size());
    if (end == pos) break;
    const int next = EnterFolder(fd, path.substr(pos, end - pos));
    close(fd);
    fd = next;
    pos = end;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::intptr_t OpenLibraryFile(const std::string& aPath, FileAccess aAccess) {
  // The open does not follow a link and does not block (a FIFO without a reader fails at
  // once); what it opened must be a regular file (a FIFO opened for reading, a folder or a
  // device is closed again), and only then does the descriptor block as usual.
  int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  switch (aAccess) {
    case FileAccess::Read:
      flags |= O_RDONLY;
      break;
    case FileAccess::Write:
      flags |= O_WRONLY | O_CREAT;
      break;
    case FileAccess::ReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case FileAccess::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  const int fd = open(aPath.c_str(), flags, kFileMode);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {  // the status flags without O_NONBLOCK
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void CloseLibraryFile(std::intptr_t aFile) {
  if (aFile >= 0) close(static_cast<int>(aFile));
}

bool IsSafeRegularFileOrMissing(const std::string& aPath) {
  struct stat st {};
  if (lstat(aPath.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  return errno == ENOENT;
}

std::int64_t FileSize(const std::string& aPath) {
  struct stat st {};
  if (stat(aPath.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool RenameFile(const std::string& aFrom, const std::string& aTo) {
  // Like the Windows move, refuse to replace an existing target.
  if (FileExists(aTo)) return false;
  return std::rename(aFrom.c_str(), aTo.c_str()) == 0;
}

std::vector<std::string> ListRegularFiles(const std::string& aDirectory) {
  std::vector<std::string> names;
  const int fd = open(aDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (const dirent* e = readdir(dir)) {
    struct stat st {};
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      names.emplace_back(e->d_name);
  }
  closedir(dir);  // also closes fd
  return names;
}

bool DeleteFile(const std::string& aPath) {
  return unlink(aPath.c_str()) == 0;
}

AppendResult AppendLinesToFileExclusive(const std::string& aPath, std::string_view aData,
                                        const std::vector<std::size_t>& aLineEnds,
                                        std::int64_t aSizeLimit, std::size_t& aWritten) {
  aWritten = 0;
  // One open that creates and appends; the size comes from the open file.
  const int fd = static_cast<int>(OpenLibraryFile(aPath, FileAccess::Append));
  if (fd < 0) return AppendResult::Failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return AppendResult::Failed;
  }
  std::size_t lines = aLineEnds.size();
  if (aSizeLimit >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0)
      lines = LinesWithinSizeLimit(static_cast<std::int64_t>(st.st_size), aLineEnds, aSizeLimit);
  }
  const std::size_t size = lines == 0 ? 0 : aLineEnds[lines - 1];
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = write(fd, aData.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  close(fd);  // also releases the lock
  while (aWritten < lines && aLineEnds[aWritten] <= done)
    ++aWritten;
  if (!ok) return AppendResult::Failed;
  return lines < aLineEnds.size() ? AppendResult::TooLarge : AppendResult::Written;
}

AppendResult AppendToFileExclusive(const std::string& aPath, std::string_view aData,
                                   std::int64_t aSizeLimit) {
  std::size_t written = 0;
  return AppendLinesToFileExclusive(aPath, aData, {aData.size()}, aSizeLimit, written);
}

bool AppendToFileExclusive(const std::string& aPath, std::string_view aData) {
  return AppendToFileExclusive(aPath, aData, -1) == AppendResult::Written;
}

bool WriteWholeFile(const std::string& aPath, std::string_view aData) {
  // Overwritten and then cut to length rather than truncated on open: ext4 flushes a file
  // truncated to nothing when it is closed, which costs far more than the write.
  const int fd = static_cast<int>(OpenLibraryFile(aPath, FileAccess::Write));
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < aData.size()) {
    const ssize_t n = write(fd, aData.data() + done, aData.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ftruncate(fd, static_cast<off_t>(aData.size())) == 0;
  return close(fd) == 0 && ok;
}

bool ReadWholeFile(const std::string& aPath, std::size_t aMaxBytes, std::string& aData) {
  aData.clear();
  const int fd = static_cast<int>(OpenLibraryFile(aPath, FileAccess::Read));
  if (fd < 0) return false;
  bool ok = true;
  char buf[4096];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    aData.append(buf, static_cast<std::size_t>(n));
    ok = aData.size() <= aMaxBytes;
  }
  close(fd);
  if (!ok) aData.clear();
  return ok;
}

FileLock::FileLock(const std::string& aPath) {
  fFd = OpenLibraryFile(aPath, FileAccess::ReadWrite);
  if (fFd >= 0 && flock(static_cast<int>(fFd), LOCK_EX | LOCK_NB) != 0) {
    close(static_cast<int>(fFd));
    fFd = -1;
  }
}

FileLock::~FileLock() {
  if (fFd >= 0) close(static_cast<int>(fFd));
}

}  // namespace zp::platform
