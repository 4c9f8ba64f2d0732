// The serial transport's Windows service (CreateFile on \\.\COM<n>, DCB, COMMTIMEOUTS) is
// not in this build yet: opening a port fails with that reason.
#include "platform/serial.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {

SerialDevice::~SerialDevice() {
  Close();
}

std::string SerialDevice::DevicePath(std::uint32_t aComNumber) {
  return "\\\\.\\COM" + std::to_string(aComNumber);
}

int SerialDevice::Open(std::uint32_t) {
  return ERROR_NOT_SUPPORTED;
}

void SerialDevice::Close() {}
bool SerialDevice::GetLine(SerialLine&) {
  return false;
}
bool SerialDevice::SetLine(const SerialLine&) {
  return false;
}
void SerialDevice::SetReadTimeouts(std::uint32_t aIntervalMs, std::uint32_t aTotalMs) {
  fIntervalMs = aIntervalMs;
  fTotalMs = aTotalMs;
}
int SerialDevice::Read(std::uint8_t*, std::uint32_t, std::uint32_t& aError) {
  aError = ERROR_NOT_SUPPORTED;
  return -1;
}
int SerialDevice::Write(const std::uint8_t*, std::uint32_t) {
  return -1;
}
bool SerialDevice::Purge() {
  return false;
}
bool SerialDevice::SetDTR(bool) {
  return false;
}
bool SerialDevice::SetRTS(bool) {
  return false;
}
SerialModemLines SerialDevice::ModemLines() {
  return fRequestedLines;
}
int SerialDevice::BytesPending() {
  return -1;
}

}  // namespace zp::platform
