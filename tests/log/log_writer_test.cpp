/*
 * Checks the writer that queues log lines and writes them to a file from a worker thread, driving
 * it only through its public calls and then reading back what reached the disk. Each test builds a
 * writer in a temporary directory, writes lines and then destroys the writer or waits on its
 * thread, because lines are written from that thread and a file is complete only once the queue is
 * empty. The tests cover line layout and length limits, file naming, moving an oversized file
 * aside, retries while another writer holds the file, a bounded queue, masking of card data and
 * deletion of expired daily files.
 */
#include "log/log_writer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/date_time.h"
#include "base/errors.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::FileLines;
using test::LogTexts;
using test::TempDir;
// Shorthands for the two message kinds used below: only error lines carry an extra marker after
// the timestamp.
constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;

// The date part a daily log adds to its file name, taken from the current clock, so a test run
// across midnight could see a different day.
std::string Today() {
  return FormatDateTime("yyyymmdd", Now());
}

// Every line is a 23-character timestamp ("yyyy-mm-dd hh:nn:ss:zzz", 4+1+2+1+2+1+2+1+2+1+2+1+3),
// then " - ", then the text. The inner block makes the destructor write the queue out before the
// file is read.
TEST(LogWriter, LineLayoutEncodingAndLineEnds) {
  TempDir dir;
  std::string file;
  {
    tZP_LogWriter w("Pos", dir.Path(), 0, false);
    file = w.FileName();
    w.Write(let_info, "Connect");
    w.Write(let_error, "Timeout");
    w.Write(let_info, "");
    // A valid multibyte sequence must pass through byte for byte, while the invalid byte on the
    // next line is replaced by a three-byte sequence instead of being copied raw.
    w.Write(let_info, "caff\xC3\xA8 \xE2\x82\xAC");
    w.Write(let_info, "bad \xFF utf8");
  }
  EXPECT_EQ(file, dir / "Pos.log");
  const std::string raw = test::ReadFile(file);
  ASSERT_GE(raw.size(), 3u);
  // The file must not open with this three-byte marker; the first line starts straight with the
  // timestamp.
  EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF");
  const auto lines = FileLines(file);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} - Connect)")))
      << lines[0];
  // Error lines add " - ERROR" between the timestamp and the text; info lines do not.
  EXPECT_EQ(lines[1].substr(23), " - ERROR - Timeout");
  EXPECT_EQ(lines[2].substr(23), " - ");
  EXPECT_EQ(lines[3].substr(23), " - caff\xC3\xA8 \xE2\x82\xAC");
  EXPECT_EQ(lines[4].substr(23), " - bad \xEF\xBF\xBD utf8");
  // The byte count shows every line ends with CR LF, the last one included; a bare LF would leave
  // the file one byte short per line.
  EXPECT_EQ(raw.size(), lines[0].size() + 2 + lines[1].size() + 2 + lines[2].size() + 2 +
                            lines[3].size() + 2 + lines[4].size() + 2);
}

TEST(LogWriter, MessageLengthLimitCountsCharacters) {
  TempDir dir;
  std::string file;
  {
    // A limit of 10 cuts each message after ten characters, not ten bytes: the second message
    // keeps ten two-byte characters (20 bytes) of its eleven.
    tZP_LogWriter w("Cut", dir.Path(), 10, false);
    file = w.FileName();
    w.Write(let_info, "ABCDEFGHIJKLMN");
    w.Write(
        let_info,
        "\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8\xC3\xA8");
  }
  const auto texts = LogTexts(file);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], " - ABCDEFGHIJ");
  std::string tenE;
  for (int i = 0; i < 10; ++i)
    tenE += "\xC3\xA8";
  EXPECT_EQ(texts[1], " - " + tenE);
}

