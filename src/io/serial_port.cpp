#include "io/serial_port.h"

namespace zp {
namespace {

// The interval a read may pass between two bytes before it returns what it has.
constexpr std::uint32_t kReadIntervalMs = 100;

platform::SerialParity ToPlatform(TParity aParity) {
  switch (aParity) {
    case TParity::ptOdd:
      return platform::SerialParity::Odd;
    case TParity::ptEven:
      return platform::SerialParity::Even;
    case TParity::ptMark:
      return platform::SerialParity::Mark;
    case TParity::ptSpace:
      return platform::SerialParity::Space;
    case TParity::ptNone:
      break;
  }
  return platform::SerialParity::None;
}

platform::SerialStopBits ToPlatform(TStopBits aStopBits) {
  switch (aStopBits) {
    case TStopBits::sbOneHalf:
      return platform::SerialStopBits::OneHalf;
    case TStopBits::sbTwo:
      return platform::SerialStopBits::Two;
    case TStopBits::sbOne:
      break;
  }
  return platform::SerialStopBits::One;
}

}  // namespace

TComPort::TComPort(std::uint32_t ncom, std::uint32_t baud, std::uint8_t data, TStopBits stop,
                   TParity parity)
    : fComNumber(ncom), fBaudRate(baud), fDataBits(data), fStopBits(stop), fParity(parity) {}

TComPort::~TComPort() {
  if (fIsOpen) Close();
}

void TComPort::Open() {
  if (fIsOpen) {
    // The port is held, by this object: refused as any port opened exclusively is, and,
    // as every failed Open does, it leaves the port closed.
    Close();
    RaiseOpenError(platform::kSerialAccessDenied);
  }
  const int code = fDevice.Open(fComNumber);
  if (code != 0) RaiseOpenError(code);
  try {
    SetLineParameters(fBaudRate, fDataBits, fStopBits, fParity);
  } catch (...) {
    // The device was opened: close it again so that the failure leaves nothing held.
    fDevice.Close();
    throw;
  }
  fIsOpen = true;
  fCurrentComTimeout = kNoTimeout;
}

void TComPort::Close() {
  if (fIsOpen) {
    // The queues are purged first; the device is closed even when the purge fails (a
    // device whose far end has gone cannot be purged, and must not stay held).
    fDevice.Purge();
    fDevice.Close();
  }
  fIsOpen = false;
}

void TComPort::SetLineParameters(std::uint32_t baud, std::uint8_t data, TStopBits stop,
                                 TParity pty) {
  platform::SerialLine line;
  if (!fDevice.GetLine(line)) throw TComPortException("GetCommState failed!");
  line.baudRate = baud;
  line.dataBits = data;
  line.stopBits = ToPlatform(stop);
  line.parity = ToPlatform(pty);
  if (!fDevice.SetLine(line)) throw TComPortException("SetCommState failed!");
  fBaudRate = baud;
  fDataBits = data;
  fStopBits = stop;
  fParity = pty;
}

platform::SerialLine TComPort::LineReadBack() {
  platform::SerialLine line;
  if (!fDevice.GetLine(line)) throw TComPortException("GetCommState failed!");
  return line;
}

int TComPort::Read(std::uint8_t* aBuffer, std::uint32_t aSize, std::uint32_t aTimeout,
                   std::uint32_t& aErrorCode) {
  if (!fIsOpen) throw TComPortException("Cannot read because COM port is not open.");
  if (aTimeout > 0 && aTimeout != fCurrentComTimeout) {
    SetReadTimeouts(aTimeout);
    fCurrentComTimeout = aTimeout;
  }
  std::uint32_t error = 0;
  const int n = fDevice.Read(aBuffer, aSize, error);
  if (n < 0) aErrorCode = error;
  return n;
}

void TComPort::SetReadTimeouts(std::uint32_t aTimeout) {
  fDevice.SetReadTimeouts(kReadIntervalMs, aTimeout);
}

bool TComPort::WriteText(const std::string& S) {
  const auto size = static_cast<std::uint32_t>(S.size());
  return WriteBuffer(reinterpret_cast<const std::uint8_t*>(S.data()), size) == size;
}

std::uint32_t TComPort::WriteBuffer(const std::uint8_t* aData, std::uint32_t aSize) {
  if (!fIsOpen) throw TComPortException("Cannot write because COM port is not open.");
  if (aSize == 0) return 0;
  const int n = fDevice.Write(aData, aSize);
  if (n < 0) throw TComPortException("Write to com port failed.");
  return static_cast<std::uint32_t>(n);
}

std::int32_t TComPort::GetBytesPending() {
  const int n = fDevice.BytesPending();
  return n < 0 ? 0 : n;
}

void TComPort::ClearBuffers() {
  if (fIsOpen && !fDevice.Purge()) throw TComPortException("PurgeComm failed!");
}

void TComPort::SetDTR(bool aAssert) {
  if (!fIsOpen) throw TComPortException("SetDTR failed because COM port not open.");
  fDevice.SetDTR(aAssert);  // a device without modem lines ignores it, as the driver does
}

void TComPort::SetRTS(bool aAssert) {
  if (!fIsOpen) throw TComPortException("SetRTS failed because COM port not open.");
  fDevice.SetRTS(aAssert);
}

void TComPort::RaiseOpenError(int aCode) {
  const std::string n = std::to_string(fComNumber);
  if (aCode == platform::kSerialNotFound)
    throw TComPortException("COM" + n + " is not a valid COM port.");
  throw TComPortException("Cannot open COM" + n + " (error #" + std::to_string(aCode) + ").");
}

}  // namespace zp
