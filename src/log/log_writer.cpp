#include "log/log_writer.h"

#include <algorithm>
#include <cstring>

#include "base/card_data.h"
#include "base/date_time.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/locale.h"

namespace zp {
namespace {

void Put(std::string& s, int v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i, v /= 10)
    buf[i] = static_cast<char>('0' + v % 10);
  s.append(buf, static_cast<std::size_t>(width));
}

// The file name without its extension (the last dot of the name part).
std::string WithoutExtension(const std::string& aPath) {
  const auto dot = aPath.find_last_of('.');
  const auto slash = aPath.find_last_of(platform::kPathDelimiter);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return aPath;
  return aPath.substr(0, dot);
}

}  // namespace

tZP_LogThread::tZP_LogThread(tZP_LogWriter* aWriter, tZP_LogThreadLife aLife)
    : fWriter(aWriter), fLife(aLife) {
  if (fLife == tZP_LogThreadLife::WhileOpen) {
    fRunning = true;
    fThread.Start(&Run, this);
  }
}

tZP_LogThread::~tZP_LogThread() {
  if (platform::LibraryThreadsStopped()) {
    fThread.Join();  // forgets the thread without waiting, and without taking any lock
  } else {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fTerminated = true;
    }
    fWake.notify_one();
    std::lock_guard<std::mutex> guard(fStartLock);
    fThread.Join();
  }
  WriteQueueHere();
}

bool tZP_LogThread::LockQueue(std::unique_lock<std::mutex>& aLock) {
  if (!platform::LibraryThreadsStopped()) {
    aLock = std::unique_lock<std::mutex>(fLock);
    return true;
  }
  // While the library's threads are stopped, a thread that the system ended may hold the
  // lock forever: it is not waited for, and the queue is used without it unless that
  // thread was changing it.
  aLock = std::unique_lock<std::mutex>(fLock, std::try_to_lock);
  return aLock.owns_lock() || !fQueueChanging;
}

namespace {

// What a queued line holds in memory.
std::size_t QueuedSize(const std::string& aLine) {
  return sizeof(std::string) + aLine.capacity();
}

}  // namespace

void tZP_LogThread::Enqueue(std::string aLine) {
  bool wake = false;
  bool start = false;
  {
    std::unique_lock<std::mutex> lock;
    if (!LockQueue(lock)) return;
    const std::size_t size = QueuedSize(aLine);
    // A device's log (its thread always runs) holds at most kMaxQueuedBytes: when full,
    // the thread is woken (also out of its gathering pause) and this caller waits until
    // it has made room.  The thread always moves on: a line that cannot be written is
    // given up after the retries of WriteLineToFile.  The application log's few lines need
    // no bound, and while the threads are stopped nothing would make room.
    if (fLife == tZP_LogThreadLife::WhileOpen && !platform::LibraryThreadsStopped() &&
        !fQueue.empty() && fQueuedBytes + size > kMaxQueuedBytes) {
      ++fWaiting;
      fIdle = false;
      fWake.notify_one();
      fRoom.wait(lock, [&] { return fQueue.empty() || fQueuedBytes + size <= kMaxQueuedBytes; });
      --fWaiting;
    }
    fQueueChanging = true;
    fQueuedBytes += size;
    fQueue.push_back(std::move(aLine));
    fQueueChanging = false;
    // While the threads are stopped the line waits for the writer's destruction.
    if (platform::LibraryThreadsStopped()) return;
    if (fLife == tZP_LogThreadLife::WhileWriting) {
      start = !fRunning;
      fRunning = true;
    } else {
      // Only an idle thread is woken: one that is gathering or writing takes the line anyway.
      wake = fIdle;
      fIdle = false;
    }
  }
  if (wake) fWake.notify_one();
  if (start) StartThread();
}

void tZP_LogThread::StartThread() {
  const std::lock_guard<std::mutex> guard(fStartLock);
  fThread.Join();  // the previous run, which has left its loop already
  try {
    fThread.Start(&Run, this);
  } catch (...) {
    // No thread now: the lines wait for the next line's attempt or for the destruction.
    const std::lock_guard<std::mutex> lock(fLock);
    fRunning = false;
  }
}