TEST(LogWriter, FileNamesAndDirectories) {
  TempDir dir;
  const std::string payment = dir / "LogFiles/Payment";
  {
    // The daily flag appends "_" and the current date to the name, and the constructor creates the
    // missing nested directories.
    tZP_LogWriter daily("ZPPA_PLANET_10_7", payment, 0, true);
    EXPECT_EQ(daily.FileName(), payment + "/ZPPA_PLANET_10_7_" + Today() + ".log");
    EXPECT_TRUE(platform::DirectoryExists(payment));
    EXPECT_TRUE(daily.Daily());
    // The default limit is counted in KiB: the size test below keeps a file of 5000 × 1024 =
    // 5120000 bytes and moves one of 5120001 aside.
    EXPECT_EQ(daily.MaxLogFileSize(), 5000);
  }
  {
    // Only the last component of the name is kept; the directory always comes from the second
    // argument or from SetDirectory.
    tZP_LogWriter carried("/x/y/Pos", dir.Path(), 0, false);
    EXPECT_EQ(carried.FileName(), dir / "Pos.log");
    carried.SetDirectory(dir / "Archive");
    EXPECT_EQ(carried.FileName(), dir / "Archive/Pos.log");
    EXPECT_TRUE(platform::DirectoryExists(dir / "Archive"));
    // A new file name again drops its directory part and keeps the current directory, but keeps
    // its own extension instead of ".log".
    carried.SetFileName("/elsewhere/Other.txt");
    EXPECT_EQ(carried.FileName(), dir / "Archive/Other.txt");
    carried.Write(let_info, "moved");
  }
  EXPECT_EQ(LogTexts(dir / "Archive/Other.txt"), (std::vector<std::string>{" - moved"}));
  // Control characters such as the tab are rejected with this message before anything is created.
  try {
    tZP_LogWriter bad("Pos", dir / "a\tb", 0, false);
    FAIL();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "Invalid characters in path");
  }
  try {
    // An empty directory is not taken as the current one: it fails as a directory that cannot be
    // created.
    tZP_LogWriter empty("Pos", "", 0, false);
    FAIL();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
  tZP_LogWriter w("Pos", dir.Path(), 0, false);
  EXPECT_THROW(w.SetFileName("x\x01y"), EZPError);
  EXPECT_THROW(w.SetDirectory(dir / "x\x1Fy"), EZPError);
  // Only control characters are refused; characters that some file systems forbid are accepted
  // here.
  w.SetDirectory(dir / "x>y");  // legal in a Linux name
  EXPECT_EQ(w.FileName(), dir / "x>y/Pos.log");
}

TEST(LogWriter, DestroyWritesEveryQueuedLineInOrder) {
  // Both thread lifetimes must flush all 1000 queued lines on destruction, in the order they were
  // queued.
  for (const auto life : {tZP_LogThreadLife::WhileOpen, tZP_LogThreadLife::WhileWriting}) {
    TempDir dir;
    std::string file;
    {
      tZP_LogWriter w("Burst", dir.Path(), 0, false, life);
      file = w.FileName();
      for (int i = 0; i < 1000; ++i)
        w.Write(let_info, std::to_string(i));
    }
    const auto texts = LogTexts(file);
    ASSERT_EQ(texts.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
      EXPECT_EQ(texts[static_cast<std::size_t>(i)], " - " + std::to_string(i));
  }
}

// The application log's thread runs only while lines wait: started by a line, ended once
// the queue is empty, started again by the next line.
TEST(LogWriter, AThreadWhileWritingEndsWithItsQueue) {
  TempDir dir;
  tZP_LogWriter w("OnDemand", dir.Path(), 0, false, tZP_LogThreadLife::WhileWriting);
  // Before the first line the on-demand thread has not started.
  EXPECT_FALSE(w.Thread()->Running());
  auto waitEnded = [&] {
    // Polls for up to 500 × 10 ms = 5 s for the thread to end after emptying its queue.
    for (int i = 0; i < 500 && w.Thread()->Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !w.Thread()->Running();
  };
  for (int run = 1; run <= 3; ++run) {
    for (int i = 0; i < 10; ++i)
      w.Write(let_info, std::to_string(run) + "." + std::to_string(i));
    EXPECT_TRUE(w.Thread()->Running());
    ASSERT_TRUE(waitEnded()) << "run " << run;
    const auto texts = LogTexts(w.FileName());
    ASSERT_EQ(texts.size(), 10u * static_cast<std::size_t>(run));
    EXPECT_EQ(texts.back(), " - " + std::to_string(run) + ".9");
    // Each burst must start the thread again, so the wake-up count grows by at least one per run.
    EXPECT_GE(w.Thread()->Wakeups(), static_cast<std::uint64_t>(run));  // a run per burst at least
  }
}

TEST(LogWriter, MovesTheFileAsideOnlyAboveTheLimit) {
  TempDir dir;
  const std::string file = dir / "Size.log";
  // Truncates the file to exactly n bytes of filler, so the size check meets a known starting
  // size.
  auto fill = [&](std::size_t n) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(n, 'x');
  };
  auto count = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      n += e.is_regular_file();
    return n;
  };
  // Exactly at the limit: the file is kept and the new line is appended, making it larger than
  // 5120000 bytes.
  fill(5120000);
  {
    tZP_LogWriter w("Size", dir.Path(), 0, false);
    w.Write(let_info, "stays");
  }
  EXPECT_EQ(count(), 1);
  EXPECT_GT(platform::FileSize(file), 5120000);
  // One byte over the limit: the old file is renamed aside untouched and "Size.log" restarts with
  // only the new line.
  fill(5120001);
  {
    tZP_LogWriter w("Size", dir.Path(), 0, false);
    w.Write(let_info, "new file");
  }
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(LogTexts(file), (std::vector<std::string>{" - new file"}));
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = e.path().filename().string();
    if (name == "Size.log") continue;
    // The moved file keeps the base name followed by "_" and seventeen digits.
    found = std::regex_match(name, std::regex(R"(Size_\d{17}\.log)"));
    EXPECT_EQ(std::filesystem::file_size(e.path()), 5120001u);
  }
  EXPECT_TRUE(found);
}

