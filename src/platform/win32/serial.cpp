// Serial ports through the Win32 communications functions: CreateFile on \\.\COM<n>
// (exclusive by nature: no sharing), the DCB for the line, COMMTIMEOUTS for the read
// limits, PurgeComm, EscapeCommFunction and ClearCommError.  Of the DCB only the four line
// members are written: flow control, the parity-check flag, the XON/XOFF characters and
// limits stay as GetCommState reported them (the port's own configuration).
#include "platform/serial.h"

#include "platform/clock.h"
#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

// Open stores the port's HANDLE bits in the int fFd; H turns them back into the HANDLE.
HANDLE H(int aFd) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(aFd));
}

// Two CreateFile failures become kSerialNotFound or kSerialAccessDenied; any other error passes
// through as its Windows code.
int OpenErrorCode(DWORD aErr) {
  switch (aErr) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_INVALID_NAME:
      return kSerialNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return kSerialAccessDenied;
    default:
      return static_cast<int>(aErr);
  }
}

BYTE StopBitsOf(SerialStopBits aStopBits) {
  switch (aStopBits) {
    case SerialStopBits::OneHalf:
      return ONE5STOPBITS;
    case SerialStopBits::Two:
      return TWOSTOPBITS;
    default:
      return ONESTOPBIT;
  }
}

BYTE ParityOf(SerialParity aParity) {
  switch (aParity) {
    case SerialParity::Odd:
      return ODDPARITY;
    case SerialParity::Even:
      return EVENPARITY;
    case SerialParity::Mark:
      return MARKPARITY;
    case SerialParity::Space:
      return SPACEPARITY;
    default:
      return NOPARITY;
  }
}

// Turns a DCB back into the caller's terms; a stop-bit or parity value outside the known ones
// reads as One or None.
SerialLine LineOf(const DCB& aDcb) {
  SerialLine l;
  l.baudRate = aDcb.BaudRate;
  l.dataBits = aDcb.ByteSize;
  l.stopBits = aDcb.StopBits == ONE5STOPBITS  ? SerialStopBits::OneHalf
               : aDcb.StopBits == TWOSTOPBITS ? SerialStopBits::Two
                                              : SerialStopBits::One;
  switch (aDcb.Parity) {
    case ODDPARITY:
      l.parity = SerialParity::Odd;
      break;
    case EVENPARITY:
      l.parity = SerialParity::Even;
      break;
    case MARKPARITY:
      l.parity = SerialParity::Mark;
      break;
    case SPACEPARITY:
      l.parity = SerialParity::Space;
      break;
    default:
      l.parity = SerialParity::None;
  }
  return l;
}

// With aTotalMs 0, ReadIntervalTimeout MAXDWORD and zero total constants make ReadFile return at
// once with whatever is queued, even nothing; otherwise a read ends after aIntervalMs of silence
// between bytes or aTotalMs in all, and a write gives up after kWriteStallMs.
bool ApplyTimeouts(HANDLE aPort, std::uint32_t aIntervalMs, std::uint32_t aTotalMs) {
  COMMTIMEOUTS t{};
  if (aTotalMs == 0) {
    t.ReadIntervalTimeout = MAXDWORD;  // return at once with what is waiting
  } else {
    t.ReadIntervalTimeout = aIntervalMs;
    t.ReadTotalTimeoutConstant = aTotalMs;
  }
  t.WriteTotalTimeoutConstant = SerialDevice::kWriteStallMs;
  return SetCommTimeouts(aPort, &t) != 0;
}

}  // namespace

SerialDevice::~SerialDevice() {
  Close();
}

std::string SerialDevice::DevicePath(std::uint32_t aComNumber) {
  return "\\\\.\\COM" + std::to_string(aComNumber);
}