bool tZP_LogThread::Running() {
  const std::lock_guard<std::mutex> lock(fLock);
  return fRunning;
}

void tZP_LogThread::Run(void* aSelf) {
  static_cast<tZP_LogThread*>(aSelf)->Execute();
}

void tZP_LogThread::Execute() {
  // A thread that runs WhileWriting was started by a line: it lets the rest of the burst
  // come first (see below).
  if (fLife == tZP_LogThreadLife::WhileWriting) {
    std::unique_lock<std::mutex> lock(fLock);
    ++fWakeups;
    fWake.wait_for(lock, std::chrono::milliseconds(kGatherMs), [this] { return fTerminated; });
  }
  // Runs until the queue is empty and the thread is told to terminate (WhileOpen) or at
  // once (WhileWriting); a line leaves the queue only after it has been written or given
  // up, so an empty queue means everything is on disk.
  std::vector<std::string> lines;
  while (true) {
    std::size_t bytes = 0;
    lines.clear();
    {
      std::unique_lock<std::mutex> lock(fLock);
      if (fQueue.empty()) {
        if (fTerminated || fLife == tZP_LogThreadLife::WhileWriting) {
          fRunning = false;
          return;
        }
        // Sleeps until a line is queued or the thread is told to stop; then lets the rest
        // of the burst come (the lines of one exchange arrive within microseconds of each
        // other) and writes it at once, instead of competing for the processor with the
        // exchange that is producing it.
        fIdle = true;
        fWake.wait(lock, [this] { return !fQueue.empty() || fTerminated; });
        fIdle = false;
        ++fWakeups;
        fWake.wait_for(lock, std::chrono::milliseconds(kGatherMs),
                       [this] { return fTerminated || fWaiting > 0; });
        continue;
      }
      // The lines queued so far (up to kBatchBytes) go to the file together.  They are
      // copied: the queue keeps them until they are written, so that a thread the system
      // ends in the middle (Windows, process exit) leaves them to the unloading thread.
      for (const std::string& queued : fQueue) {
        if (!lines.empty() && bytes >= kBatchBytes) break;
        bytes += QueuedSize(queued);
        lines.push_back(queued);
      }
    }
    fWriter->WriteLinesToFile(lines);
    fFrontWritten = lines.size();
    const std::lock_guard<std::mutex> lock(fLock);
    fQueueChanging = true;
    fQueuedBytes -= bytes;
    fQueue.erase(fQueue.begin(), fQueue.begin() + static_cast<std::ptrdiff_t>(lines.size()));
    fQueueChanging = false;
    fFrontWritten = 0;
    if (fWaiting > 0) fRoom.notify_all();
  }
}

void tZP_LogThread::WriteQueueHere() {
  while (true) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock;
      if (!LockQueue(lock) || fQueue.empty()) return;
      // Lines written by a thread that the system ended before it took them off.
      const std::size_t written = std::min(fFrontWritten.exchange(0), fQueue.size());
      if (written > 0) {
        fQueue.erase(fQueue.begin(), fQueue.begin() + static_cast<std::ptrdiff_t>(written));
        continue;
      }
      line = std::move(fQueue.front());
      fQueue.pop_front();
    }
    fWriter->WriteLineToFile(line);
  }
}

tZP_LogWriter::tZP_LogWriter(const std::string& aFileName, const std::string& aDirectory,
                             int aMaxMessageLength, bool aDaily, tZP_LogThreadLife aThreadLife) {
  std::string name = aFileName;
  if (aDaily) name += "_" + FormatDateTime("yyyymmdd", Now());
  fFileName = name + ".log";
  SetDirectory(aDirectory);
  fMaxMessageLength = aMaxMessageLength;
  fDaily = aDaily;
  fCounter = 0;
  fMaxLogfileSize = 5000;
  fThread = std::make_unique<tZP_LogThread>(this, aThreadLife);
}

tZP_LogWriter::~tZP_LogWriter() {
  fThread.reset();
}

std::string tZP_LogWriter::Directory() const {
  std::lock_guard<std::mutex> lock(fNameLock);
  return fDirectory;
}

