// TComPort: one COM port, synchronous.  It opens the port by number, applies baud rate,
// data bits, stop bits and parity, reads with a per-call timeout, writes text, purges the
// queues and drives DTR and RTS.  Every failure is raised as TComPortException.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.h"
#include "platform/serial.h"

namespace zp {

class TComPortException : public EZPSerialError {
 public:
  using EZPSerialError::EZPSerialError;
};

enum class TParity : std::uint8_t { ptNone, ptOdd, ptEven, ptMark, ptSpace };
enum class TStopBits : std::uint8_t { sbOne, sbOneHalf, sbTwo };

class TComPort {
 public:
  explicit TComPort(std::uint32_t ncom, std::uint32_t baud = 9600, std::uint8_t data = 8,
                    TStopBits stop = TStopBits::sbOne, TParity parity = TParity::ptNone);
  ~TComPort();
  TComPort(const TComPort&) = delete;
  TComPort& operator=(const TComPort&) = delete;

  // Opens the port exclusively and applies the line parameters.  Raises "COM<n> is not a
  // valid COM port." for a port that does not exist, "Cannot open COM<n> (error #code)."
  // for the other open failures (5: held by another user, or already open here), and the
  // line-parameter errors; on any failure the device is closed and the port left closed.
  void Open();
  // Purges both queues and closes; never raises.
  void Close();
  // Bytes read into aBuffer (0 when aTimeout ran out first), or -1 when the device failed,
  // with its error number in aErrorCode (written only then).  A read returns as soon as
  // aSize bytes have come, 100 ms after the last byte, or after aTimeout ms; aTimeout 0
  // keeps the timeout applied before.
  int Read(std::uint8_t* aBuffer, std::uint32_t aSize, std::uint32_t aTimeout,
           std::uint32_t& aErrorCode);
  // True when every byte was written.
  bool WriteText(const std::string& S);
  void SetLineParameters(std::uint32_t baud, std::uint8_t data, TStopBits stop, TParity pty);
  // Bytes received and not read; 0 when the device cannot be asked (or is closed).
  std::int32_t GetBytesPending();
  // Purges both queues when open; nothing when closed.
  void ClearBuffers();
  void SetDTR(bool aAssert);
  void SetRTS(bool aAssert);

  std::uint32_t ComNumber() const { return fComNumber; }
  std::uint32_t BaudRate() const { return fBaudRate; }
  std::uint8_t DataBits() const { return fDataBits; }
  TStopBits StopBits() const { return fStopBits; }
  TParity Parity() const { return fParity; }
  bool ComIsOpen() const { return fIsOpen; }
  std::string DriverVersion() const { return "1.0"; }

  // What the device holds now, read back from it: the line parameters (raises
  // "GetCommState failed!" when it cannot be asked) and the modem lines.
  platform::SerialLine LineReadBack();
  platform::SerialModemLines ModemLinesReadBack() { return fDevice.ModemLines(); }
  // The read timeout last applied to the device (kNoTimeout: none since Open).
  std::uint32_t CurrentComTimeout() const { return fCurrentComTimeout; }
  static constexpr std::uint32_t kNoTimeout = 0xFFFFFFFFu;

 private:
  std::uint32_t WriteBuffer(const std::uint8_t* aData, std::uint32_t aSize);
  void SetReadTimeouts(std::uint32_t aTimeout);
  [[noreturn]] void RaiseOpenError(int aCode);

  std::uint32_t fComNumber;
  std::uint32_t fBaudRate;
  std::uint8_t fDataBits;
  TStopBits fStopBits;
  TParity fParity;
  platform::SerialDevice fDevice;
  bool fIsOpen = false;
  std::uint32_t fCurrentComTimeout = kNoTimeout;
};

}  // namespace zp
