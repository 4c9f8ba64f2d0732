// kIOHandler_Serial: text exchanges over a COM port.  Reads are built from single-byte
// port reads with a 100 ms port timeout, so that the transport's own read timeout and
// terminators decide when a read ends.
#pragma once

#include <memory>

#include "io/io_handler.h"
#include "io/serial_port.h"

namespace zp {

class kIOHandler_Serial : public kIOHandler {
 public:
  // Validates the settings and creates the port, closed.  Raises "Parity invalid",
  // "Stop Bits <n> invalid" or the integer-conversion error for a port text whose
  // characters from the fourth on are not a number.
  kIOHandler_Serial(const kConnection* aConnection, const std::string& aDirectory,
                    const std::string& aFileName);
  ~kIOHandler_Serial() override;

  std::string ClassName() const override { return "kIOHandler_Serial"; }
  bool Connected() override { return fComPort->ComIsOpen(); }
  // Banner and settings lines, then opens the port; open failures raise.
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override { fComPort->ClearBuffers(); }
  // Sends the text in the system's ANSI code page (CodePage is not consulted).
  bool Write(const std::string& aMessage) override;
  // Up to and including a terminator, or what came before the read timeout ran out.
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  // aCharsNum characters, or what came before the read timeout ran out.
  std::string ReadChars(std::int32_t aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override { return fComPort->GetBytesPending() > 0; }
  void SetParameter(const std::string&, const std::string&) override {}

  TComPort& ComPort() { return *fComPort; }

 private:
  // One byte with the 100 ms port timeout; false when none came.
  bool ReadOneByte(std::uint8_t& aByte, std::uint32_t& aErrorCode);

  std::unique_ptr<TComPort> fComPort;
};

}  // namespace zp
