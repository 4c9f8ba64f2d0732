/*
 * Base of every transport: it keeps the timeouts, the custom error and the per-connection log
 * writer that the derived transports share. The constructor takes settings from the connection and
 * opens the log; WriteLog and Debug are the only ways lines reach that log, and both do nothing
 * when no writer exists. The STOP line is written by the base destructor, which runs after the
 * derived destructor, so a transport's own closing lines come before it.
 */
#include "io/io_handler.h"

#include "app/application.h"
#include "base/card_data.h"
#include "base/text.h"

namespace zp {
namespace {

// These two lines mark where one transport's session starts and ends in a shared log file.
constexpr const char* kStartLine = "*************************** START ***************************";
constexpr const char* kStopLine = "*************************** STOP ****************************";

}  // namespace

// Without a connection both timeouts keep their default of 0. The log writer is created only when
// both the directory and the file name are non-empty; otherwise fLogger stays null and every
// logging method returns at once.
kIOHandler::kIOHandler(const kConnection* aConnection, const std::string& aDirectory,
                       const std::string& aFileName) {
  if (aConnection != nullptr) {
    fReadTimeout = aConnection->ReadTimeOut();
    fConnectTimeout = aConnection->ConnectTimeOut();
  }
  if (!aDirectory.empty() && !aFileName.empty()) {
    fLogger = std::make_unique<tZP_LogWriter>(aFileName, aDirectory, 0, true);
    // A device log that cannot be written (a link, FIFO or folder in its place, a full
    // disk) is reported in the application log.
    fLogger->SetGiveUpReport([](const std::string& aLogFile) {
      // The callback may run when no application object exists, so the report is dropped in that
      // case rather than dereferencing null.
      if (ZPApplication != nullptr)
        ZPApplication->Log(tZP_MessageType::let_info,
                           "Log file cannot be written, its lines are given up: " + aLogFile);
    });
    fLogger->Write(tZP_MessageType::let_info, kStartLine);
    // The START line is written before this note, so the note about an assumed connection type
    // always follows it in the log.
    if (aConnection != nullptr && aConnection->Assumed)
      WriteLog(tZP_MessageType::let_info, "No Connection in the request",
               "assumed Type " + kConnection::ConnectionTypeToString(aConnection->ConnectionType) +
                   " with default settings (a Planet terminal needs <Connection><Type>TCP"
                   "</Type><Address>...</Address><Port>...</Port></Connection>)");
  }
}

kIOHandler::~kIOHandler() {
  if (fLogger) fLogger->Write(tZP_MessageType::let_info, kStopLine);
}

// Writes the banner, class name, version and both timeouts to the log and always reports success;
// derived transports call it before their own steps.
bool kIOHandler::Connect() {
  Debug(tZP_MessageType::let_info, std::string(61, '*'));
  Debug(tZP_MessageType::let_info, ClassName());
  Debug(tZP_MessageType::let_info, fVersion);
  Debug(tZP_MessageType::let_info, "ConnectTimeout=" + std::to_string(fConnectTimeout));
  Debug(tZP_MessageType::let_info, "ReadTimeout=" + std::to_string(fReadTimeout));
  return true;
}

// The title and message are joined with a colon, for example "Write [3]" and "abc" give "Write
// [3]:abc"; with HexLog on, " [" plus the hex form of the message is appended.
void kIOHandler::WriteLog(tZP_MessageType aEntryType, std::string_view aTitle,
                          std::string_view aMessage) {
  if (!fLogger) return;
  // Card data is masked here already, so that the hexadecimal form does not show it.
  std::string masked;
  // aMessage is re-pointed at the local masked copy, so that copy must outlive every later use of
  // aMessage in this method.
  if (MaskCardData(aMessage, masked)) aMessage = masked;
  std::string line;
  // This is only a capacity hint: the message length is counted four times when the hex form is
  // added, and once otherwise.
  line.reserve(aTitle.size() + aMessage.size() * (fHexLog ? 4 : 1) + 4);
  line.append(aTitle).append(":").append(aMessage);
  if (fHexLog) line.append(" [").append(TextToHex(aMessage)).append("]");
  fLogger->Write(aEntryType, line);
}

void kIOHandler::Debug(tZP_MessageType aEntryType, std::string_view aMessage) {
  if (fLogger) fLogger->Write(aEntryType, aMessage);
}

// Returns an empty string when no log writer was created.
std::string kIOHandler::GetLogFileName() const {
  return fLogger ? fLogger->FileName() : "";
}

// The error stays set until ResetCustomError or ClearError is called; later successful operations
// do not clear it by themselves.
void kIOHandler::SetCustomError(std::int32_t aErrorCode, const std::string& aErrorMessage) {
  fErrorFound = true;
  fErrorCode = aErrorCode;
  fErrorMessage = aErrorMessage;
}

void kIOHandler::ResetCustomError() {
  fErrorFound = false;
  fErrorCode = 0;
  fErrorMessage.clear();
}

// A value of 0 or less is only logged, and the read timeout is left unchanged. For example, with a
// read timeout of 5000, a call with 30000 saves 5000 and sets 30000, and ResetTemporaryReadTimeout
// then restores 5000.
void kIOHandler::SetTemporaryReadTimeout(std::int32_t aNewTimeout) {
  Debug(tZP_MessageType::let_info, "Set Read Timeout to " + std::to_string(aNewTimeout) +
                                       "ms from " + std::to_string(fReadTimeout) + " ms");
  if (aNewTimeout > 0) {
    fTemporaryReadTimeout = fReadTimeout;
    fReadTimeout = aNewTimeout;
  }
}

void kIOHandler::ResetTemporaryReadTimeout() {
  Debug(tZP_MessageType::let_info,
        "Reset Timeout to " + std::to_string(fTemporaryReadTimeout) + " ms");
  // When no temporary timeout was ever saved, the saved value is still 0 and the current read
  // timeout is left as it is.
  if (fTemporaryReadTimeout != 0) fReadTimeout = fTemporaryReadTimeout;
}

std::string kIOHandler::TextToHex(std::string_view aText) {
  return text::TextToHex(aText);
}

}  // namespace zp
