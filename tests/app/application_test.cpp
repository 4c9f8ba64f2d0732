/*
 * Tests for the application object and for the host process around the library, run through a
 * probe program. The Application fixture builds a fresh tZP_Application for each test and
 * publishes it through the global ZPApplication. Tests must clear that global before destroying
 * the object, and must destroy it before reading its log, so that everything written reaches the
 * file. Process tests copy the probe into temporary folders, run it with RunCommand or
 * CommandPipe, and check its output, exit code and log files.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/errors.h"
#include "base/helpers.h"
#include "interface/exports.h"
#include "payment/payment_device.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/resources.h"
#include "support/error_message.h"
#include "support/exports_client.h"
#include "support/locale_guard.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::CommandPath;
using test::kProgramSuffix;
using test::Message;
using test::RunCommand;

// aDirectory and aName joined with the platform's path delimiter.
std::string Under(const std::string& aDirectory, const std::string& aName) {
  // With an empty directory the result starts with the delimiter, so the switches test can match a
  // LogFiles folder wherever the probe lives.
  return aDirectory + platform::kPathDelimiter + aName;
}

// The probe program's path, passed through CommandPath like every path placed in a command here.
std::string Probe() {
  return CommandPath(APP_PROBE_PATH);
}
// The library's file as a command's parameter.
std::string Library() {
  return CommandPath(ZPPA_LIBRARY_PATH);
}

// A scoped resource table in place of the compiled-in one.
class ScopedResources {
 public:
  // Registers the address of its own member, so the table is in force only while this object
  // lives.
  explicit ScopedResources(platform::ResourceTable aTable) : fTable(std::move(aTable)) {
    platform::SetResourceTable(&fTable);
  }
  // Clears the registration instead of restoring an earlier table. With two nested objects, the
  // one made last is in force until the first destructor runs.
  ~ScopedResources() { platform::SetResourceTable(nullptr); }

 private:
  platform::ResourceTable fTable;
};

class Application : public ::testing::Test {
 protected:
  // The free functions these tests call, such as ShowMessageOrLog and ShowMessagePausingWait, take
  // no application argument, so the global must point at this test's object. The quit flag is
  // reset so that a request left by an earlier test does not count.
  void SetUp() override {
    fApp = std::make_unique<tZP_Application>();
    ZPApplication = fApp.get();
    platform::gui::ResetQuitRequest();
  }
  // The global is cleared first so it never points at a destroyed object. After FlushedLog, fApp
  // is already null and reset does nothing.
  void TearDown() override {
    ZPApplication = nullptr;
    fApp.reset();
  }
  // The application log after the writer has put everything on disk.
  std::vector<std::string> FlushedLog() {
    // The name is taken while the object still exists. Destroying the object is what gets the log
    // onto disk. After this call fApp is null, so a test must not use it again.
    const std::string file = fApp->GetLogFileName();
    ZPApplication = nullptr;
    fApp.reset();
    auto lines = test::LogTexts(file);
    std::filesystem::remove(file);
    return lines;
  }
  std::unique_ptr<tZP_Application> fApp;
};

// The values come from the compiled-in string table, whose last history entry is index 5.
TEST_F(Application, ReleaseInformationFromTheStringTable) {
  const tZP_ApplicationInfo& info = fApp->Info();
  EXPECT_EQ(info.Description, "Orvo Driver - Planet");
  EXPECT_FALSE(info.Copyright.empty());
  EXPECT_EQ(info.Version, "1.05");
  EXPECT_EQ(info.ReleaseDate, EncodeDate(2024, 3, 1));
  ASSERT_EQ(info.History.size(), 6u);
  EXPECT_EQ(info.History[0]->Version, "1.00");
  EXPECT_EQ(info.History[0]->ReleaseDate, EncodeDate(2023, 11, 2));
  EXPECT_EQ(info.History[0]->Text, (std::vector<std::string>{"Rilascio Iniziale"}));
  EXPECT_EQ(info.History[5]->Text,
            (std::vector<std::string>{"Rimosso tag 'EmvScenarioId' da xml di comunicazione"}));
  EXPECT_FALSE(info.History[5]->Author.empty());
  // The expected day/month/year order holds under this locale only.
  test::ScopedLocale gb("en_GB.UTF-8");
  ZP_REQUIRE_LOCALE(gb);
  EXPECT_EQ(info.VersionString(), "[1.05 - 01/03/2024]");
  EXPECT_EQ(kPaymentDevice::GetDriverVersion(), "Version 1.05 - 01/03/2024");
}

// These entries show the reading rules. An entry before any version is ignored, and key letter
// case does not matter. A text is cut at its first '=' only, and unknown keys are skipped. A
// release date that is not numeric leaves the default date without raising.
TEST(ApplicationInfo, LoadRules) {
  platform::ResourceTable t;
  t.strings = {{10000, "$PTEXT=ignored before any version"},
               {10001, "$version=2.0"},
               {10002, "$TEXT=a=b"},
               {10003, "$releasedate=xx/yy/zzzz"},
               {10013, "$AUTHOR=AB"},  // ten missing identifiers are bridged
               {10014, "$UNKNOWN=x"},
               {10026, "$VERSION=never read"}};  // eleven missing end the reading
  ScopedResources scoped(t);
  tZP_ApplicationInfo info;
  info.Load();
  ASSERT_EQ(info.History.size(), 1u);
  EXPECT_EQ(info.Version, "2.0");
  EXPECT_EQ(info.History[0]->Text, (std::vector<std::string>{"a=b"}));
  EXPECT_EQ(info.History[0]->Author, "AB");
  EXPECT_EQ(info.ReleaseDate, EncodeDate(1, 1, 1));
  // This second table replaces the first one while both objects live.
  platform::ResourceTable bad;
  bad.strings = {{10000, "$VERSION=1"}, {10001, "$RELEASEDATE=32/13/2024"}};
  ScopedResources scopedBad(bad);
  tZP_ApplicationInfo broken;
  // A numeric date out of range raises from Load, unlike the non-numeric one above.
  EXPECT_EQ(Message([&] { broken.Load(); }), "Invalid argument to date encode");
  // The library then fails to load and every export says why.
  LibraryLoad();
  EXPECT_NE(LibraryLoadError().find("Invalid argument to date encode"), std::string::npos);
  const auto r = test::Call(ExportOperation::OPEN, "<R/>");
  EXPECT_EQ(r.status, -1);
  EXPECT_NE(r.error.find("Invalid argument to date encode"), std::string::npos);
  EXPECT_EQ(test::Element(r.output, "ErrorText"), r.error);
  EXPECT_EQ(test::Element(r.output, "Error"), "True");
  // The library is unloaded while the scoped tables are still registered.
  LibraryUnload();
}

TEST_F(Application, Messages) {
  // Arguments use printf-like specifiers. Traced: "%5.2f" with 3.14159 gives " 3.14", padded to
  // width 5, and "%-4s" with "ab" gives "ab  ".
  EXPECT_EQ(fApp->GetMessage("Hello %s", {std::string("World")}), "Hello World");
  EXPECT_EQ(fApp->GetMessage("N=%d %5.2f|%-4s|", {std::int64_t{42}, 3.14159, std::string("ab")}),
            "N=42  3.14|ab  |");
  // Precision: the least number of digits for integers (zeros after the sign), all digits
  // for %e, whose exponent has a sign and at least three digits.
  EXPECT_EQ(
      fApp->GetMessage("%.5d|%.3d|%.3x|%.3e|%.1e|%e", {std::int64_t{-42}, std::int64_t{12345},
                                                       std::int64_t{255}, 1234.5, -0.00012, 1e200}),
      "-00042|12345|0FF|1.23E+003|-1E-004|1.00000000000000E+200");
  // A type mismatch and too few arguments both raise the same message, quoting the whole format.
  EXPECT_EQ(Message([&] { fApp->GetMessage("%d", {std::string("x")}); }),
            "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(Message([&] { fApp->GetMessage("%s %s", {std::string("x")}); }),
            "Format '%s %s' invalid or incompatible with argument");
  // The current language is matched as a prefix ("it.MSG2") and the default language as a suffix
  // ("MSG1.en"). A key found in neither form comes back unchanged.
  fApp->SetLanguage("it");
  fApp->SetDefaultLanguage("en");
  fApp->Messages()["MSG1.en"] = "english";
  EXPECT_EQ(fApp->GetMessage("MSG1"), "english");
  fApp->Messages().clear();
  fApp->Messages()["en.MSG1"] = "wrong order";
  EXPECT_EQ(fApp->GetMessage("MSG1"), "MSG1");
  fApp->Messages()["it.MSG2"] = "riga 1\\r\\nriga 2";
  // Without an argument list the escaped \r\n becomes CR LF. With an empty list the text is
  // returned as stored.
  EXPECT_EQ(fApp->GetMessage("MSG2"), "riga 1\r\nriga 2");
  EXPECT_EQ(fApp->GetMessage("MSG2", {}), "riga 1\\r\\nriga 2");
}

TEST_F(Application, NumbersInMessagesUseTheRegionalSeparators) {
  // The C library's own locale is switched too, so a mixture of the two would show.
  const std::vector<tZP_FormatArg> args = {
      1234567.5, -1234.5, 1234.5, 0.5, -1234.5678, std::int64_t{1234567}, -999.5, -1234.6};
  // Traced under it_IT: %n groups thousands and %f does not, while %e and %g take the decimal
  // comma too. %.0n rounds -1234.6 to "-1.235".
  const char* pattern = "%n|%f|%e|%g|%.3n|%d|%n|%.0n";
  const struct {
    const char* locale;
    const char* expected;
  } cases[] = {
      {"it_IT.UTF-8",
       "1.234.567,50|-1234,50|1,23450000000000E+003|0,5|-1.234,568|1234567|-999,50|-1.235"},
      {"en_GB.UTF-8",
       "1,234,567.50|-1234.50|1.23450000000000E+003|0.5|-1,234.568|1234567|-999.50|-1,235"},
      {"C", "1234567.50|-1234.50|1.23450000000000E+003|0.5|-1234.568|1234567|-999.50|-1235"},
  };
  // Each iteration sets its locale and restores the previous one at the end of the iteration.
  for (const auto& c : cases) {
    test::ScopedLocale locale(c.locale);
    ZP_REQUIRE_LOCALE(locale);
    EXPECT_EQ(fApp->GetMessage(pattern, args), c.expected) << c.locale;
  }
}

TEST(ApplicationMessages, MessagesResource) {
  platform::ResourceTable t = {{{10000, "$VERSION=1"}}, {}};
  // The leading bytes are a UTF-8 byte order mark, which the reader drops before the first key.
  t.raw["MESSAGES"] =
      "\xEF\xBB\xBF"
      "it.A:prima:resto\r\nit.A:seconda\nB:bee\n";
  ScopedResources scoped(t);
  tZP_Application app;
  app.SetLanguage("it");
  // "it.A:prima:resto" yields "prima", and the later "it.A:seconda" is ignored. "B:bee" is stored
  // under the bare key "B".
  EXPECT_EQ(app.GetMessage("A"), "prima");  // the first line of a key wins; cut at ':'
  EXPECT_EQ(app.Messages().at("B"), "bee");
  // Lines end at CR LF, LF and a lone CR, in any mixture.
  platform::ResourceTable mixed = {{{10000, "$VERSION=1"}}, {}};
  // "D:last\r\r" ends with an empty line, which is stored as the empty key with an empty value in
  // the expected map.
  mixed.raw["MESSAGES"] = "A:crlf\r\nB:lf\nC:cr\rD:last\r\rE:after an empty line";
  ScopedResources scopedMixed(mixed);
  tZP_Application appMixed;
  EXPECT_EQ(appMixed.Messages(),
            (std::map<std::string, std::string>{{"", ""},
                                                {"A", "crlf"},
                                                {"B", "lf"},
                                                {"C", "cr"},
                                                {"D", "last"},
                                                {"E", "after an empty line"}}));
  platform::ResourceTable u16 = {{{10000, "$VERSION=1"}}, {}};
  // The length is given because the bytes hold NULs. FF FE marks UTF-16LE, and the six bytes after
  // it read "K:v".
  u16.raw["MESSAGES"] = std::string("\xFF\xFEK\0:\0v\0", 8);
  ScopedResources scoped16(u16);
  tZP_Application app16;
  EXPECT_EQ(app16.Messages().at("K"), "v");
}

TEST_F(Application, LogAndLastError) {
  const std::string expectedFile =
      Under(ApplicationDirectory() + "LogFiles", ApplicationBaseName() + ".log");
  // The log lives in LogFiles under the application directory and is named after the application's
  // base name.
  EXPECT_EQ(fApp->GetLogFileName(), expectedFile);
  EXPECT_EQ(fApp->GetLogDirectory(), ApplicationDirectory() + "LogFiles");
  fApp->Log(tZP_MessageType::let_info, "info");
  // Only an error sets LastError; an info line leaves it empty.
  EXPECT_EQ(fApp->LastError(), "");
  fApp->Log(tZP_MessageType::let_error, "x");
  EXPECT_EQ(fApp->LastError(), "x");
  const auto lines = FlushedLog();
  EXPECT_EQ(lines, (std::vector<std::string>{" - info", " - ERROR - x"}));
}

TEST_F(Application, ChangingTheLogPlace) {
  test::TempDir tmp;
  // A relative name becomes a folder under LogFiles, which is created at once. The pid keeps
  // concurrent runs apart.
  fApp->ChangeLogDirectory("Archive" + std::to_string(getpid()));
  const std::string archive =
      Under(ApplicationDirectory() + "LogFiles", "Archive" + std::to_string(getpid()));
  EXPECT_TRUE(std::filesystem::is_directory(archive));
  EXPECT_EQ(fApp->GetLogFileName(), Under(archive, ApplicationBaseName() + ".log"));
  // An empty name restores the default folder, and an absolute path is used as given.
  fApp->ChangeLogDirectory("");
  EXPECT_EQ(fApp->GetLogDirectory(), ApplicationDirectory() + "LogFiles");
  fApp->ChangeLogDirectory(tmp.Path());
  EXPECT_EQ(fApp->GetLogDirectory(), tmp.Path());
  // Only the file name part is kept; the file goes into the current log folder.
  fApp->ChangeLogFilename("/elsewhere/other.txt");
  EXPECT_EQ(fApp->GetLogFileName(), Under(tmp.Path(), "other.txt"));
  fApp->Log(tZP_MessageType::let_info, "moved");
  // The archive folder is removed by hand because it sits under the shared LogFiles folder, while
  // tmp cleans itself.
  std::filesystem::remove_all(archive);
  ZPApplication = nullptr;
  fApp.reset();
  EXPECT_EQ(test::LogTexts(tmp / "other.txt"), (std::vector<std::string>{" - moved"}));
}

TEST_F(Application, Stopwatches) {
  fApp->StartTimer();
  platform::SleepMs(150);
  fApp->StartTimer();
  platform::SleepMs(50);
  EXPECT_EQ(fApp->GetTimerCount(), 2);
  const int inner = fApp->StopTimer();
  // The inner timer covers the second sleep only. The 5 ms margin and the high upper bound allow
  // for scheduling delays.
  EXPECT_GE(inner, 45);
  EXPECT_LT(inner, 1000);
  // The outer timer spans both sleeps, 150 + 50 ms, less the same margin.
  EXPECT_GE(fApp->GetTimerValue(), 195);
  const int outer = fApp->StopTimer();
  EXPECT_GE(outer, 195);
  EXPECT_EQ(fApp->GetTimerCount(), 0);
  // The timers form a stack, so stopping or reading with none running raises.
  EXPECT_EQ(Message([&] { fApp->StopTimer(); }), "Unbalanced stack or queue operation");
  EXPECT_EQ(Message([&] { fApp->GetTimerValue(); }), "Unbalanced stack or queue operation");
}

TEST_F(Application, WaitWindow) {
  tZP_Wait& w = fApp->Wait();
  EXPECT_FALSE(w.Started());
  w.Stop();
  EXPECT_FALSE(w.Started());
  w.Start("Printing");
  EXPECT_TRUE(w.Started());
  // The default language gives the Italian label, and a second line is joined with CR LF.
  EXPECT_EQ(w.LabelText(), "Attendere prego ...\r\nPrinting");
  EXPECT_EQ(w.ClientHeight(), 50);
  // The width is 1.3 times the label's width, truncated, and the label is centred in a client area
  // 50 high.
  EXPECT_EQ(w.ClientWidth(), static_cast<int>(w.LabelWidth() * 1.3));
  EXPECT_EQ(w.LabelLeft(), (w.ClientWidth() - w.LabelWidth()) / 2);
  EXPECT_EQ(w.LabelTop(), (50 - w.LabelHeight()) / 2);
  fApp->SetLanguage("EN");
  w.Start("");
  EXPECT_EQ(w.LabelText(), "Wait please ...");
  // A message pauses the window and brings it back without its second line.
  fApp->SetLanguage("");
  w.Start("second line");
  ShowMessagePausingWait(tZP_MessageType::let_info, "hello");
  EXPECT_TRUE(w.Started());
  // After the message the window shows again with its first line only, and the message box is
  // logged.
  EXPECT_EQ(w.LabelText(), "Attendere prego ...");
  w.Stop();
  const auto lines = FlushedLog();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " - Message box: hello"), lines.end());
}

TEST_F(Application, BatchModeLogsMessagesAndEndsOnUnhandledErrors) {
  // Outside batch mode an error is shown as a message box and logged as such.
  ShowMessageOrLog(tZP_MessageType::let_error, "shown");
  fApp->ForceIsBatch();
  // In batch mode even an info message is logged as an error and sets LastError.
  ShowMessageOrLog(tZP_MessageType::let_info, "logged");
  EXPECT_EQ(fApp->LastError(), "logged");
  EXPECT_FALSE(platform::gui::QuitRequested());
  // In batch mode an unhandled exception requests the quit, unless terminating has been switched
  // off.
  platform::gui::RaiseUnhandledException("boom");
  EXPECT_TRUE(platform::gui::QuitRequested());
  platform::gui::ResetQuitRequest();
  fApp->SetTerminateOnExceptionIfBatch(false);
  platform::gui::RaiseUnhandledException("again");
  EXPECT_FALSE(platform::gui::QuitRequested());
  fApp->CreateNotifyIcon(0);
  EXPECT_TRUE(fApp->NotifyIcon());
  const auto lines = FlushedLog();
  const std::vector<std::string> expected = {
      " - Message box (error): shown", " - ERROR - logged", " - ERROR - boom",
      " - Application quit requested", " - ERROR - again",  " - Notification icon 1 shown"};
  for (const auto& e : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), e), lines.end()) << e;
}

TEST(Setup, NamesIgnoreLetterCase) {
  tZP_Setup s;
  s.SetValue("Port", 5);
  // Lookups ignore letter case, and a second spelling updates the same entry.
  EXPECT_EQ(s.GetValue("PORT"), tZP_Value(5));
  EXPECT_EQ(s.Count(), 1u);
  s.SetValue("port", "x");
  EXPECT_EQ(s.Count(), 1u);
  // The entry keeps the spelling it was first given.
  EXPECT_EQ(s.Entry(0).Name, "Port");
  // Defining an existing name empties its value without adding an entry.
  s.Define("Port");
  EXPECT_TRUE(s.GetValue("port").IsEmpty());
  EXPECT_EQ(s.Count(), 1u);
  EXPECT_TRUE(s.GetValue("missing").IsEmpty());
  s.Define("Other");
  EXPECT_EQ(s.Count(), 2u);
  s.SetValue("Rate", 1.5);
  EXPECT_EQ(s.GetValue("rate"), tZP_Value(1.5));
}

TEST(ApplicationProcess, SwitchesOfTheHostCommandLine) {
  const struct {
    const char* params;
    // The flags are batch, debug and test. A switch may carry '=' or ':' and any letter case, but
    // a longer name such as /BATCHX does not match.
    const char* flags;
  } cases[] = {{"/batch", "1 0 0"},
               {"/Batch=1 /DEBUG", "1 1 0"},
               {"/BATCH:x /test", "1 0 1"},
               {"/BATCHX /DEBUGGER", "0 0 0"},
               {"", "0 0 0"}};
  for (const auto& c : cases) {
    const auto [out, rc] = RunCommand(Probe() + " switches " + c.params);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.substr(0, 5), c.flags) << c.params;
    // After the flags the probe prints its log file, which sits in LogFiles next to the program.
    EXPECT_NE(out.find(Under(Under("", "LogFiles"), "app_probe.log")), std::string::npos) << out;
  }
}

// A copy of the probe under a name of its own (the guard is named after the host, and
// other test runs on this machine use the same probe), in a folder that every user may
// write (the probe creates LogFiles next to itself).
class ProbeCopy {
 public:
  ProbeCopy() {
    fName = "single" + std::to_string(getpid());
    // Opened to all users so that another user's probe can create LogFiles next to the copy.
    std::filesystem::permissions(fDir.Path(), std::filesystem::perms::all);
    std::filesystem::copy_file(Probe(), fDir / (fName + kProgramSuffix));
  }
  std::string Path() const { return CommandPath(fDir / fName); }
  std::string Name() const { return fName; }
  // The probe names its log after its own file name.
  std::string Log() const { return fDir / ("LogFiles/" + fName + ".log"); }

 private:
  test::TempDir fDir;
  std::string fName;
};

TEST(ApplicationProcess, SingleInstanceAcrossProcesses) {
  ProbeCopy probe;
  // A first process holds the guard until told to let go; a second one is refused and
  // says so in its log.
  test::TempDir signal;
  const std::string release = signal / "release";
  // The holder prints "held" once it has the guard and keeps it until the release file exists.
  test::CommandPipe holder(probe.Path() + " single-until " + CommandPath(release));
  EXPECT_EQ(holder.ReadLine(), "held\n");
  // With /BATCH the refusal is logged rather than shown, and the process exits with 1.
  const auto [out, rc] = RunCommand(probe.Path() + " single 0 /BATCH");
  EXPECT_EQ(out, "refused\n");
  EXPECT_EQ(rc, 1);
  std::ofstream(release).put('x');
  EXPECT_EQ(holder.Finish(), 0);
  // The log is polled until the line appears rather than read once.
  const std::string log =
      test::WaitForText(probe.Log(), "Impossible to enter single instance mode.");
  EXPECT_NE(log.find(" - ERROR - Impossible to enter single instance mode."), std::string::npos);
  // A holder that died without releasing the guard does not block the next one.
  EXPECT_EQ(RunCommand(probe.Path() + " die-holding").first, "held\n");
  EXPECT_EQ(RunCommand(probe.Path() + " single 0").first, "held\n");
}

TEST(ApplicationProcess, SingleInstanceAcrossUsers) {
#ifdef _WIN32
  GTEST_SKIP() << "the other user is started with setpriv, a Linux program";
#else
  if (geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
#endif
  ProbeCopy probe;
  const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  // A lock file that an earlier guard of another user left behind, readable by nobody
  // else, makes no difference.
  const std::string oldLockFile = "/tmp/zppa-mutex-" + probe.Name() + ".lock";
  { std::ofstream(oldLockFile).put('x'); }
  std::filesystem::permissions(oldLockFile, std::filesystem::perms::owner_read);
  const struct {
    const char* first;  // the holder
    const char* second;
  } cases[] = {{"root", "nobody"}, {"nobody", "root"}};
  // Both orders are run, so each user is tried as holder and as the one refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    auto as = [&](const std::string& aUser) { return aUser == "nobody" ? asNobody : ""; };
    // Nobody holds the guard: whoever comes first takes it.
    EXPECT_EQ(RunCommand(as(c.first) + probe.Path() + " die-holding"),
              (std::pair<std::string, int>{"held\n", 0}));
    test::CommandPipe holder(as(c.first) + probe.Path() + " single 1500");
    EXPECT_EQ(holder.ReadLine(), "held\n");
    // Held by one user: refused to the other.
    EXPECT_EQ(RunCommand(as(c.second) + probe.Path() + " single 0 /BATCH"),
              (std::pair<std::string, int>{"refused\n", 1}));
    // Finish waits for the holder to end, which frees the guard.
    holder.Finish();
    // Released: the other user takes it.
    EXPECT_EQ(RunCommand(as(c.second) + probe.Path() + " single 0"),
              (std::pair<std::string, int>{"held\n", 0}));
  }
  std::filesystem::remove(oldLockFile);
}

TEST(ApplicationProcess, HostInAFolderWithQuotesAndBarsWorks) {
  // " < > | are legal in Linux folder names; the host logs there and the library works.
  test::TempDir tmp;
  const std::string folder = tmp / "Pos \"<Cassa>|1";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(Probe(), folder + "/pos");
  // Single quotes keep the shell from reading the quote, angle brackets and bar in the folder
  // name.
  const std::string quoted = "'" + folder + "/pos'";
  const auto [switches, rc] = RunCommand(quoted + " switches /batch");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(switches, "1 0 0 " + folder + "/LogFiles/pos.log\n");
  const auto [open, openRc] = RunCommand(quoted + " open " + Library());
  EXPECT_EQ(openRc, 0);
  // OPEN prints its status, 0, followed by an empty error text.
  EXPECT_EQ(open, "0 \n");
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/LogFiles"));
}

TEST(ApplicationProcess, LoadingTheLibraryCreatesOnlyLogFiles) {
  test::TempDir host;
  const std::string pos = host / (std::string("pos") + kProgramSuffix);
  std::filesystem::copy_file(Probe(), pos);
  // The executable bit is added to the copy before it is run.
  std::filesystem::permissions(pos, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const auto [out, rc] = RunCommand(CommandPath(pos) + " load " + Library());
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(host.Path()))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"LogFiles", "pos" + std::string(kProgramSuffix)}));
  // Loading alone creates the LogFiles folder but writes nothing into it.
  EXPECT_TRUE(std::filesystem::is_empty(host / "LogFiles"));  // no line logged, no file
}

TEST(ApplicationProcess, AHostThatExitsWithTheLibraryLoadedClosesItsDevices) {
  // The host calls OPEN and exits without unloading the library: the device is closed
  // by the exit, its log ends with the STOP line, and the process ends normally.
  test::TempDir host;
  const std::string pos = host / (std::string("pos") + kProgramSuffix);
  std::filesystem::copy_file(Probe(), pos);
  const auto [out, rc] = RunCommand(CommandPath(pos) + " open " + Library() + " keep 2>&1");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "0 \n");
  std::vector<std::string> logs;
  for (const auto& e : std::filesystem::recursive_directory_iterator(host / "LogFiles"))
    if (e.path().filename().string().rfind("ZPPA_PLANET_10_probe", 0) == 0 &&
        e.path().extension() == ".log")
      logs.push_back(e.path().string());
  // Exactly one device log is expected, found by its name prefix anywhere under LogFiles.
  ASSERT_EQ(logs.size(), 1u);
  const auto lines = test::LogTexts(logs[0]);
  ASSERT_FALSE(lines.empty());
  // The STOP line shows that the exit closed the device still open in the library.
  EXPECT_NE(lines.back().find("STOP"), std::string::npos) << lines.back();
}

}  // namespace
}  // namespace zp
