// The file services the library's folders go through, on a machine shared with other
// users: planted links, FIFOs, folders and devices are refused without blocking and
// without touching what they point to; files and folders are made 0640 and 0750 under the
// process umask.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "support/planted_files.h"
#include "support/temp_dir.h"

namespace zp::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVictimText = "the victim's own content\n";

mode_t ModeOf(const std::string& aPath) {
  struct stat st {};
  EXPECT_EQ(lstat(aPath.c_str(), &st), 0) << aPath;
  return st.st_mode & 07777;
}

// Every service that opens a file refuses each planted thing at once and leaves the
// victim as it was.
TEST(LibraryFiles, PlantedFilesAreRefusedWithoutBlocking) {
  const struct {
    const char* name;
    std::function<bool(const std::string&)> use;
  } services[] = {
      {"append", [](const std::string& p) { return AppendToFileExclusive(p, "line\r\n"); }},
      {"write whole", [](const std::string& p) { return WriteWholeFile(p, "record"); }},
      {"read whole",
       [](const std::string& p) {
         std::string data;
         return ReadWholeFile(p, 4096, data);
       }},
      {"lock", [](const std::string& p) { return FileLock(p).Locked(); }},
      {"open for reading",
       [](const std::string& p) {
         const std::intptr_t f = OpenLibraryFile(p, FileAccess::Read);
         CloseLibraryFile(f);
         return f >= 0;
       }},
      {"safety check", [](const std::string& p) { return IsSafeRegularFileOrMissing(p); }},
  };
  for (const test::PlantedFile& planted : test::kPlantedFiles) {
    for (const auto& service : services) {
      SCOPED_TRACE(std::string(service.name) + " at " + planted.what);
      test::TempDir dir;
      const std::string victim = dir / "victim";
      { std::ofstream(victim, std::ios::binary) << kVictimText; }
      const std::string path = dir / "ZPPA_PLANET_10_1_20261209.log";
      planted.plant(path, victim);
      const auto start = Clock::now();
      EXPECT_FALSE(service.use(path));
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
      EXPECT_EQ(test::ReadFile(victim), kVictimText);
      EXPECT_FALSE(fs::exists(victim + ".new"));
      // What was planted is still there, as it was.
      EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    }
  }
}

TEST(LibraryFiles, RegularFilesAndMissingOnesAreUsed) {
  test::TempDir dir;
  const std::string path = dir / "state";
  EXPECT_TRUE(IsSafeRegularFileOrMissing(path));
  EXPECT_EQ(OpenLibraryFile(path, FileAccess::Read), -1);  // reading creates nothing
  EXPECT_TRUE(WriteWholeFile(path, "first record"));
  EXPECT_TRUE(WriteWholeFile(path, "second"));
  std::string data;
  EXPECT_TRUE(ReadWholeFile(path, 4096, data));
  EXPECT_EQ(data, "second");
  EXPECT_TRUE(AppendToFileExclusive(path, "+more"));
  EXPECT_EQ(test::ReadFile(path), "second+more");
  EXPECT_TRUE(IsSafeRegularFileOrMissing(path));
  // The descriptor handed out blocks again (only the open itself does not).
  const std::intptr_t f = OpenLibraryFile(path, FileAccess::ReadWrite);
  ASSERT_GE(f, 0);
  EXPECT_EQ(fcntl(static_cast<int>(f), F_GETFL) & O_NONBLOCK, 0);
  CloseLibraryFile(f);
}

// Files 0640 and folders 0750, the umask on top; an existing file keeps its mode.
TEST(LibraryFiles, ModesFollowTheUmask) {
  const struct {
    mode_t umask;
    mode_t file;
    mode_t folder;
  } cases[] = {{000, 0640, 0750}, {022, 0640, 0750}, {077, 0600, 0700}, {027, 0640, 0750}};
  for (const auto& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    test::TempDir dir;
    const mode_t old = umask(c.umask);
    const std::string folder = dir / "LogFiles/Payment";
    const bool made = ForceDirectories(folder, dir.Path());
    const bool appended = AppendToFileExclusive(folder + "/a.log", "x");
    const bool written = WriteWholeFile(folder + "/b.last", "x");
    const bool locked = FileLock(folder + "/c.lock").Locked();
    umask(old);
    ASSERT_TRUE(made && appended && written && locked);
    EXPECT_EQ(ModeOf(dir / "LogFiles"), c.folder);
    EXPECT_EQ(ModeOf(folder), c.folder);
    for (const char* name : {"a.log", "b.last", "c.lock"})
      EXPECT_EQ(ModeOf(folder + "/" + name), c.file) << name;
  }
  test::TempDir dir;
  const std::string path = dir / "kept.log";
  { std::ofstream(path) << "x"; }
  fs::permissions(path, fs::perms(0604));
  EXPECT_TRUE(AppendToFileExclusive(path, "y"));
  EXPECT_EQ(ModeOf(path), 0604u);
}

// Below the trusted base no folder is entered through a link or made in its place; the
// base itself may be reached through links.
TEST(LibraryFiles, ForceDirectoriesFollowsNoPlantedLink) {
  const struct {
    const char* planted;  // relative to the base; a link to the victim folder
    const char* path;     // made below the base
    bool made;
  } cases[] = {
      {"LogFiles", "LogFiles/Payment", false},
      {"LogFiles/Payment", "LogFiles/Payment", false},
      {"LogFiles/Payment", "LogFiles/Payment/Deeper", false},
      {"Other", "LogFiles/Payment", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.planted) + " -> " + c.path);
    test::TempDir dir;
    const std::string base = dir / "host";
    const std::string victim = dir / "victim";
    fs::create_directories(base);
    fs::create_directories(victim);
    const std::string planted = base + "/" + c.planted;
    fs::create_directories(fs::path(planted).parent_path());
    fs::create_directory_symlink(victim, planted);
    EXPECT_EQ(ForceDirectories(base + "/" + c.path, base), c.made);
    EXPECT_TRUE(fs::is_empty(victim));
  }
  // A file where a folder belongs.
  test::TempDir dir;
  { std::ofstream(dir / "LogFiles") << "x"; }
  EXPECT_FALSE(ForceDirectories(dir / "LogFiles/Payment", dir.Path()));
  // A base reached through a link is trusted; the folders below it are made.
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  EXPECT_TRUE(ForceDirectories(dir / "linked/LogFiles/Payment", dir / "linked"));
  EXPECT_TRUE(fs::is_directory(dir / "real/LogFiles/Payment"));
  // Outside the base only the last folder is checked.
  EXPECT_TRUE(ForceDirectories(dir / "linked/Other", dir / "host"));
  fs::create_directory_symlink(dir / "real", dir / "last");
  EXPECT_FALSE(ForceDirectories(dir / "last", dir / "host"));
  EXPECT_TRUE(ForceDirectories(dir / "linked", dir / "linked"));  // the base itself
}

TEST(LibraryFiles, ListRegularFilesShowsOnlyFiles) {
  test::TempDir dir;
  { std::ofstream(dir / "a.log") << "x"; }
  fs::create_directory(dir / "folder.log");
  fs::create_symlink(dir / "a.log", dir / "link.log");
  ASSERT_EQ(mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  EXPECT_EQ(ListRegularFiles(dir.Path()), std::vector<std::string>{"a.log"});
  EXPECT_TRUE(ListRegularFiles(dir / "missing").empty());
}

}  // namespace
}  // namespace zp::platform