void tZP_LogWriter::SetDirectory(const std::string& aValue) {
  {
    std::lock_guard<std::mutex> lock(fNameLock);
    std::string joined = JoinPath(aValue, platform::ExtractFileName(fFileName));
    fDirectory = aValue;
    fFileName = std::move(joined);
  }
  if (aValue.empty()) throw EZPError("Unable to create directory");
  // A directory that cannot be created is not reported: the lines are given up later.
  fFolderReady = MakeFolder(aValue);
}

bool tZP_LogWriter::MakeFolder(const std::string& aDirectory) {
  // Below the host executable's folder every folder is the library's own: none of them is
  // entered through a link somebody planted there.
  return platform::ForceDirectories(aDirectory, ApplicationDirectory());
}

std::string tZP_LogWriter::FileName() const {
  std::lock_guard<std::mutex> lock(fNameLock);
  return fFileName;
}

void tZP_LogWriter::SetFileName(const std::string& aValue) {
  std::lock_guard<std::mutex> lock(fNameLock);
  fFileName = JoinPath(fDirectory, platform::ExtractFileName(aValue));
}

std::string tZP_LogWriter::TimeStamp() {
  std::string s;
  AppendTimeStamp(s);
  return s;
}

void tZP_LogWriter::AppendTimeStamp(std::string& s) {
  // Everything up to the milliseconds changes once a second: each thread keeps it (and
  // reads the time separator of the regional settings again when the second changes).
  // Plain arrays, so that nothing is destroyed at thread exit before a last line.
  const platform::LocalTime t = platform::LocalNow();
  thread_local platform::LocalTime last{};
  thread_local char prefix[32];
  thread_local std::size_t prefixLength = 0;
  if (prefixLength == 0 || t.second != last.second || t.minute != last.minute ||
      t.hour != last.hour || t.day != last.day || t.month != last.month || t.year != last.year) {
    const char sep = platform::Regional()->timeSeparator;
    std::string text;
    Put(text, t.year, 4), text += '-', Put(text, t.month, 2), text += '-';
    Put(text, t.day, 2), text += ' ', Put(text, t.hour, 2), text += sep;
    Put(text, t.minute, 2), text += sep, Put(text, t.second, 2), text += sep;
    prefixLength = std::min(text.size(), sizeof prefix);
    std::memcpy(prefix, text.data(), prefixLength);
    last = t;
  }
  s.append(prefix, prefixLength);
  Put(s, t.millisecond, 3);
}

void tZP_LogWriter::Write(tZP_MessageType aEntryType, std::string_view aMessage) {
  {
    std::lock_guard<std::mutex> lock(fNameLock);
    if (fFileName.empty()) throw EZPError("Log filename is empty ");
  }
  // One allocation per line: the CR LF the log thread adds fits in it too.
  std::string line;
  line.reserve(36 + aMessage.size());
  AppendTimeStamp(line);
  line += aEntryType == tZP_MessageType::let_error ? " - ERROR - " : " - ";
  // Card data is masked before the length limit, which could leave part of a number
  // that is no longer recognised.
  std::string masked;
  if (MaskCardData(aMessage, masked)) aMessage = masked;
  if (fMaxMessageLength > 0) {
    line += text::Utf16Left(aMessage, static_cast<std::size_t>(fMaxMessageLength));
  } else {
    text::AppendSanitizedUtf8(line, aMessage);
  }
  fThread->Enqueue(std::move(line));
}

std::int64_t tZP_LogWriter::GetLogFileSize() {
  return platform::FileSize(FileName());
}

bool tZP_LogWriter::WriteLineToFile(const std::string& aLine) {
  return WriteLine(aLine, 0);
}

