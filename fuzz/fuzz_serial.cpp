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
// waits, 5 purge, 6 a write, 7 disconnect and connect again.  Each read must return
// exactly the bytes the port delivered during it, no more than a count asks for, and
// stop at the first terminator.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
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

// A broken promise of the transport: stop here so that libFuzzer keeps the input.
void Require(bool aHolds, int aLine = __builtin_LINE()) {
  if (aHolds) return;
  std::fprintf(stderr, "fuzz_serial.cpp:%d: the transport broke its promise\n", aLine);
  __builtin_trap();
}

// A read's text (one character per byte) must be exactly the bytes the port delivered
// during it: nothing lost, added or changed.
void RequireDelivered(const std::string& aText, const std::vector<std::uint8_t>& aScript,
                      std::size_t aFrom) {
  const std::u16string units = zp::text::Utf8ToUtf16(aText);
  const std::size_t to = zp::fuzz::SerialPosition();
  Require(to >= aFrom && units.size() == to - aFrom);
  for (std::size_t i = 0; i < units.size(); ++i)
    Require(units[i] == aScript[aFrom + i]);
}

void Run(kIOHandler_Serial& aPort, std::uint8_t aOp, const std::vector<std::uint8_t>& aScript) {
  const int arg = aOp & 0x1F;
  const std::size_t from = zp::fuzz::SerialPosition();
  switch (aOp >> 5) {
    case 0:
    case 1: {
      const int count = (aOp >> 5) == 0 ? arg : (arg == 31 ? -1 : 32 + arg * 8);
      const std::string text = aPort.ReadChars(count);
      RequireDelivered(text, aScript, from);
      if (count > 0) Require(zp::fuzz::SerialPosition() - from <= static_cast<std::size_t>(count));
      break;
    }
    case 2:
    case 3: {
      const std::vector<std::uint8_t> terminators =
          (aOp >> 5) == 2 ? kTerminators[static_cast<std::size_t>(arg) % kTerminators.size()]
                          : std::vector<std::uint8_t>{static_cast<std::uint8_t>(arg)};
      const std::string text = aPort.ReadUpTo(terminators);
      RequireDelivered(text, aScript, from);
      // Only the last byte may be a terminator: the read stops at the first.
      for (std::size_t i = from; i + 1 < zp::fuzz::SerialPosition(); ++i)
        for (std::uint8_t t : terminators)
          Require(aScript[i] != t);
      break;
    }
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
  const std::vector<std::uint8_t> sent = script.bytes;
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
      Run(port, ops[i], sent);
    } catch (const zp::EZPError&) {
      // The port's own failures (closed, purge refused) are reported, not crashes.
    }
  }
  return 0;
}
