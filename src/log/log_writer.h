// Log files written by one background thread per writer: callers only format a line and
// queue it; the thread appends the lines in order, the lines queued together with one
// open-append-close, moves the file aside past the size limit (checked before every line)
// and retries while another writer holds the file.
// Once a line has been given up, the following lines get a single attempt each until one
// is written again, so that a log that cannot be written never holds its owner's
// destruction (CLOSE, unload) for longer than one line's retries.  Each queue holds at
// most kMaxQueuedBytes: a caller that finds it full waits until the thread has written
// (or given up) enough lines, so no line is lost and memory stays bounded while the disk
// is slower than the callers.  Card numbers and track data are masked in every line.
//
// The threads are the library's (platform/thread.h): on Windows each holds the DLL loaded
// while it runs.  A transport's log thread runs as long as its writer, so the DLL stays
// loaded while a device is open; the application log lives as long as the library, so its
// thread runs only while lines wait, and a FreeLibrary after the last CLOSE unloads.  While
// the library unloads on Windows no thread runs: the unloading thread writes what is left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "platform/thread.h"

namespace zp {

enum class tZP_MessageType : std::uint8_t { let_info, let_error };

// How long a writer's thread runs.
enum class tZP_LogThreadLife : std::uint8_t {
  WhileOpen,     // from the writer's creation to its destruction
  WhileWriting,  // from a line queued while none runs until the queue is empty again
};

class tZP_LogWriter;

class tZP_LogThread {
 public:
  // Creates the queue, serving aWriter; a thread that runs WhileOpen starts at once.
  explicit tZP_LogThread(tZP_LogWriter* aWriter,
                         tZP_LogThreadLife aLife = tZP_LogThreadLife::WhileOpen);
  // Returns when every queued line has been written or given up.
  ~tZP_LogThread();
  tZP_LogThread(const tZP_LogThread&) = delete;
  tZP_LogThread& operator=(const tZP_LogThread&) = delete;

  // Queues the line; waits while the queue is full (a line never waits for an empty
  // queue, however long it is).
  void Enqueue(std::string aLine);
  static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
  tZP_LogWriter* Writer() const { return fWriter; }
  // How long the thread lets a burst of lines gather after the first one woke it (the
  // lines are written at most this much later; destruction does not wait for it).
  static constexpr int kGatherMs = 20;
  // At most this much of the queue (in queued bytes) is written with one open and write.
  static constexpr std::size_t kBatchBytes = 256u << 10;
  // How often the thread has woken from waiting (an idle thread does not poll), or been
  // started (WhileWriting).
  std::uint64_t Wakeups() const { return fWakeups.load(); }
  // Whether a thread serves the queue now.
  bool Running();
  // The memory the queued lines hold now.
  std::size_t QueuedBytes() {
    std::lock_guard<std::mutex> lock(fLock);
    return fQueuedBytes;
  }

 private:
  static void Run(void* aSelf);
  void Execute();
  void StartThread();
  // Writes the lines still queued on the calling thread (no thread serves the queue).
  void WriteQueueHere();
  // Takes the lock; false when the queue must be left alone (see there).
  bool LockQueue(std::unique_lock<std::mutex>& aLock);

  tZP_LogWriter* fWriter;
  const tZP_LogThreadLife fLife;
  std::mutex fLock;  // guards the queue and the flags; never held while writing or sleeping
  std::condition_variable fWake;
  std::condition_variable fRoom;  // callers waiting for room in a full queue
  std::deque<std::string> fQueue;
  std::size_t fQueuedBytes = 0;  // the memory the queued lines hold
  int fWaiting = 0;              // callers waiting on fRoom
  bool fTerminated = false;
  bool fIdle = false;     // waiting for a line: the next Enqueue wakes it
  bool fRunning = false;  // a thread serves the queue (set by Enqueue for WhileWriting)
  // The oldest lines, this many, have been written and are about to leave the queue.
  std::atomic<std::size_t> fFrontWritten{0};
  std::atomic<bool> fQueueChanging{false};  // a line is being added or removed
  std::atomic<std::uint64_t> fWakeups{0};
  std::mutex fStartLock;  // one starter at a time joins the ended run and starts the next
  platform::LibraryThread fThread;
};

class tZP_LogWriter {
 public:
  static constexpr int kAttempts = 10;
  static constexpr int kRetryPauseMs = 50;

