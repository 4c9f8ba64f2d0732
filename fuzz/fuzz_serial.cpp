// The serial transport fed arbitrary bytes from the port: the real kIOHandler_Serial and
// TComPort over the in-memory serial device, through their read operations.
//
// Input: byte 0 sets the port up (bits 0-1: opens, is not found, is held by another user,
// refuses the line parameters; bit 2: hex log).  Byte 1 is the read timeout in steps of
// 50 ms (50 to 1000).  Byte 2 is the number of operations (0-8), one byte each, that
// follow; the rest is what the far end sends.  In it 0xFD is an escape: 0xFD 0xFD is the
// byte 0xFD, 0xFD 0x00 makes the device fail there, 0xFD n is a silence of n reads.
//
// Operations (top three bits): 0 ReadChars(0-31), 1 ReadChars(32-280, or -1), 2 ReadUpTo
// one of eight terminator lists, 3 ReadUpTo one control character, 4 whether input
// waits, 5 purge, 6 a write, 7 disconnect and connect again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "io/io_handler_serial.h"
#include "memory_serial.h"
#include "platform/serial.h"

namespace {

using zp::kIOHandler_Serial;

std::filesystem::path gLogDir;
std::unique_ptr<kIOHandler_Serial> gHandler;

kIOHandler_Serial& Handler() {
  static unsigned runs = 0;
  // A new transport every few thousand inputs keeps the log file short; the old one's
  // file is removed.
  if (gHandler && ++runs % 2048 == 0) {
    const std::string log = gHandler->GetLogFileName();
    gHandler.reset();
    std::error_code ec;
    std::filesystem::remove(log, ec);
  }
  if (!gHandler) {
    zp::kConnection c;
    c.SerialPort = "COM3";
    c.Speed = 9600;
    c.DataBits = 8;
    c.StopBits = 1;
    c.Parity = zp::tkParity::None;
    gHandler = std::make_unique<kIOHandler_Serial>(&c, gLogDir.string(), "fuzz_serial");
  }
  return *gHandler;
}

const std::vector<std::vector<std::uint8_t>> kTerminators = {
    {0x03}, {0x0A}, {0x0D, 0x0A}, {0x06, 0x15}, {}, {0x00}, {0xFD}, {0x02, 0x03, 0x04},
};

void Run(kIOHandler_Serial& aPort, std::uint8_t aOp) {
  const int arg = aOp & 0x1F;
  switch (aOp >> 5) {
    case 0:
      aPort.ReadChars(arg);
      break;
    case 1:
      aPort.ReadChars(arg == 31 ? -1 : 32 + arg * 8);
      break;
    case 2:
      aPort.ReadUpTo(kTerminators[static_cast<std::size_t>(arg) % kTerminators.size()]);
      break;
    case 3:
      aPort.ReadUpTo({static_cast<std::uint8_t>(arg)});
      break;
    case 4:
      aPort.InputBufferContainsData();
      break;
    case 5:
      aPort.ClearBuffers();
      break;
    case 6:
      aPort.Write("\x02STATUS \xC3\xA8\x03");
      break;
    default:
      aPort.Disconnect();
      aPort.Connect();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gLogDir =
      std::filesystem::temp_directory_path() / ("zppa-fuzz-serial-" + std::to_string(getpid()));
  std::filesystem::create_directories(gLogDir);
  // The in-memory device and the transport (with its log) exist before the exit handler,
  // so that it runs before their static parts are destroyed.
  zp::fuzz::SetSerialScript({});
  Handler();
  std::atexit([] {
    gHandler.reset();
    std::error_code ec;
    std::filesystem::remove_all(gLogDir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 3) return 0;
  const std::uint8_t setup = aData[0];
  const std::size_t opCount = std::min<std::size_t>(aData[2] % 9, aSize - 3);
  const std::uint8_t* ops = aData + 3;

  zp::fuzz::SerialScript script;
  switch (setup & 0x03) {
    case 1:
      script.openResult = zp::platform::kSerialNotFound;
      break;
    case 2:
      script.openResult = zp::platform::kSerialAccessDenied;
      break;
    case 3:
      script.refuseLine = true;
      break;
    default:
      break;
  }
  for (std::size_t i = 3 + opCount; i < aSize; ++i) {
    if (aData[i] != 0xFD || i + 1 == aSize) {
      script.bytes.push_back(aData[i]);
      continue;
    }
    const std::uint8_t next = aData[++i];
    if (next == 0xFD) {
      script.bytes.push_back(0xFD);
    } else if (next == 0) {
      script.failAt = std::min(script.failAt, script.bytes.size());
    } else {
      script.silences.insert(script.silences.end(), next, script.bytes.size());
    }
  }
  zp::fuzz::SetSerialScript(std::move(script));

  kIOHandler_Serial& port = Handler();
  port.SetHexLog((setup & 0x04) != 0);
  port.SetReadTimeout(50 * (aData[1] % 20 + 1));
  port.Disconnect();
  try {
    port.Connect();
  } catch (const zp::EZPError&) {
    // An open that fails is reported like this; the reads below then fail too.
  }
  for (std::size_t i = 0; i < opCount; ++i) {
    try {
      Run(port, ops[i]);
    } catch (const zp::EZPError&) {
      // The port's own failures (closed, purge refused) are reported, not crashes.
    }
  }
  return 0;
}
