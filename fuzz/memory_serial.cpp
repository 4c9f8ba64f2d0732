// An in-memory stand-in for src/platform/posix/serial.cpp, linked into the fuzz targets in
// its place (see memory_serial.h).  It keeps the device's contract: a read returns when
// the count is reached, when the interval passes after a byte or when the total time runs
// out; a failed read keeps the bytes it got, or returns -1 no sooner than its total time.
#include "memory_serial.h"

#include <algorithm>

#include "platform/serial.h"
#include "virtual_clock.h"

namespace zp::fuzz {
namespace {

constexpr std::uint32_t kEIO = 5;  // the error number a port whose far end went reports

struct State {
  SerialScript script;
  std::size_t pos = 0;      // next byte to deliver
  std::size_t silence = 0;  // next silence to keep
  std::size_t written = 0;
  bool failed = false;

  bool SilenceHere() const {
    return silence < script.silences.size() && script.silences[silence] <= pos;
  }
  // The bytes that have come and wait to be read: up to the next silence or failure.
  std::size_t Arrived() const {
    std::size_t end = script.bytes.size();
    if (silence < script.silences.size()) end = std::min(end, script.silences[silence]);
    end = std::min(end, script.failAt);
    return end > pos ? end - pos : 0;
  }
};

State& Port() {
  static State state;
  return state;
}

}  // namespace

void SetSerialScript(SerialScript aScript) {
  State& s = Port();
  s.script = std::move(aScript);
  std::sort(s.script.silences.begin(), s.script.silences.end());
  s.pos = 0;
  s.silence = 0;
  s.written = 0;
  s.failed = false;
}

std::size_t SerialBytesWritten() {
  return Port().written;
}

std::size_t SerialPosition() {
  return Port().pos;
}

}  // namespace zp::fuzz

namespace zp::platform {

using fuzz::Port;

SerialDevice::~SerialDevice() {
  Close();
}

std::string SerialDevice::DevicePath(std::uint32_t aComNumber) {
  return "memory:COM" + std::to_string(aComNumber);
}

int SerialDevice::Open(std::uint32_t) {
  Close();
  auto& s = Port();
  if (s.failed) return kSerialNotFound;  // the device has gone
  if (s.script.openResult != 0) return s.script.openResult;
  fFd = 0;
  fPseudoTerminal = true;  // like a pseudo-terminal, it has no modem lines to ask
  fIntervalMs = 0;
  fTotalMs = 0;
  fRequested = SerialLine{};
  fRequestedLines = SerialModemLines{};
  return 0;
}

void SerialDevice::Close() {
  fFd = -1;
}

bool SerialDevice::GetLine(SerialLine& aLine) {
  if (fFd < 0 || Port().failed) return false;
  aLine = fRequested;
  return true;
}

bool SerialDevice::SetLine(const SerialLine& aLine) {
  if (fFd < 0 || Port().failed || Port().script.refuseLine) return false;
  if (aLine.baudRate == 0 || aLine.dataBits < 5 || aLine.dataBits > 8) return false;
  fRequested = aLine;
  return true;
}

void SerialDevice::SetReadTimeouts(std::uint32_t aIntervalMs, std::uint32_t aTotalMs) {
  fIntervalMs = aIntervalMs;
  fTotalMs = aTotalMs;
}

int SerialDevice::Read(std::uint8_t* aBuffer, std::uint32_t aSize, std::uint32_t& aError) {
  if (fFd < 0) {
    aError = 9;  // EBADF
    return -1;
  }
  auto& s = Port();
  std::uint32_t got = 0;
  while (got < aSize) {
    if (s.failed || s.pos >= s.script.failAt) {
      s.failed = true;
      if (got > 0) break;  // what came before the failure is kept
      fuzz::AdvanceClock(fTotalMs);
      aError = fuzz::kEIO;
      return -1;
    }
    if (s.SilenceHere() || s.pos >= s.script.bytes.size()) {
      if (s.SilenceHere()) ++s.silence;
      // Nothing more comes for a while: the read waits out its interval after a byte,
      // else its total time.
      if (got > 0 && fIntervalMs > 0)
        fuzz::AdvanceClock(std::min(fIntervalMs, fTotalMs));
      else
        fuzz::AdvanceClock(fTotalMs);
      break;
    }
    aBuffer[got++] = s.script.bytes[s.pos++];
  }
  return static_cast<int>(got);
}

int SerialDevice::Write(const std::uint8_t*, std::uint32_t aSize) {
  if (fFd < 0 || Port().failed) return -1;
  Port().written += aSize;
  return static_cast<int>(aSize);
}

bool SerialDevice::Purge() {
  auto& s = Port();
  if (fFd < 0 || s.failed) return false;
  s.pos += s.Arrived();  // what has come and was not read is discarded
  return true;
}

bool SerialDevice::SetDTR(bool aAssert) {
  if (fFd < 0) return false;
  fRequestedLines.dtr = aAssert;
  return true;
}

bool SerialDevice::SetRTS(bool aAssert) {
  if (fFd < 0) return false;
  fRequestedLines.rts = aAssert;
  return true;
}

SerialModemLines SerialDevice::ModemLines() {
  SerialModemLines lines = fRequestedLines;
  lines.byDriver = !fPseudoTerminal;
  return lines;
}

int SerialDevice::BytesPending() {
  if (fFd < 0 || Port().failed) return -1;
  return static_cast<int>(Port().Arrived());
}

}  // namespace zp::platform
