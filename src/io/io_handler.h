// kIOHandler: the abstract transport.  It owns what every transport shares (timeouts,
// the temporary read timeout, the custom error, the version text and the per-connection
// log); each transport adds only what its medium needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/currency.h"
#include "io/connection.h"
#include "log/log_writer.h"

namespace zp {

class kIOHandler {
 public:
  // Copies the timeouts from aConnection (0 without it) and, when aDirectory and
  // aFileName are both given, opens the daily log and writes the START line.
  kIOHandler(const kConnection* aConnection, const std::string& aDirectory,
             const std::string& aFileName);
  // Writes the STOP line (the transport's own resources are freed before).
  virtual ~kIOHandler();
  kIOHandler(const kIOHandler&) = delete;
  kIOHandler& operator=(const kIOHandler&) = delete;

  virtual std::string ClassName() const = 0;
  virtual bool Connected() = 0;
  // Writes the connect banner; opens nothing.  Transports call it first.
  virtual bool Connect();
  virtual bool Disconnect() = 0;
  virtual void ClearBuffers() = 0;
  virtual bool Write(const std::string& aMessage) = 0;
  virtual std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) = 0;
  virtual std::string ReadChars(std::int32_t aCharsNum) = 0;
  virtual std::string ReadAll() = 0;
  virtual std::string DecodeError(std::int32_t aErrorCode) = 0;
  virtual bool InputBufferContainsData() = 0;
  virtual void SetParameter(const std::string& aName, const std::string& aValue) = 0;

  // "title:message", with " [hex]" when HexLog is on.  Silent without a log.
  void WriteLog(tZP_MessageType aEntryType, std::string_view aTitle, std::string_view aMessage);
  void Debug(tZP_MessageType aEntryType, std::string_view aMessage);
  std::string GetLogFileName() const;

  void SetCustomError(std::int32_t aErrorCode, const std::string& aErrorMessage);
  void ResetCustomError();
  void ClearError() { ResetCustomError(); }
  void SetTemporaryReadTimeout(std::int32_t aNewTimeout);
  void ResetTemporaryReadTimeout();

  static std::string TextToHex(std::string_view aText);
  static std::string CurrencyToText(Currency aValue) { return aValue.ToString(); }

  bool ErrorFound() const { return fErrorFound; }
  std::int32_t ErrorCode() const { return fErrorCode; }
  const std::string& ErrorMessage() const { return fErrorMessage; }
  bool HexLog() const { return fHexLog; }
  void SetHexLog(bool aValue) { fHexLog = aValue; }
  std::int32_t ConnectTimeout() const { return fConnectTimeout; }
  void SetConnectTimeout(std::int32_t aValue) { fConnectTimeout = aValue; }
  std::int32_t ReadTimeout() const { return fReadTimeout; }
  void SetReadTimeout(std::int32_t aValue) { fReadTimeout = aValue; }
  const std::string& Version() const { return fVersion; }
  void SetVersion(const std::string& aValue) { fVersion = aValue; }
  std::int32_t CodePage() const { return fCodePage; }
  void SetCodePage(std::int32_t aValue) { fCodePage = aValue; }
  tZP_LogWriter* Logger() const { return fLogger.get(); }

 protected:
  bool fErrorFound = false;
  std::int32_t fErrorCode = 0;
  std::string fErrorMessage;
  std::unique_ptr<tZP_LogWriter> fLogger;
  bool fHexLog = false;
  std::int32_t fConnectTimeout = 0;
  std::int32_t fReadTimeout = 0;
  std::int32_t fTemporaryReadTimeout = 0;
  std::string fVersion;
  std::int32_t fCodePage = 0;
};

}  // namespace zp
