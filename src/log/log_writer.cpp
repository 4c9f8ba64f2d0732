#include "log/log_writer.h"

#include <algorithm>
#include <cstring>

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

void tZP_LogThread::Enqueue(std::string aLine) {
  bool wake = false;
  bool start = false;
  {
    std::unique_lock<std::mutex> lock;
    if (!LockQueue(lock)) return;
    fQueueChanging = true;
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
  while (true) {
    std::string line;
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
        fWake.wait_for(lock, std::chrono::milliseconds(kGatherMs), [this] { return fTerminated; });
        continue;
      }
      line = fQueue.front();
    }
    fWriter->WriteLineToFile(line);
    fFrontWritten = true;
    const std::lock_guard<std::mutex> lock(fLock);
    fQueueChanging = true;
    fQueue.pop_front();
    fQueueChanging = false;
    fFrontWritten = false;
  }
}

void tZP_LogThread::WriteQueueHere() {
  while (true) {
    std::string line;
    {
      std::unique_lock<std::mutex> lock;
      if (!LockQueue(lock) || fQueue.empty()) return;
      // A line written by a thread that the system ended before it took the line off.
      const bool written = fFrontWritten.exchange(false);
      line = std::move(fQueue.front());
      fQueue.pop_front();
      if (written) continue;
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
  platform::ForceDirectories(aValue);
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
  const std::string fileName = FileName();
  std::string data;
  data.reserve(aLine.size() + 2);
  data += aLine;
  data += "\r\n";
  // The size check is due before every line; it is made on the file opened for the first
  // attempt.  An over-size file is moved aside under a name with the time to the
  // millisecond and the line starts a new file; a failed move is retried before the next
  // line while this one goes to the over-size file.
  std::int64_t limit =
      CheckLogfileSize() ? static_cast<std::int64_t>(fMaxLogfileSize.load()) * 1024 : -1;
  // A briefly locked file gets the full retries; after a line was given up the file is
  // not expected to come back soon, so each later line gets one attempt until one works.
  const int attempts = fFailing ? 1 : kAttempts;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(kRetryPauseMs);
    platform::AppendResult result = platform::AppendToFileExclusive(fileName, data, limit);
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
  fFailing = true;
  ++fGivenUp;
  return false;
}

}  // namespace zp
