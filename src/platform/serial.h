// Serial communication devices: COM<n> opened exclusively, line parameters applied and
// read back, reads with an interval and a total timeout, purge, modem lines and the bytes
// waiting.  Failures are reported by results; the port above turns them into messages.
#pragma once

#include <cstdint>
#include <string>

namespace zp::platform {

enum class SerialParity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class SerialStopBits : std::uint8_t { One, OneHalf, Two };

struct SerialLine {
  std::uint32_t baudRate = 9600;
  std::uint8_t dataBits = 8;
  SerialStopBits stopBits = SerialStopBits::One;
  SerialParity parity = SerialParity::None;
  bool operator==(const SerialLine&) const = default;
};

// DTR and RTS as the port holds them.  byDriver is false when the device has no modem
// lines to ask (a pseudo-terminal): the values are then the last ones the port requested.
struct SerialModemLines {
  bool dtr = false;
  bool rts = false;
  bool byDriver = false;
};

// Open failures, numbered as the Windows communications calls number them so that the
// messages are the same on every platform.
constexpr int kSerialNotFound = 2;      // the device does not exist or is not a port
constexpr int kSerialAccessDenied = 5;  // held by another user of the port, or no access

class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // The device of COM<aComNumber>.  POSIX: the path named by the environment variable
  // ZPPA_COM<n> when it is set and not empty, else /dev/ttyS<n-1>.  Windows: \\.\COM<n>.
  static std::string DevicePath(std::uint32_t aComNumber);

  // Opens COM<aComNumber> for reading and writing, exclusively (a port another user
  // holds is refused), in raw mode, and returns 0; or one of the codes above, or the
  // system's error number for any other failure.  A device already open is closed first.
  int Open(std::uint32_t aComNumber);
  void Close();
  bool IsOpen() const { return fFd >= 0; }

  // The line parameters as the device reports them; false when it cannot be asked.
  bool GetLine(SerialLine& aLine);
  // Applies the line parameters and reads them back; false when the device refuses
  // them, cannot do them or keeps others (the previous parameters then stay in force).
  bool SetLine(const SerialLine& aLine);

  // A read returns when aSize bytes have come, when aIntervalMs pass between two bytes,
  // or when aTotalMs have passed since it began.  aTotalMs 0 returns at once with the
  // bytes already waiting (the setting after Open).
  void SetReadTimeouts(std::uint32_t aIntervalMs, std::uint32_t aTotalMs);
  // Bytes read (0 when the time ran out), or -1 with aError set when the device failed
  // (closed at its far end, removed).  A failed read returns no sooner than the total
  // timeout, so a caller that retries on a dead line waits instead of spinning.
  int Read(std::uint8_t* aBuffer, std::uint32_t aSize, std::uint32_t& aError);
  // Bytes written, or -1 when the device fails or accepts nothing for kWriteStallMs.
  int Write(const std::uint8_t* aData, std::uint32_t aSize);

  // Discards both queues (input received and not read, output not yet sent).
  bool Purge();
  bool SetDTR(bool aAssert);
  bool SetRTS(bool aAssert);
  SerialModemLines ModemLines();
  // Bytes received and not yet read; -1 when the device cannot be asked.
  int BytesPending();

  static constexpr int kWriteStallMs = 5000;

 private:
  int fFd = -1;
  bool fPseudoTerminal = false;
  std::uint32_t fIntervalMs = 0;
  std::uint32_t fTotalMs = 0;
  SerialLine fRequested;
  SerialModemLines fRequestedLines;
};

}  // namespace zp::platform
