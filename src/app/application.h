// tZP_Application: the one application object of the library (ZPApplication), created
// at load: application log, host switches, message table, release information, settings,
// wait window, stopwatches, single-instance guard and unhandled-error handling.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application_info.h"
#include "app/setup.h"
#include "app/wait.h"
#include "base/date_time.h"
#include "base/format.h"
#include "log/log_writer.h"

namespace zp {

// The folder of the library's logs and journal: the folder named by the environment
// variable ZPPA_LOG_DIR when it is set; else LogFiles beside the host executable, created
// when missing; else, when that cannot be created or written, or the host is installed
// with the system (under /usr), the user's state folder.  aNotice, when given, receives
// a sentence for the log when the user's state folder was chosen.
std::string LogRootDirectory(std::string* aNotice = nullptr);

class tZP_Application {
 public:
  static constexpr unsigned kNotifyCallbackMessage = 1024 + 100;

  tZP_Application();
  ~tZP_Application();
  tZP_Application(const tZP_Application&) = delete;
  tZP_Application& operator=(const tZP_Application&) = delete;

  void ForceIsBatch() { fIsBatch = true; }
  // The message text with every \r\n (four characters) turned into a line break.
  std::string GetMessage(const std::string& aMessageId);
  // The message text as a format pattern with aValues.
  std::string GetMessage(const std::string& aMessageId, const std::vector<tZP_FormatArg>& aValues);

  void ChangeLogDirectory(const std::string& aNewDir);
  void ChangeLogFilename(const std::string& aNewFileName);
  std::string GetLogDirectory() const { return fLogger->Directory(); }
  std::string GetLogFileName() const { return fLogger->FileName(); }

  void CreateNotifyIcon(std::uintptr_t aWindow);
  void DeleteNotifyIcon();
  void Log(tZP_MessageType aEntryType, const std::string& aMessage);

  void StartTimer();
  std::int32_t StopTimer();
  std::int32_t GetTimerValue();
  std::int32_t GetTimerCount() const { return static_cast<std::int32_t>(fTimers.size()); }
  void Terminate();

  // Reads a MESSAGES-style resource: lines KEY:TEXT, the first line of a key wins.
  void LoadMessages(const std::string& aResourceName);

  tZP_Wait& Wait() { return *fWait; }
  tZP_Setup& Setup() { return *fSetup; }
  tZP_ApplicationInfo& Info() { return *fInfo; }
  const std::string& LastError() const { return fLastError; }
  bool IsBatch() const { return fIsBatch; }
  bool IsDebug() const { return fIsDebug; }
  bool IsTest() const { return fIsTest; }
  bool NotifyIcon() const { return fNotifyIcon; }
  bool HideOnMinimize() const { return fHideOnMinimize; }
  void SetHideOnMinimize(bool aValue) { fHideOnMinimize = aValue; }
  bool SingleInstance() const { return fSingleInstance; }
  void SetSingleInstance(bool aValue);
  std::uintptr_t SingleInstanceMutexHandle() const { return fSingleInstanceMutexHandle; }
  bool TerminateOnExceptionIfBatch() const { return fTerminateOnExceptionIfBatch; }
  void SetTerminateOnExceptionIfBatch(bool aValue) { fTerminateOnExceptionIfBatch = aValue; }
  const std::string& DefaultLanguage() const { return fDefaultLanguage; }
  void SetDefaultLanguage(const std::string& aValue) { fDefaultLanguage = aValue; }
  const std::string& Language() const { return fLanguage; }
  void SetLanguage(const std::string& aValue) { fLanguage = aValue; }
  std::map<std::string, std::string>& Messages() { return fMessages; }

 private:
  void HandleApplicationException(const std::string& aMessage);

  std::unique_ptr<tZP_Setup> fSetup;
  std::unique_ptr<tZP_Wait> fWait;
  bool fNotifyIcon = false;
  bool fHideOnMinimize = false;
  std::unique_ptr<tZP_LogWriter> fLogger;
  std::string fLastError;
  bool fIsBatch = false;
  bool fIsDebug = false;
  bool fIsTest = false;
  bool fSingleInstance = false;
  std::uintptr_t fSingleInstanceMutexHandle = 0;
  bool fTerminateOnExceptionIfBatch = true;
  std::string fDefaultLanguage;
  std::string fLanguage;
  std::map<std::string, std::string> fMessages;
  std::unique_ptr<tZP_ApplicationInfo> fInfo;
  std::vector<TDateTime> fTimers;
};

// The library's application object; set between load and unload.
extern tZP_Application* ZPApplication;

// In batch mode the text goes to the application log as an error; otherwise a message
// box of the kind shows it.
void ShowMessageOrLog(tZP_MessageType aKind, const std::string& aText);
// The same with the wait window hidden meanwhile (and shown again after).
void ShowMessagePausingWait(tZP_MessageType aKind, const std::string& aText);

}  // namespace zp