// Lines written together leave the files as lines written one by one: the same lines in
// the same order, the file moved aside before the same line (the size checked before
// every line: moved aside only once it is over the limit, not when it just reaches it).
TEST(LogWriter, LinesWrittenTogetherLeaveTheFilesAsLineByLine) {
  // Line i is the number i followed by i % 7 'x's, so line lengths vary; all 40 lines with CR LF
  // total 265 bytes.
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i)
    lines.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), 'x'));
  // The file's contents, the one moved aside (if any) first.
  auto run = [&](std::size_t aPrefill, bool aTogether) {
    TempDir dir;
    std::ofstream(dir / "Run.log", std::ios::binary) << std::string(aPrefill, '.');
    tZP_LogWriter w("Run", dir.Path(), 0, false);
    // A limit of 1 means 1024 bytes, so the prefills below sit just under, at and over it.
    w.SetMaxLogFileSize(1);
    if (aTogether) {
      w.WriteLinesToFile(lines);
    } else {
      for (const std::string& line : lines)
        EXPECT_TRUE(w.WriteLineToFile(line));
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().filename() != "Run.log") files.push_back(test::ReadFile(e.path().string()));
    files.push_back(test::ReadFile(dir / "Run.log"));
    return files;
  };
  // prefill, then where line-by-line writing moves the file aside (-1: never)
  const struct {
    std::size_t prefill;
    int movedAsideBefore;
  } cases[] = {{0, -1}, {1000, 5}, {1012, 4}, {1013, 3}, {1024, 1}, {1025, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefill);
    const auto oneByOne = run(c.prefill, false);
    // The batch call must split the lines between the two files at exactly the same place as
    // single writes.
    EXPECT_EQ(run(c.prefill, true), oneByOne);
    ASSERT_EQ(oneByOne.size(), c.movedAsideBefore < 0 ? 1u : 2u);
    if (c.movedAsideBefore < 0) continue;
    std::string before(c.prefill, '.');
    for (int i = 0; i < c.movedAsideBefore; ++i)
      before += lines[static_cast<std::size_t>(i)] + "\r\n";
    EXPECT_EQ(oneByOne[0], before);
  }
}

