#include "log/log_writer.h"

#include <gtest/gtest.h>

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
constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;

std::string Today() {
  return FormatDateTime("yyyymmdd", Now());
}

TEST(LogWriter, LineLayoutEncodingAndLineEnds) {
  TempDir dir;
  std::string file;
  {
    tZP_LogWriter w("Pos", dir.Path(), 0, false);
    file = w.FileName();
    w.Write(let_info, "Connect");
    w.Write(let_error, "Timeout");
    w.Write(let_info, "");
    w.Write(let_info, "caff\xC3\xA8 \xE2\x82\xAC");
    w.Write(let_info, "bad \xFF utf8");
  }
  EXPECT_EQ(file, dir / "Pos.log");
  const std::string raw = test::ReadFile(file);
  ASSERT_GE(raw.size(), 3u);
  EXPECT_NE(raw.substr(0, 3), "\xEF\xBB\xBF");
  const auto lines = FileLines(file);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} - Connect)")))
      << lines[0];
  EXPECT_EQ(lines[1].substr(23), " - ERROR - Timeout");
  EXPECT_EQ(lines[2].substr(23), " - ");
  EXPECT_EQ(lines[3].substr(23), " - caff\xC3\xA8 \xE2\x82\xAC");
  EXPECT_EQ(lines[4].substr(23), " - bad \xEF\xBF\xBD utf8");
  EXPECT_EQ(raw.size(), lines[0].size() + 2 + lines[1].size() + 2 + lines[2].size() + 2 +
                            lines[3].size() + 2 + lines[4].size() + 2);
}

TEST(LogWriter, MessageLengthLimitCountsCharacters) {
  TempDir dir;
  std::string file;
  {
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
    tZP_LogWriter daily("ZPPA_PLANET_10_7", payment, 0, true);
    EXPECT_EQ(daily.FileName(), payment + "/ZPPA_PLANET_10_7_" + Today() + ".log");
    EXPECT_TRUE(platform::DirectoryExists(payment));
    EXPECT_TRUE(daily.Daily());
    EXPECT_EQ(daily.MaxLogFileSize(), 5000);
  }
  {
    tZP_LogWriter carried("/x/y/Pos", dir.Path(), 0, false);
    EXPECT_EQ(carried.FileName(), dir / "Pos.log");
    carried.SetDirectory(dir / "Archive");
    EXPECT_EQ(carried.FileName(), dir / "Archive/Pos.log");
    EXPECT_TRUE(platform::DirectoryExists(dir / "Archive"));
    carried.SetFileName("/elsewhere/Other.txt");
    EXPECT_EQ(carried.FileName(), dir / "Archive/Other.txt");
    carried.Write(let_info, "moved");
  }
  EXPECT_EQ(LogTexts(dir / "Archive/Other.txt"), (std::vector<std::string>{" - moved"}));
  try {
    tZP_LogWriter bad("Pos", dir / "a\tb", 0, false);
    FAIL();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "Invalid characters in path");
  }
  try {
    tZP_LogWriter empty("Pos", "", 0, false);
    FAIL();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "Unable to create directory");
  }
  tZP_LogWriter w("Pos", dir.Path(), 0, false);
  EXPECT_THROW(w.SetFileName("x\x01y"), EZPError);
  EXPECT_THROW(w.SetDirectory(dir / "x\x1Fy"), EZPError);
  w.SetDirectory(dir / "x>y");  // legal in a Linux name
  EXPECT_EQ(w.FileName(), dir / "x>y/Pos.log");
}

TEST(LogWriter, DestroyWritesEveryQueuedLineInOrder) {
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
  EXPECT_FALSE(w.Thread()->Running());
  auto waitEnded = [&] {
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
    EXPECT_GE(w.Thread()->Wakeups(), static_cast<std::uint64_t>(run));  // a run per burst at least
  }
}

TEST(LogWriter, MovesTheFileAsideOnlyAboveTheLimit) {
  TempDir dir;
  const std::string file = dir / "Size.log";
  auto fill = [&](std::size_t n) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(n, 'x');
  };
  auto count = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      n += e.is_regular_file();
    return n;
  };
  fill(5120000);
  {
    tZP_LogWriter w("Size", dir.Path(), 0, false);
    w.Write(let_info, "stays");
  }
  EXPECT_EQ(count(), 1);
  EXPECT_GT(platform::FileSize(file), 5120000);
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
    found = std::regex_match(name, std::regex(R"(Size_\d{17}\.log)"));
    EXPECT_EQ(std::filesystem::file_size(e.path()), 5120001u);
  }
  EXPECT_TRUE(found);
}

TEST(LogWriter, RetriesWhileAnotherWriterHoldsTheFile) {
  TempDir dir;
  const std::string file = dir / "Locked.log";
  {
    tZP_LogWriter w("Locked", dir.Path(), 0, false);
    {
      platform::FileLock lock(file);
      ASSERT_TRUE(lock.Locked());
      w.Write(let_info, "after a short lock");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  EXPECT_EQ(LogTexts(file), (std::vector<std::string>{" - after a short lock"}));
  {
    tZP_LogWriter w("Locked", dir.Path(), 0, false);
    {
      platform::FileLock lock(file);
      w.Write(let_info, "lost");
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    w.Write(let_info, "next");
  }
  EXPECT_EQ(LogTexts(file), (std::vector<std::string>{" - after a short lock", " - next"}));
}

TEST(LogWriter, TwoWritersOnOneFileKeepEveryLineWhole) {
  TempDir dir;
  {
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
  tZP_LogWriter w("Pos", dir / "plainfile/sub", 0, false);
  w.Write(let_info, "dropped");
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
    auto w = std::make_unique<tZP_LogWriter>(c.fileName, c.directory(dir), 0, false);
    for (int i = 0; i < 200; ++i)
      w->Write(let_info, "line " + std::to_string(i));
    // The first line costs its retries (under half a second), the others one attempt each.
    for (int i = 0; i < 300 && w->LinesGivenUp() < 200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::uint64_t givenUp = w->LinesGivenUp();
    w.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(givenUp, 200u);
    EXPECT_LT(ms, 1500) << "200 lines that cannot be written held the owner for " << ms << " ms";
  }
}

TEST(LogWriter, AfterAGivenUpLineTheNextWrittenLineRestoresTheRetries) {
  TempDir dir;
  const std::string file = dir / "Locked.log";
  tZP_LogWriter w("Locked", dir.Path(), 0, false);
  {
    platform::FileLock lock(file);
    w.Write(let_info, "lost after its retries");
    w.Write(let_info, "lost at once");
    for (int i = 0; i < 200 && w.LinesGivenUp() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(w.LinesGivenUp(), 2u);
  }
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
  EXPECT_LE(w.Thread()->Wakeups(), 1u) << "the idle thread polled";
  w.Write(let_info, "wakes it");
  EXPECT_NE(test::WaitForText(dir / "Idle.log", "wakes it").find("wakes it"), std::string::npos);
}

}  // namespace
}  // namespace zp
