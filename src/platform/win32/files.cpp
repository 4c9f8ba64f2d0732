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

bool WriteAll(HANDLE aFile, std::string_view aData) {
  std::size_t done = 0;
  while (done < aData.size()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(aData.size() - done, 1u << 30));
    if (!WriteFile(aFile, aData.data() + done, chunk, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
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

bool DirectoryExists(const std::string& aPath) {
  const DWORD a = GetFileAttributesW(Widen(aPath).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ForceDirectories(const std::string& aPath) {
  if (aPath.empty()) return false;
  std::string path = aPath;
  while (path.size() > 1 && IsPathDelimiter(path.back()) && path[path.size() - 2] != ':')
    path.pop_back();
  if (DirectoryExists(path)) return true;
  std::size_t pos = std::string::npos;
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) {
      pos = i - 1;
      break;
    }
  if (pos != std::string::npos && pos > 0 && path[pos - 1] != ':' &&
      !IsPathDelimiter(path[pos - 1]) && !ForceDirectories(path.substr(0, pos)))
    return false;
  return CreateDirectoryW(Widen(path).c_str(), nullptr) != 0 ||
         (GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path));
}

std::int64_t FileSize(const std::string& aPath) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Widen(aPath).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameFile(const std::string& aFrom, const std::string& aTo) {
  return MoveFileW(Widen(aFrom).c_str(), Widen(aTo).c_str()) != 0;  // refuses an existing target
}

bool DeleteFile(const std::string& aPath) {
  return ::DeleteFileW(Widen(aPath).c_str()) != 0;
}

AppendResult AppendToFileExclusive(const std::string& aPath, std::string_view aData,
                                   std::int64_t aSizeLimit) {
  // Others may read while the line is written, nobody else may write: a second writer's
  // open fails with a sharing violation and it tries again later.  The size comes from
  // the open file.
  CloseAbandonedAppends();
  const HANDLE f = CreateFileW(Widen(aPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return AppendResult::Failed;
  const int slot = HoldAppend(f);
  LARGE_INTEGER size{};
  if (aSizeLimit >= 0 && GetFileSizeEx(f, &size) && size.QuadPart > aSizeLimit) {
    CloseAppend(f, slot);
    return AppendResult::TooLarge;
  }
  LARGE_INTEGER zero{};
  const bool ok = SetFilePointerEx(f, zero, nullptr, FILE_END) && WriteAll(f, aData);
  CloseAppend(f, slot);
  return ok ? AppendResult::Written : AppendResult::Failed;
}

bool AppendToFileExclusive(const std::string& aPath, std::string_view aData) {
  return AppendToFileExclusive(aPath, aData, -1) == AppendResult::Written;
}

bool WriteWholeFile(const std::string& aPath, std::string_view aData) {
  const HANDLE f = CreateFileW(Widen(aPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const bool ok = WriteAll(f, aData);
  return CloseHandle(f) != 0 && ok;
}

StateFile::~StateFile() = default;

bool StateFile::Overwrite(std::string_view aData) {
  const HANDLE f = CreateFileW(Widen(fPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const bool ok = WriteAll(f, aData);  // a new handle writes from the start
  return CloseHandle(f) != 0 && ok;
}

bool ReadWholeFile(const std::string& aPath, std::size_t aMaxBytes, std::string& aData) {
  aData.clear();
  const HANDLE f =
      CreateFileW(Widen(aPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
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

bool ReplaceFile(const std::string& aFrom, const std::string& aTo) {
  return MoveFileExW(Widen(aFrom).c_str(), Widen(aTo).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

FileLock::FileLock(const std::string& aPath) {
  // Opened the way a writer of the log holds it: others may only read.
  const HANDLE f = CreateFileW(Widen(aPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  fFd = f == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(f);
}

FileLock::~FileLock() {
  if (fFd >= 0) CloseHandle(reinterpret_cast<HANDLE>(fFd));
}

}  // namespace zp::platform