TEST(LogWriter, RetriesWhileAnotherWriterHoldsTheFile) {
  TempDir dir;
  const std::string file = dir / "Locked.log";
  {
    tZP_LogWriter w("Locked", dir.Path(), 0, false);
    {
      // An explicit lock on the log file stands in for another process writing it; the writer must
      // retry instead of failing.
      platform::FileLock lock(file);
      ASSERT_TRUE(lock.Locked());
      w.Write(let_info, "after a short lock");
      // 200 ms is inside the retry window, so the line is written after the lock is released.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  EXPECT_EQ(LogTexts(file), (std::vector<std::string>{" - after a short lock"}));
  {
    tZP_LogWriter w("Locked", dir.Path(), 0, false);
    {
      platform::FileLock lock(file);
      w.Write(let_info, "lost");
      // 1200 ms outlasts the retries, so "lost" is given up; "next" then shows the writer still
      // works after a lost line.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    w.Write(let_info, "next");
  }
  EXPECT_EQ(LogTexts(file), (std::vector<std::string>{" - after a short lock", " - next"}));
}

TEST(LogWriter, TwoWritersOnOneFileKeepEveryLineWhole) {
  TempDir dir;
  {
    // Two writers on one file, each with its own thread, race to append; the file lock must keep
    // each 201-character line from being interleaved with the other writer's bytes.
    tZP_LogWriter a("Shared", dir.Path(), 0, false);
    tZP_LogWriter b("Shared", dir.Path(), 0, false);
    std::thread ta([&] {
      for (int i = 0; i < 300; ++i)
        a.Write(let_info, "a" + std::string(200, 'a'));
    });
    std::thread tb([&] {
      for (int i = 0; i < 300; ++i)
        b.Write(let_info, "b" + std::string(200, 'b'));
    });
    ta.join();
    tb.join();
  }
  const auto texts = LogTexts(dir / "Shared.log");
  ASSERT_EQ(texts.size(), 600u);
  for (const auto& t : texts)
    EXPECT_TRUE(t == " - a" + std::string(200, 'a') || t == " - b" + std::string(200, 'b')) << t;
}

TEST(LogWriter, ADirectoryThatCannotBeCreatedDropsLinesQuietly) {
  TempDir dir;
  std::ofstream(dir / "plainfile") << "x";
  // The directory cannot be created because "plainfile" is a regular file; the constructor must
  // not throw here, unlike the empty directory above.
  tZP_LogWriter w("Pos", dir / "plainfile/sub", 0, false);
  w.Write(let_info, "dropped");
  // After dropping the line the thread still refers to its writer.
  EXPECT_EQ(w.Thread()->Writer(), &w);
}

// Bounds of a log that cannot be written: what happens to the file, the bound, what the
// owner of the writer sees when it destroys the writer (CLOSE, unload).
TEST(LogWriter, ALogThatCannotBeWrittenNeverHoldsItsOwner) {
  struct Case {
    const char* what;
    std::string (*directory)(const TempDir&);
    std::string fileName;
  };
  const Case cases[] = {
      {"directory under a plain file", [](const TempDir& d) { return d / "plainfile/sub"; }, "Pos"},
      {"file name too long", [](const TempDir& d) { return d.Path(); }, std::string(300, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::ofstream(dir / "plainfile") << "x";
    const auto start = std::chrono::steady_clock::now();
    // Held by pointer so the destructor can be timed inside the measured span.
    auto w = std::make_unique<tZP_LogWriter>(c.fileName, c.directory(dir), 0, false);
    for (int i = 0; i < 200; ++i)
      w->Write(let_info, "line " + std::to_string(i));
    // The first line costs its retries (under half a second), the others one attempt each.
    for (int i = 0; i < 300 && w->LinesGivenUp() < 200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before destruction: all 200 lines must be counted as given up, the first after its
    // retries and the rest at one attempt each.
    const std::uint64_t givenUp = w->LinesGivenUp();
    w.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(givenUp, 200u);
    // The 1500 ms bound covers queuing, giving up and destruction together, so a writer that
    // retried every line in full would fail it.
    EXPECT_LT(ms, 1500) << "200 lines that cannot be written held the owner for " << ms << " ms";
  }
}

TEST(LogWriter, AfterAGivenUpLineTheNextWrittenLineRestoresTheRetries) {
  TempDir dir;
  const std::string file = dir / "Locked.log";
  tZP_LogWriter w("Locked", dir.Path(), 0, false);
  {
    platform::FileLock lock(file);
    // The first line spends the full retries while the lock is held.
    w.Write(let_info, "lost after its retries");
    // After one given-up line the next is tried once only, so both are counted within the 2 s
    // wait.
    w.Write(let_info, "lost at once");
    for (int i = 0; i < 200 && w.LinesGivenUp() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(w.LinesGivenUp(), 2u);
  }
  // A successful write resets the retry budget, which the briefly locked line below depends on.
  w.Write(let_info, "written again");
  EXPECT_NE(test::WaitForText(file, "written again").find("written again"), std::string::npos);
  {
    // Written again, so a briefly locked file gets the full retries once more.
    platform::FileLock lock(file);
    w.Write(let_info, "after a short lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(test::WaitForText(file, "after a short lock").find("after a short lock"),
            std::string::npos);
  EXPECT_EQ(w.LinesGivenUp(), 2u);
}

TEST(LogWriter, AnIdleThreadSleepsUntilALineIsQueued) {
  TempDir dir;
  tZP_LogWriter w("Idle", dir.Path(), 0, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Over 300 ms of idleness the thread may wake at most once, so it waits on a signal instead of
  // polling.
  EXPECT_LE(w.Thread()->Wakeups(), 1u) << "the idle thread polled";
  w.Write(let_info, "wakes it");
  EXPECT_NE(test::WaitForText(dir / "Idle.log", "wakes it").find("wakes it"), std::string::npos);
}

}  // namespace
}  // namespace zp

namespace zp {
namespace {

#ifndef _WIN32
// Something planted where the log goes: every line is given up within the usual bounds
// and what it points to stays as it was.
TEST(LogWriter, PlantedFilesAtTheLogPathAreNeverWritten) {
  struct Case {
    const char* what;
    void (*plant)(const TempDir& aDir, const std::string& aVictim);
    const char* directory;
  };
  const Case cases[] = {
      {"a link to a victim file",
       [](const TempDir& d, const std::string& v) {
         // A symbolic link at the log's path: writing through it would change the victim file
         // outside the log directory.
         std::filesystem::create_symlink(v, d / "Pos.log");
       },
       ""},
      {"a FIFO",
       [](const TempDir& d, const std::string&) { mkfifo((d / "Pos.log").c_str(), 0666); }, ""},
      {"a folder",
       [](const TempDir& d, const std::string&) {
         std::filesystem::create_directory(d / "Pos.log");
       },
       ""},
      {"a link to /dev/zero",
       [](const TempDir& d, const std::string&) {
         // A link to a device that never ends; the writer must neither write to it nor hang on it.
         std::filesystem::create_symlink("/dev/zero", d / "Pos.log");
       },
       ""},
      {"a link in place of the log folder",
       [](const TempDir& d, const std::string& v) {
         // The log directory itself is a link to a directory elsewhere, so files must not be
         // created through it.
         std::filesystem::create_directory_symlink(
             std::filesystem::path(v).parent_path() / "victims", d / "Payment");
       },
       "Payment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TempDir elsewhere;
    const std::string victim = elsewhere / "victim";
    std::ofstream(victim) << "victim\n";
    std::filesystem::create_directory(elsewhere / "victims");
    c.plant(dir, victim);
    const auto start = std::chrono::steady_clock::now();
    {
      // An empty directory entry in the case means the log goes straight into the temporary
      // directory.
      tZP_LogWriter w("Pos", *c.directory ? dir / c.directory : dir.Path(), 0, false);
      for (int i = 0; i < 50; ++i)
        w.Write(let_info, "line " + std::to_string(i));
    }
    // Each planted case must give up all 50 lines within the same bound as an unwritable
    // directory.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(test::ReadFile(victim), "victim\n");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "victims"));
  }
}
#endif

// The queue holds at most kMaxQueuedBytes: while the thread cannot write, a caller that
// has filled it waits; once the file is free every line is written, in order.
TEST(LogWriter, AFullQueueHoldsTheCallerUntilTheThreadHasWritten) {
  TempDir dir;
  const std::string file = dir / "Slow.log";
  // About 5 MB queued, more than the queue holds (and less than the file's size limit).
  constexpr int kLines = 6500;
  // 6500 lines of about 705 bytes each, roughly 4.6 MB in all.
  const std::string text(700, 'q');
  auto w = std::make_unique<tZP_LogWriter>("Slow", dir.Path(), 0, false);
  std::atomic<int> queued{0};
  std::thread producer;
  {
    // The lock keeps the thread from writing, so the queue can only fill and the producer must
    // block once it is full.
    platform::FileLock lock(file);
    ASSERT_TRUE(lock.Locked());
    producer = std::thread([&] {
      for (int i = 0; i < kLines; ++i) {
        w->Write(let_info, std::to_string(i) + " " + text);
        ++queued;
      }
    });
    // After 250 ms the producer has queued more than 1000 lines but is still held short of all
    // 6500.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_LT(queued.load(), kLines) << "the caller was not held by a full queue";
    EXPECT_GT(queued.load(), 1000);
    // The queued byte count must never pass the bound, even with a caller waiting to add more.
    EXPECT_LE(w->Thread()->QueuedBytes(), tZP_LogThread::kMaxQueuedBytes);
  }
  producer.join();
  // Destruction after the lock is gone writes what is still queued, so the file ends with all 6500
  // lines.
  w.reset();
  const auto texts = LogTexts(file);
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kLines));
  // Samples every 997th line to check order and content without comparing all 6500.
  for (int i = 0; i < kLines; i += 997)
    EXPECT_EQ(texts[static_cast<std::size_t>(i)], " - " + std::to_string(i) + " " + text);
}

TEST(LogWriter, CardDataIsMaskedInEveryLine) {
  TempDir dir;
  {
    // The 20-character limit is applied after masking: the masked card number keeps its first six
    // and last four digits and the track data becomes a placeholder, then each text is cut to 20
    // characters.
    tZP_LogWriter w("Card", dir.Path(), 20, false);
    w.Write(let_info, "4111111111111111 and more text");
    w.Write(let_info, "<T>;4111111111111111=25121010000012345?</T>");
  }
  EXPECT_EQ(LogTexts(dir / "Card.log"),
            (std::vector<std::string>{" - 411111******1111 and", " - <T>;[track data]?</T"}));
}

// The dated files of one daily log older than the days kept go, and nothing else does.
TEST(LogWriter, ExpiredLogFilesAreDeleted) {
  const struct {
    const char* name;
    bool deleted;
  } files[] = {
      {"ZPPA_PLANET_10_7_20261209.log", false},                   // today
      {"ZPPA_PLANET_10_7_20261202.log", false},                   // 7 days old
      {"ZPPA_PLANET_10_7_20261201.log", true},                    // 8 days old
      {"ZPPA_PLANET_10_7_20251201_20251201120000000.log", true},  // moved aside
      {"ZPPA_PLANET_10_7_20261208_20261208120000000.log", false},
      {"ZPPA_PLANET_10_7_20250104.log", false},    // the file being written
      {"ZPPA_PLANET_10_7_20250101.last", false},   // another kind of file
      {"ZPPA_PLANET_10_8_20250101.log", false},    // another log identifier
      {"ZPPA_PLANET_10_7_A_20250101.log", false},  // the identifier 7_A
      {"ZPPA_PLANET_10_7_20250101.log.bak", false},
      {"ZPPA_PLANET_10_7_20250101_1.log", false},
      {"ZPPA_PLANET_10_7_20251301.log", false},  // no such date
      {"pos.log", false},
  };
  TempDir dir;
  for (const auto& f : files)
    std::ofstream(dir / f.name) << "x";
  // A link and a folder named like old logs stay, and so does what the link points to.
  TempDir elsewhere;
  std::ofstream(elsewhere / "victim") << "x";
#ifndef _WIN32
  // Links and folders are skipped even when their names match an expired dated file.
  std::filesystem::create_symlink(elsewhere / "victim", dir / "ZPPA_PLANET_10_7_20250102.log");
#endif
  std::filesystem::create_directory(dir / "ZPPA_PLANET_10_7_20250103.log");

  const TDateTime today = EncodeDate(2026, 12, 9) + 0.75;
  const std::string keep = dir / "ZPPA_PLANET_10_7_20250104.log";
  // Zero days kept disables deletion altogether, so nothing is removed and 0 is returned.
  EXPECT_EQ(tZP_LogWriter::DeleteExpiredLogFiles(dir.Path(), "ZPPA_PLANET_10_7", 0, today, keep),
            0);
  // Seven days kept removes only the file eight days old and the old moved-aside file; the file
  // passed as being written stays however old its name, and names with another identifier,
  // extension, suffix or an impossible date are not matched.
  EXPECT_EQ(tZP_LogWriter::DeleteExpiredLogFiles(dir.Path(), "ZPPA_PLANET_10_7", 7, today, keep),
            2);
  for (const auto& f : files)
    EXPECT_EQ(std::filesystem::exists(dir / f.name), !f.deleted) << f.name;
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "ZPPA_PLANET_10_7_20250102.log"));
#endif
  EXPECT_TRUE(std::filesystem::is_directory(dir / "ZPPA_PLANET_10_7_20250103.log"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "victim"));
}

}  // namespace
}  // namespace zp