void tZP_LogWriter::WriteLinesToFile(const std::vector<std::string>& aLines) {
  std::string data;
  std::vector<std::size_t> ends;
  std::size_t next = 0;
  while (next < aLines.size()) {
    // After a given-up line, and while the folder is not ready, each line has its own
    // attempts as before.
    if (fFailing || !fFolderReady) {
      WriteLine(aLines[next++], 0);
      continue;
    }
    // One open, one lock and one write for the rest of the lines; the size check before
    // each line is made on the size the file had plus the lines before it, so the run
    // stops at the line that line-by-line writing would have moved the file aside for.
    data.clear();
    ends.clear();
    for (std::size_t i = next; i < aLines.size(); ++i) {
      data += aLines[i];
      data += "\r\n";
      ends.push_back(data.size());
    }
    std::size_t written = 0;
    const platform::AppendResult result =
        platform::AppendLinesToFileExclusive(FileName(), data, ends, SizeLimit(), written);
    next += written;
    if (next == aLines.size()) break;
    // The line the run stopped at is written the way a single line is: moved aside when
    // over the limit, retried (the failed run was its first attempt), given up.
    WriteLine(aLines[next++], result == platform::AppendResult::TooLarge ? 0 : 1);
  }
}

std::int64_t tZP_LogWriter::SizeLimit() const {
  return CheckLogfileSize() ? static_cast<std::int64_t>(fMaxLogfileSize.load()) * 1024 : -1;
}

bool tZP_LogWriter::WriteLine(const std::string& aLine, int aFirstAttempt) {
  const std::string fileName = FileName();
  std::string data;
  data.reserve(aLine.size() + 2);
  data += aLine;
  data += "\r\n";
  // The size check is due before every line; it is made on the file opened for the first
  // attempt.  An over-size file is moved aside under a name with the time to the
  // millisecond and the line starts a new file; a failed move is retried before the next
  // line while this one goes to the over-size file.
  std::int64_t limit = SizeLimit();
  // A briefly locked file gets the full retries; after a line was given up the file is
  // not expected to come back soon, so each later line gets one attempt until one works.
  const int attempts = fFailing ? 1 : kAttempts;
  for (int attempt = aFirstAttempt; attempt < attempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(kRetryPauseMs);
    // The file is not opened through a folder that could not be made safely.
    if (!fFolderReady && MakeFolder(Directory())) fFolderReady = true;
    platform::AppendResult result = fFolderReady
                                        ? platform::AppendToFileExclusive(fileName, data, limit)
                                        : platform::AppendResult::Failed;
    if (result == platform::AppendResult::TooLarge) {
      platform::RenameFile(fileName, WithoutExtension(fileName) + "_" +
                                         FormatDateTime("yyyymmddhhnnsszzz", Now()) + ".log");
      limit = -1;
      result = platform::AppendToFileExclusive(fileName, data, limit);
    }
    if (result == platform::AppendResult::Written) {
      fFailing = false;
      return true;
    }
  }
  if (!fFailing && fGiveUpReport) fGiveUpReport(fileName);
  fFailing = true;
  ++fGivenUp;
  return false;
}

int tZP_LogWriter::DeleteExpiredLogFiles(const std::string& aDirectory, const std::string& aStem,
                                         int aDays, TDateTime aToday, const std::string& aKeep) {
  if (aDays <= 0) return 0;
  const DateTimeParts today = DecodeDateTime(aToday);
  const auto todayDate = TryEncodeDate(today.year, today.month, today.day);
  if (!todayDate) return 0;
  const std::string prefix = aStem + "_";
  const std::string keep = platform::ExtractFileName(aKeep);
  auto digits = [](std::string_view aText) {
    return !aText.empty() &&
           std::all_of(aText.begin(), aText.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  int deleted = 0;
  for (const std::string& name : platform::ListRegularFiles(aDirectory)) {
    // prefix, yyyymmdd, then ".log" or "_" + 17 digits + ".log"
    if (name == keep || name.size() < prefix.size() + 12 || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0)
      continue;
    const std::string_view rest =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::string_view date = rest.substr(0, 8);
    const bool daily = rest.size() == 8;
    const bool movedAside = rest.size() == 26 && rest[8] == '_' && digits(rest.substr(9));
    if (!digits(date) || (!daily && !movedAside)) continue;
    const auto fileDate = TryEncodeDate(std::stoi(std::string(date.substr(0, 4))),
                                        std::stoi(std::string(date.substr(4, 2))),
                                        std::stoi(std::string(date.substr(6, 2))));
    if (!fileDate || *todayDate - *fileDate <= aDays) continue;
    if (platform::DeleteFile(JoinPath(aDirectory, name))) ++deleted;
  }
  return deleted;
}

}  // namespace zp
