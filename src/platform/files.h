// File-system services: paths, directories, attributes and the shared append used by
// the log writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp::platform {

// The platform's path delimiter: '/' on POSIX, '\\' on Windows (which also accepts '/').
extern const char kPathDelimiter;
bool IsPathDelimiter(char aChar);
// A character that no path may hold on this platform: control characters below 32 on
// every platform; on Windows also " < > |, which Linux allows in names.
bool IsInvalidPathChar(char aChar);
// Rooted path (or one with the platform's extended-length prefix); on Windows also one
// that names a drive without its root (C:, C:Logs), which no folder can be put in front of.
bool IsAbsolutePath(std::string_view aPath);
// The part after the last path delimiter.
std::string ExtractFileName(std::string_view aPath);
// The directory part, with its trailing delimiter ("" when there is none).
std::string ExtractFilePath(std::string_view aPath);

bool FileExists(const std::string& aPath);
// True when aPath is a directory in which this process may create and write files.
bool IsWritableDirectory(const std::string& aPath);
bool DirectoryExists(const std::string& aPath);
// Creates the directory and any missing parents; true when it exists afterwards.  Folders
// are created 0750 under the process umask (on Windows with the parent's inherited access
// rules).  aBase is a folder the caller trusts (resolved as the system resolves it): every
// part of aPath below it is created or entered without following a symbolic link (on
// Windows: refusing a reparse point) and must be a real folder.  When aPath does not lie
// below aBase (or aBase is empty), only its last part is checked that way.
bool ForceDirectories(const std::string& aPath, const std::string& aBase = std::string());
// Size in bytes, -1 when the attributes cannot be read.
std::int64_t FileSize(const std::string& aPath);
bool RenameFile(const std::string& aFrom, const std::string& aTo);
// The names of the regular files in aDirectory (no folders, links, reparse points or
// special files), in no particular order; empty when it cannot be read.
std::vector<std::string> ListRegularFiles(const std::string& aDirectory);

// The one way a file in the library's folders (logs, state, journal) is opened: never
// through a symbolic link (on Windows: never a reparse point), and only a regular file,
// checked without blocking (a FIFO or a device is refused, not waited for).  Write,
// ReadWrite and Append create a missing file 0640 under the process umask (on Windows with
// the folder's inherited access rules); others may only read the file while it is open.
// Read opens an existing file (others may also write, rename and delete it).  Returns the
// descriptor (POSIX) or handle (Windows), -1 when the file cannot be opened that way.
enum class FileAccess { Read, Write, ReadWrite, Append };
std::intptr_t OpenLibraryFile(const std::string& aPath, FileAccess aAccess);
void CloseLibraryFile(std::intptr_t aFile);
// The same rules without opening: true when aPath is missing (and could be created) or is
// a regular file that is no symbolic link or reparse point.  For files opened by other
// code (a database engine) that must follow them too.
bool IsSafeRegularFileOrMissing(const std::string& aPath);

// One append attempt: create the file when missing, open it so that others may only
// read it while we write (an advisory lock on POSIX: a second writer fails instead of
// interleaving), append aData at the end, close.  False when any step fails.
bool AppendToFileExclusive(const std::string& aPath, std::string_view aData);
// The same attempt, but when aSizeLimit >= 0 and the file, once open, is larger than
// aSizeLimit bytes, nothing is written and TooLarge is returned.
enum class AppendResult { Written, Failed, TooLarge };
AppendResult AppendToFileExclusive(const std::string& aPath, std::string_view aData,
                                   std::int64_t aSizeLimit);
// The same attempt for a run of whole lines (aLineEnds: the offset just past each line in
// aData, ascending), with one open, one lock and one write: with aSizeLimit >= 0 the size
// is checked before every line, on the size the file had when opened plus the lines before
// it, and from the first line found over the limit on nothing is written (TooLarge), so
// the file ends up as line-by-line appends would leave it.  aWritten: the lines wholly in
// the file afterwards (all when Written; after a failed write, those before the failure).
AppendResult AppendLinesToFileExclusive(const std::string& aPath, std::string_view aData,
                                        const std::vector<std::size_t>& aLineEnds,
                                        std::int64_t aSizeLimit, std::size_t& aWritten);
// How many of the lines (ending at aLineEnds) may be appended to a file of aSize bytes when
// the size is checked against aSizeLimit (< 0: no limit) before each of them.
std::size_t LinesWithinSizeLimit(std::int64_t aSize, const std::vector<std::size_t>& aLineEnds,
                                 std::int64_t aSizeLimit);

// Small whole-file services: write aData as the file's whole content (created or
// truncated); read a whole file of at most aMaxBytes (false when missing, unreadable or
// larger); delete a file.
bool WriteWholeFile(const std::string& aPath, std::string_view aData);
bool ReadWholeFile(const std::string& aPath, std::size_t aMaxBytes, std::string& aData);
bool DeleteFile(const std::string& aPath);

// Holds an exclusive lock on a file, as another writer would (used by tests and tools).
class FileLock {
 public:
  explicit FileLock(const std::string& aPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Locked() const { return fFd >= 0; }

 private:
  std::intptr_t fFd = -1;  // a descriptor or a handle; -1 when not locked
};

}  // namespace zp::platform