// Returns 0 on success, otherwise a kSerial code or a Windows error; each failure after CreateFile
// closes the handle through fail, so fFd changes only once every step has passed.
int SerialDevice::Open(std::uint32_t aComNumber) {
  Close();
  const HANDLE port =
      CreateFileW(win32::Widen(DevicePath(aComNumber)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) return OpenErrorCode(GetLastError());
  auto fail = [port](int aCode) {
    CloseHandle(port);
    return aCode;
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return fail(kSerialNotFound);  // not a communications port
  // Asks for 4096-byte driver queues each way; its result is not checked.
  SetupComm(port, 4096, 4096);
  // The port starts with polling reads, matching fIntervalMs and fTotalMs reset to 0 below.
  if (!ApplyTimeouts(port, 0, 0)) return fail(OpenErrorCode(GetLastError()));
  fFd = static_cast<int>(reinterpret_cast<std::intptr_t>(port));
  fPseudoTerminal = false;
  fIntervalMs = 0;
  fTotalMs = 0;
  // The requested line starts as the one the port already has, so a caller that never calls
  // SetLine still has a record of it.
  fRequested = LineOf(dcb);
  fRequestedLines = SerialModemLines{};
  return 0;
}

void SerialDevice::Close() {
  if (fFd < 0) return;
  CloseHandle(H(fFd));
  fFd = -1;
}

bool SerialDevice::GetLine(SerialLine& aLine) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (fFd < 0 || !GetCommState(H(fFd), &dcb)) return false;
  aLine = LineOf(dcb);
  return true;
}

// Only the four line members change, on top of the current DCB; for example 5 data bits with
// OneHalf is accepted, 8 data bits with OneHalf is refused before the port is touched.
bool SerialDevice::SetLine(const SerialLine& aLine) {
  if (fFd < 0 || aLine.baudRate == 0 || aLine.dataBits < 5 || aLine.dataBits > 8) return false;
  // 1.5 stop bits exist only with 5 data bits, and 2 stop bits not with 5.
  if (aLine.stopBits == SerialStopBits::OneHalf && aLine.dataBits != 5) return false;
  if (aLine.stopBits == SerialStopBits::Two && aLine.dataBits == 5) return false;
  DCB before{};
  before.DCBlength = sizeof before;
  if (!GetCommState(H(fFd), &before)) return false;
  DCB wanted = before;
  wanted.BaudRate = aLine.baudRate;
  wanted.ByteSize = aLine.dataBits;
  wanted.StopBits = StopBitsOf(aLine.stopBits);
  wanted.Parity = ParityOf(aLine.parity);
  if (!SetCommState(H(fFd), &wanted)) return false;
  SerialLine got;
  // The line is read back after setting: a driver that took the DCB but reports other values gets
  // its previous DCB back, and the call fails.
  if (!GetLine(got) || !(got == aLine)) {
    SetCommState(H(fFd), &before);
    return false;
  }
  fRequested = aLine;
  return true;
}

void SerialDevice::SetReadTimeouts(std::uint32_t aIntervalMs, std::uint32_t aTotalMs) {
  fIntervalMs = aIntervalMs;
  fTotalMs = aTotalMs;
  // Without a port the values are only stored, and Open resets both to 0, so they do not reach a
  // port opened later.
  if (fFd >= 0) ApplyTimeouts(H(fFd), aIntervalMs, aTotalMs);
}

int SerialDevice::Read(std::uint8_t* aBuffer, std::uint32_t aSize, std::uint32_t& aError) {
  const std::int64_t start = MonotonicMs();
  if (fFd < 0) {
    aError = ERROR_INVALID_HANDLE;
    return -1;
  }
  DWORD n = 0;
  if (ReadFile(H(fFd), aBuffer, aSize, &n, nullptr)) return static_cast<int>(n);
  aError = GetLastError();
  DWORD errors = 0;
  // Clears the port's error state, which otherwise stops further reads and writes.
  ClearCommError(H(fFd), &errors, nullptr);
  // A dead line does not make a retrying caller spin: the failure takes the read's time.
  const std::int64_t left = static_cast<std::int64_t>(fTotalMs) - (MonotonicMs() - start);
  // The failed read still takes the configured time: with fTotalMs 500 and a failure after 20 ms,
  // the call sleeps 480 ms before returning -1.
  if (left > 0) SleepMs(static_cast<int>(left));
  return -1;
}

int SerialDevice::Write(const std::uint8_t* aData, std::uint32_t aSize) {
  if (fFd < 0) return -1;
  std::uint32_t done = 0;
  while (done < aSize) {
    DWORD n = 0;
    // n of 0 means kWriteStallMs passed with nothing accepted; -1 is then returned even if part of
    // the data was already written.
    if (!WriteFile(H(fFd), aData + done, aSize - done, &n, nullptr) || n == 0) return -1;
    done += n;
  }
  return static_cast<int>(done);
}

// Aborts pending reads and writes and discards both driver queues.
bool SerialDevice::Purge() {
  return fFd >= 0 &&
         PurgeComm(H(fFd), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR) != 0;
}

bool SerialDevice::SetDTR(bool aAssert) {
  if (fFd < 0 || !EscapeCommFunction(H(fFd), aAssert ? SETDTR : CLRDTR)) return false;
  // fRequestedLines changes only when the driver accepted the change, so ModemLines reports what
  // is actually set.
  fRequestedLines.dtr = aAssert;
  return true;
}

bool SerialDevice::SetRTS(bool aAssert) {
  if (fFd < 0 || !EscapeCommFunction(H(fFd), aAssert ? SETRTS : CLRRTS)) return false;
  fRequestedLines.rts = aAssert;
  return true;
}

SerialModemLines SerialDevice::ModemLines() {
  // Windows reports the input lines (CTS, DSR ...) only: DTR and RTS are what was set.
  SerialModemLines lines = fRequestedLines;
  lines.byDriver = false;
  return lines;
}

int SerialDevice::BytesPending() {
  DWORD errors = 0;
  COMSTAT status{};
  if (fFd < 0 || !ClearCommError(H(fFd), &errors, &status)) return -1;
  // cbInQue counts the bytes received by the driver and not yet read; the call also clears the
  // port's error state.
  return static_cast<int>(status.cbInQue);
}

}  // namespace zp::platform
