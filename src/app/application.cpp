/*
 * Builds and runs the process-wide application object and the message helpers around it. The
 * constructor creates the wait indicator, the setup and the log writer (rooted at the folder
 * LogRootDirectory picks), reads the /BATCH, /DEBUG and /TEST switches, hooks the GUI report sink
 * and exception handler to this object, and loads the info and the "MESSAGES" resource. The hooks
 * are installed only after the logger exists, and the destructor removes them before the logger
 * goes, because their lambdas capture this. The free message functions act only through
 * ZPApplication and do nothing while it is null.
 */
#include "app/application.h"

#include "base/errors.h"
#include "base/helpers.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/gui.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/resources.h"

namespace zp {

// Read by ShowMessageOrLog and ShowMessagePausingWait; while it is null they return without
// showing or logging anything.
tZP_Application* ZPApplication = nullptr;

namespace {

std::string DefaultLogDirectory() {
  return LogRootDirectory();
}

// Splits a resource's bytes into lines; a byte-order mark selects UTF-8 or UTF-16, and
// text without one is taken as UTF-8 (the POSIX ANSI code page).
std::vector<std::string> ResourceLines(const std::string& aBytes) {
  std::string utf8;
  auto utf16 = [&](bool aLittle) {
    std::u16string u;
    // Starts at 2 to skip the byte-order mark and reads pairs, so an odd last byte is dropped; FF
    // FE 41 00 gives "A".
    for (std::size_t i = 2; i + 1 < aBytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(aBytes[i]);
      const auto b = static_cast<unsigned char>(aBytes[i + 1]);
      u.push_back(static_cast<char16_t>(aLittle ? (b << 8 | a) : (a << 8 | b)));
    }
    return text::Utf16ToUtf8(u);
  };
  // rfind with position 0 is a prefix test, so a mark counts only at the very start.
  if (aBytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    utf8 = text::SanitizeUtf8(aBytes.substr(3));
  } else if (aBytes.rfind("\xFF\xFE", 0) == 0) {
    utf8 = utf16(true);
  } else if (aBytes.rfind("\xFE\xFF", 0) == 0) {
    utf8 = utf16(false);
  } else {
    utf8 = text::SanitizeUtf8(aBytes);
  }
  // Lines end at CR LF, LF or a lone CR.
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    auto end = utf8.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = utf8.size();
    lines.push_back(utf8.substr(pos, end - pos));
    // Steps over two bytes for CR LF and one otherwise; "a\n\nb" yields "a", "" and "b", while a
    // final line break adds no empty line because the loop ends at the text's end.
    pos = end + (utf8.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace

// Tries ZPPA_LOG_DIR, then LogFiles beside the host, then the user state folder, and falls back to
// the beside folder; aNotice is set only when the state folder is chosen.
std::string LogRootDirectory(std::string* aNotice) {
  const std::string configured = platform::EnvironmentVariable("ZPPA_LOG_DIR");
  if (!configured.empty()) return configured;
  const std::string host = ApplicationDirectory();
  const std::string beside = JoinPath(host, "LogFiles");
  // A host installed with the system (/usr/bin/python3, a packaged tool) gets no folder
  // beside it, even where it could write one (as root).
  const bool system = platform::IsSystemProgramFolder(host);
  // ForceDirectories creates the folder first, so the writability test runs on a folder that
  // exists.
  if (!system && platform::ForceDirectories(beside) && platform::IsWritableDirectory(beside))
    return beside;
  const std::string state = platform::UserStateDirectory();
  if (state.empty() || !platform::ForceDirectories(state) || !platform::IsWritableDirectory(state))
    return beside;  // nothing better: writing fails there and says so
  if (aNotice != nullptr)
    *aNotice = "The log folder " + beside +
               (system ? " is in a folder of the system" : " cannot be written") +
               ": logs and the journal are kept in " + state +
               " (set ZPPA_LOG_DIR to choose the folder)";
  return state;
}

tZP_Application::tZP_Application() {
  fWait = std::make_unique<tZP_Wait>();
  fSetup = std::make_unique<tZP_Setup>();
  fTerminateOnExceptionIfBatch = true;
  // The library's own log lives as long as the library: its thread runs only while it
  // writes, so that it never keeps the library loaded (see log/log_writer.h).
  std::string notice;
  fLogger = std::make_unique<tZP_LogWriter>(ApplicationBaseName(), LogRootDirectory(&notice), 0,
                                            false, tZP_LogThreadLife::WhileWriting);
  platform::gui::SetReportSink(
      [this](const std::string& aText) { fLogger->Write(tZP_MessageType::let_info, aText); });
  fIsBatch = !GetCommandLineSwitch("/BATCH", true).empty();
  fIsDebug = !GetCommandLineSwitch("/DEBUG", true).empty();
  fIsTest = !GetCommandLineSwitch("/TEST", true).empty();
  platform::gui::SetUnhandledExceptionHandler(
      [this](const std::string& aMessage) { HandleApplicationException(aMessage); });
  fInfo = std::make_unique<tZP_ApplicationInfo>();
  fInfo->Load();
  LoadMessages("MESSAGES");
  // The notice from LogRootDirectory is written as an error only once the logger, hooks, info and
  // messages are in place.
  if (!notice.empty()) fLogger->Write(tZP_MessageType::let_error, notice);
}

tZP_Application::~tZP_Application() {
  DeleteNotifyIcon();
  // Cleared before the members are reset, since the installed handlers dereference this object.
  platform::gui::SetUnhandledExceptionHandler(nullptr);
  platform::gui::SetReportSink(nullptr);
  fSetup.reset();
  fLogger.reset();  // writes out every queued line first
  fWait.reset();
  fMessages.clear();
  fInfo.reset();
  fTimers.clear();
  // A mutex taken by the single-instance guard stays held until the process ends.
}

void tZP_Application::LoadMessages(const std::string& aResourceName) {
  const auto raw = platform::LoadRawResource(aResourceName);
  if (!raw) return;
  for (const std::string& line : ResourceLines(*raw)) {
    const std::string key = ExtractField(line, 1, ':', false);
    fMessages.emplace(key, ExtractField(line, 2, ':', false));  // the first line wins
  }
}

std::string tZP_Application::GetMessage(const std::string& aMessageId,
                                        const std::vector<tZP_FormatArg>& aValues) {
  std::string pattern = aMessageId;
  // Looks up "<fLanguage>.<id>" and then "<id>.<fDefaultLanguage>"; with "de" and "en", id E1
  // tries "de.E1" then "E1.en", and if neither exists the id itself becomes the pattern.
  if (auto it = fMessages.find(fLanguage + "." + aMessageId); it != fMessages.end()) {
    pattern = it->second;
  } else if (auto it2 = fMessages.find(aMessageId + "." + fDefaultLanguage);
             it2 != fMessages.end()) {
    pattern = it2->second;
  }
  return FormatText(pattern, aValues);
}

std::string tZP_Application::GetMessage(const std::string& aMessageId) {
  // Only this overload turns the four characters \r\n written in a resource into a real CR LF; the
  // overload with values leaves them as written.
  return text::ReplaceAll(GetMessage(aMessageId, {}), "\\r\\n", "\r\n");
}

void tZP_Application::ChangeLogDirectory(const std::string& aNewDir) {
  // A relative name is joined onto the log root folder, not onto the logger's current folder.
  fLogger->SetDirectory(
      platform::IsAbsolutePath(aNewDir) ? aNewDir : JoinPath(DefaultLogDirectory(), aNewDir));
}

void tZP_Application::ChangeLogFilename(const std::string& aNewFileName) {
  fLogger->SetFileName(aNewFileName);
}

void tZP_Application::CreateNotifyIcon(std::uintptr_t aWindow) {
  platform::gui::AddNotifyIcon(aWindow, kNotifyCallbackMessage, 1, 3);
  fNotifyIcon = true;
}

void tZP_Application::DeleteNotifyIcon() {
  // The flag keeps the destructor's call from removing an icon that was never added or was already
  // removed.
  if (!fNotifyIcon) return;
  platform::gui::DeleteNotifyIcon(1);
  fNotifyIcon = false;
}

void tZP_Application::Log(tZP_MessageType aEntryType, const std::string& aMessage) {
  if (aEntryType == tZP_MessageType::let_error) fLastError = aMessage;
  fLogger->Write(aEntryType, aMessage);
}

void tZP_Application::StartTimer() {
  fTimers.push_back(Now());
}

std::int32_t tZP_Application::StopTimer() {
  // Read before popping, so on an empty stack GetTimerValue throws and nothing is popped.
  const std::int32_t value = GetTimerValue();
  fTimers.pop_back();
  return value;
}

std::int32_t tZP_Application::GetTimerValue() {
  if (fTimers.empty()) throw EZPError("Unbalanced stack or queue operation");
  // Milliseconds between the time of day now and that of the most recent StartTimer; nested timers
  // are measured last in, first out.
  return TimeOfDayMs(Now()) - TimeOfDayMs(fTimers.back());
}

void tZP_Application::Terminate() {
  platform::gui::ProcessMessages();
  platform::SleepMs(500);
  platform::gui::PostQuit();
}

void tZP_Application::SetSingleInstance(bool aValue) {
  // Calling with the current mode does nothing, so the named mutex is never taken twice.
  if (aValue == fSingleInstance) return;
  fSingleInstance = aValue;
  if (aValue) {
    const std::uintptr_t handle = platform::TryAcquireNamedMutex(ApplicationBaseName());
    // A zero handle means the named mutex could not be taken; the error is shown and the
    // application is asked to quit.
    if (handle == 0) {
      ShowMessagePausingWait(tZP_MessageType::let_error,
                             "Impossible to enter single instance mode.");
      platform::gui::PostQuit();
      return;
    }
    fSingleInstanceMutexHandle = handle;
  } else if (fSingleInstanceMutexHandle != 0) {
    platform::ReleaseNamedMutex(fSingleInstanceMutexHandle);
    fSingleInstanceMutexHandle = 0;
  }
}

void tZP_Application::HandleApplicationException(const std::string& aMessage) {
  if (!aMessage.empty()) ShowMessagePausingWait(tZP_MessageType::let_error, aMessage);
  // Quits only in batch mode, and only while fTerminateOnExceptionIfBatch is set, which the
  // constructor makes true.
  if (fIsBatch && fTerminateOnExceptionIfBatch) platform::gui::PostQuit();
}

void ShowMessageOrLog(tZP_MessageType aKind, const std::string& aText) {
  if (ZPApplication == nullptr) return;
  if (ZPApplication->IsBatch()) {
    // In batch mode every message is logged as an error, whatever aKind says.
    ZPApplication->Log(tZP_MessageType::let_error, aText);
  } else {
    platform::gui::ShowMessageBox(aKind == tZP_MessageType::let_error
                                      ? platform::gui::MessageKind::Error
                                      : platform::gui::MessageKind::Information,
                                  aText);
  }
}

void ShowMessagePausingWait(tZP_MessageType aKind, const std::string& aText) {
  if (ZPApplication == nullptr) return;
  tZP_Wait& wait = ZPApplication->Wait();
  const bool wasStarted = wait.Started();
  // The wait indicator is stopped so the message box is not hidden behind it, and it is restarted
  // with empty text only if it had been running.
  if (wasStarted) wait.Stop();
  ShowMessageOrLog(aKind, aText);
  if (wasStarted) wait.Start("");
}

}  // namespace zp