  // aDaily adds "_yyyymmdd" (today) to the name; ".log" is always added.  Creates the
  // directory.  Raises "Invalid characters in path" or "Unable to create directory".
  tZP_LogWriter(const std::string& aFileName, const std::string& aDirectory, int aMaxMessageLength,
                bool aDaily, tZP_LogThreadLife aThreadLife = tZP_LogThreadLife::WhileOpen);
  ~tZP_LogWriter();
  tZP_LogWriter(const tZP_LogWriter&) = delete;
  tZP_LogWriter& operator=(const tZP_LogWriter&) = delete;

  // Formats one time-stamped line and queues it; raises "Log filename is empty ".
  void Write(tZP_MessageType aEntryType, std::string_view aMessage);

  std::int64_t GetLogFileSize();
  bool CheckLogfileSize() const { return fCounter % 20 == 0; }

  std::string Directory() const;
  void SetDirectory(const std::string& aValue);
  std::string FileName() const;
  void SetFileName(const std::string& aValue);
  int MaxMessageLength() const { return fMaxMessageLength; }
  bool Daily() const { return fDaily; }
  int MaxLogFileSize() const { return fMaxLogfileSize.load(); }
  void SetMaxLogFileSize(int aValue) { fMaxLogfileSize = aValue; }
  tZP_LogThread* Thread() const { return fThread.get(); }

  // Moves the file aside when due and appends the line (the log thread's work); false
  // when the line was given up.
  bool WriteLineToFile(const std::string& aLine);
  // Writes aLines (the log thread's work) with one open, one lock and one write where it
  // can, leaving the file as WriteLineToFile line by line would: the same lines in the same
  // order, moved aside before the same line; the line where that run stops (moved aside,
  // retried, given up) and every line while the log is failing go one by one.
  void WriteLinesToFile(const std::vector<std::string>& aLines);
  // Lines given up since the writer was made.
  std::uint64_t LinesGivenUp() const { return fGivenUp.load(); }
  // Called on the log thread with the file name when a line is given up after lines had
  // been written (once per run of given-up lines).  Set before the first Write.
  void SetGiveUpReport(std::function<void(const std::string& aFileName)> aReport) {
    fGiveUpReport = std::move(aReport);
  }

  // Deletes the dated files of the daily log aStem in aDirectory (aStem_yyyymmdd.log and
  // the files moved aside from it, aStem_yyyymmdd_yyyymmddhhnnsszzz.log) whose date lies
  // more than aDays days before aToday; nothing with another name, nothing that is not a
  // regular file, and never aKeep (the file being written).  Returns how many went.
  static int DeleteExpiredLogFiles(const std::string& aDirectory, const std::string& aStem,
                                   int aDays, TDateTime aToday, const std::string& aKeep);

  // "yyyy-mm-dd hh:mm:ss:zzz" of the local time now, with the regional time separator.
  static std::string TimeStamp();
  static void AppendTimeStamp(std::string& aOut);

 private:
  static bool MakeFolder(const std::string& aDirectory);
  // The size above which the file is moved aside before a line (-1: no check due).
  std::int64_t SizeLimit() const;
  // WriteLineToFile from attempt aFirstAttempt on (the earlier ones were made and failed).
  bool WriteLine(const std::string& aLine, int aFirstAttempt);

  mutable std::mutex fNameLock;  // the names change from callers, the thread reads them
  std::string fDirectory;
  int fMaxMessageLength = 0;
  std::string fFileName;
  bool fDaily = false;
  std::atomic<int> fMaxLogfileSize{5000};  // read by the log thread
  int fCounter = 0;
  bool fFailing = false;  // the last line was given up (log thread only)
  // The folder was made (or found) without a planted link on the way; until it is, each
  // attempt to write a line tries to make it again instead of opening the file through it.
  std::atomic<bool> fFolderReady{false};
  std::atomic<std::uint64_t> fGivenUp{0};
  std::function<void(const std::string&)> fGiveUpReport;
  std::unique_ptr<tZP_LogThread> fThread;
};

}  // namespace zp
