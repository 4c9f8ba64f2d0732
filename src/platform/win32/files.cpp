#include "platform/files.h"

#include <atomic>

#include "platform/thread.h"
#include "platform/win32/wide_text.h"

namespace zp::platform {

const char kPathDelimiter = '\\';

using win32::Widen;

namespace {

bool IsDelimiterOrDrive(char aChar) {
  return aChar == '\\' || aChar == '/' || aChar == ':';
}

std::size_t LastDelimiterOrDrive(std::string_view aPath) {
  for (std::size_t i = aPath.size(); i > 0; --i)
    if (IsDelimiterOrDrive(aPath[i - 1])) return i - 1;
  return std::string_view::npos;
}

// Writes what it can of aData; returns how many bytes went (all of them on success).
std::size_t WriteAllBytes(HANDLE aFile, std::string_view aData) {
  std::size_t done = 0;
  while (done < aData.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(aData.size() - done, 1u << 30));
    if (!WriteFile(aFile, aData.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  return done;
}

bool WriteAll(HANDLE aFile, std::string_view aData) {
  return WriteAllBytes(aFile, aData) == aData.size();
}

// The appends in progress, by handle.  A log thread that the system ends in the middle of
// an append (the process is ending) leaves its handle open, and with it the file closed to
// other writers, among them the unloading thread that writes the lines left over
// (platform/thread.h).  The slots need no lock: the ended thread may have been anywhere.
constexpr int kAppendSlots = 32;
std::atomic<HANDLE> gAppending[kAppendSlots] = {};

int HoldAppend(HANDLE aFile) {
  for (int i = 0; i < kAppendSlots; ++i) {
    HANDLE free = nullptr;
    if (gAppending[i].compare_exchange_strong(free, aFile)) return i;
  }
  return -1;  // not recorded: only the unlikely case of an ended thread would miss it
}

void CloseAppend(HANDLE aFile, int aSlot) {
  if (aSlot >= 0) gAppending[aSlot] = nullptr;  // before the close: never a stale handle
  CloseHandle(aFile);
}

// While the library's threads are stopped no other thread appends: a handle still
// recorded belongs to a thread that the system ended.
void CloseAbandonedAppends() {
  if (!LibraryThreadsStopped()) return;
  for (auto& slot : gAppending)
    if (const HANDLE f = slot.exchange(nullptr)) CloseHandle(f);
}

}  // namespace

bool IsPathDelimiter(char aChar) {
  return aChar == '\\' || aChar == '/';
}

bool IsInvalidPathChar(char aChar) {
  return static_cast<unsigned char>(aChar) < 32 || aChar == '"' || aChar == '<' || aChar == '>' ||
         aChar == '|';
}

bool IsAbsolutePath(std::string_view aPath) {
  // A drive (C:\, and also C: or C:Logs, which name a drive's current folder and cannot be
  // placed under another folder), a share or the extended-length prefix (\\server, \\?\),
  // or the root of the current drive (\).
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (aPath.size() >= 2 && letter(aPath[0]) && aPath[1] == ':') return true;
  return !aPath.empty() && IsPathDelimiter(aPath[0]);
}

std::string ExtractFileName(std::string_view aPath) {
  const auto pos = LastDelimiterOrDrive(aPath);
  return std::string(pos == std::string_view::npos ? aPath : aPath.substr(pos + 1));
}

std::string ExtractFilePath(std::string_view aPath) {
  const auto pos = LastDelimiterOrDrive(aPath);
  return pos == std::string_view::npos ? std::string() : std::string(aPath.substr(0, pos + 1));
}

bool FileExists(const std::string& aPath) {
  const DWORD a = GetFileAttributesW(Widen(aPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsWritableDirectory(const std::string& aPath) {
  // Windows has no access check by mode bits: a probe file is created and removed.
  if (!DirectoryExists(aPath)) return false;
  const std::wstring probe = Widen(aPath + "\\.zppa-write-probe");
  const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool DirectoryExists(const std::string& aPath) {
  const DWORD a = GetFileAttributesW(Widen(aPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

std::string WithoutTrailingDelimiters(const std::string& aPath) {
  std::string path = aPath;
  while (path.size() > 1 && IsPathDelimiter(path.back()) && path[path.size() - 2] != ':')
    path.pop_back();
  return path;
}

std::size_t LastDelimiter(const std::string& aPath) {
  for (std::size_t i = aPath.size(); i > 0; --i)
    if (IsPathDelimiter(aPath[i - 1])) return i - 1;
  return std::string::npos;
}

// Creates aPath and its missing parents, following reparse points as the system does.
bool MakeFolders(const std::string& aPath) {
  if (DirectoryExists(aPath)) return true;
  const std::size_t pos = LastDelimiter(aPath);
  if (pos != std::string::npos && pos > 0 && aPath[pos - 1] != ':' &&
      !IsPathDelimiter(aPath[pos - 1]) && !MakeFolders(aPath.substr(0, pos)))
    return false;
  return CreateDirectoryW(Widen(aPath).c_str(), nullptr) != 0 ||
         (GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(aPath));
}

// Creates one folder when missing; true when it is a real folder (no reparse point).
bool MakeRealFolder(const std::string& aPath) {
  if (!CreateDirectoryW(Widen(aPath).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  const DWORD a = GetFileAttributesW(Widen(aPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool ForceDirectories(const std::string& aPath, const std::string& aBase) {
  if (aPath.empty()) return false;
  const std::string path = WithoutTrailingDelimiters(aPath);
  // The trusted part: aBase when the path lies below it, else the path's parent.
  std::string base = aBase.empty() ? std::string() : WithoutTrailingDelimiters(aBase);
  if (path != base &&
      (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
       (!IsPathDelimiter(path[base.size()]) && !IsPathDelimiter(base.back())))) {
    const std::size_t pos = LastDelimiter(path);
    if (pos == std::string::npos) return MakeRealFolder(path);
    base = path.substr(0, pos == 0 || path[pos - 1] == ':' ? pos + 1 : pos);
  }
  if (path == base) return MakeFolders(path);
  if (!MakeFolders(base)) return false;
  // Each part below the base in turn, so that none is entered through a reparse point.
  std::size_t pos = base.size();
  while (pos < path.size()) {
    while (pos < path.size() && IsPathDelimiter(path[pos]))
      ++pos;
    std::size_t end = pos;
    while (end < path.size() && !IsPathDelimiter(path[end]))
      ++end;
    if (end == pos) break;
    if (!MakeRealFolder(path.substr(0, end))) return false;
    pos = end;
  }
  return true;
}

std::intptr_t OpenLibraryFile(const std::string& aPath, FileAccess aAccess) {
  // A reparse point (a link or a junction) or anything but a file is refused before it is
  // opened; the reparse point itself is opened rather than followed, and the handle is
  // checked again in case the name changed in between.
  if (!IsSafeRegularFileOrMissing(aPath)) return -1;
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD disposition = OPEN_EXISTING;
  if (aAccess != FileAccess::Read) {
    access = aAccess == FileAccess::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    share = FILE_SHARE_READ;
    disposition = OPEN_ALWAYS;
  }
  const HANDLE f = CreateFileW(Widen(aPath).c_str(), access, share, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER zero{};
  if (GetFileType(f) != FILE_TYPE_DISK || !GetFileInformationByHandle(f, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      (aAccess == FileAccess::Append && !SetFilePointerEx(f, zero, nullptr, FILE_END))) {
    CloseHandle(f);
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(f);
}

void CloseLibraryFile(std::intptr_t aFile) {
  if (aFile != -1) CloseHandle(reinterpret_cast<HANDLE>(aFile));
}

bool IsSafeRegularFileOrMissing(const std::string& aPath) {
  const DWORD a = GetFileAttributesW(Widen(aPath).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND;
  }
  return (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ==
         0;
}

std::int64_t FileSize(const std::string& aPath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Widen(aPath).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameFile(const std::string& aFrom, const std::string& aTo) {
  return MoveFileW(Widen(aFrom).c_str(), Widen(aTo).c_str()) != 0;  // refuses an existing target
}

std::vector<std::string> ListRegularFiles(const std::string& aDirectory) {
  std::vector<std::string> names;
  std::string pattern = aDirectory;
  if (!pattern.empty() && !IsPathDelimiter(pattern.back())) pattern += '\\';
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(Widen(pattern + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  do {
    if ((data.dwFileAttributes & kNotAFile) == 0) names.push_back(win32::Narrow(data.cFileName));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool DeleteFile(const std::string& aPath) {
  return ::DeleteFileW(Widen(aPath).c_str()) != 0;
}

AppendResult AppendLinesToFileExclusive(const std::string& aPath, std::string_view aData,
                                        const std::vector<std::size_t>& aLineEnds,
                                        std::int64_t aSizeLimit, std::size_t& aWritten) {
  aWritten = 0;
  // Others may read while the lines are written, nobody else may write: a second writer's
  // open fails with a sharing violation and it tries again later.  The size comes from
  // the open file.
  CloseAbandonedAppends();
  const std::intptr_t file = OpenLibraryFile(aPath, FileAccess::Append);
  if (file == -1) return AppendResult::Failed;
  const auto f = reinterpret_cast<HANDLE>(file);
  const int slot = HoldAppend(f);
  std::size_t lines = aLineEnds.size();
  LARGE_INTEGER size{};
  if (aSizeLimit >= 0 && GetFileSizeEx(f, &size))
    lines = LinesWithinSizeLimit(size.QuadPart, aLineEnds, aSizeLimit);
  const std::size_t wanted = lines == 0 ? 0 : aLineEnds[lines - 1];
  const std::size_t done = WriteAllBytes(f, aData.substr(0, wanted));
  CloseAppend(f, slot);
  while (aWritten < lines && aLineEnds[aWritten] <= done)
    ++aWritten;
  if (done < wanted) return AppendResult::Failed;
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
  const std::intptr_t file = OpenLibraryFile(aPath, FileAccess::Write);
  if (file == -1) return false;
  const auto f = reinterpret_cast<HANDLE>(file);
  const bool ok = WriteAll(f, aData) && SetEndOfFile(f);
  return CloseHandle(f) != 0 && ok;
}

bool ReadWholeFile(const std::string& aPath, std::size_t aMaxBytes, std::string& aData) {
  aData.clear();
  const std::intptr_t file = OpenLibraryFile(aPath, FileAccess::Read);
  if (file == -1) return false;
  const auto f = reinterpret_cast<HANDLE>(file);
  bool ok = true;
  char buf[4096];
  while (ok) {
    DWORD n = 0;
    if (!ReadFile(f, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    aData.append(buf, n);
    ok = aData.size() <= aMaxBytes;
  }
  CloseHandle(f);
  if (!ok) aData.clear();
  return ok;
}

FileLock::FileLock(const std::string& aPath) {
  // Opened the way a writer of the log holds it: others may only read.
  fFd = OpenLibraryFile(aPath, FileAccess::ReadWrite);
}

FileLock::~FileLock() {
  if (fFd >= 0) CloseHandle(reinterpret_cast<HANDLE>(fFd));
}

}  // namespace zp::platform
