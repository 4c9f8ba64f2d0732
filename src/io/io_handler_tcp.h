// kIOHandler_TCP: a TCP client connection with text and byte writes, terminator reads,
// fixed-length reads and read-until-silence, bounded by the read timeout and logged.
#pragma once

#include "io/io_handler.h"
#include "platform/socket.h"

namespace zp {

class kIOHandler_TCP : public kIOHandler {
 public:
  using Bytes = std::vector<std::uint8_t>;

  kIOHandler_TCP(const kConnection* aConnection, const std::string& aDirectory,
                 const std::string& aFileName);
  ~kIOHandler_TCP() override;

  std::string ClassName() const override { return "kIOHandler_TCP"; }
  bool Connected() override;
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override;
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>& aChars) override;
  std::string ReadChars(std::int32_t aCharsNum) override;
  std::string ReadAll() override;
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override { return fTCPClient.InputBufferSize() > 0; }
  void SetParameter(const std::string&, const std::string&) override {}

  bool WriteBytes(const Bytes& aBytes);
  // Exactly aCount bytes under the read timeout of the preceding read; raises.
  Bytes ReadBytes(std::int32_t aCount);
  // Up to and including a terminator, or what came before the read timeout ran out;
  // failures are logged and raised.
  Bytes ReadBytesUpTo(const std::vector<std::uint8_t>& aChars);
  // Everything until the peer falls silent, closes or the read timeout runs out.
  Bytes ReadAllBytes();

  platform::TcpClient& TCPClient() { return fTCPClient; }

 private:
  // Reads up to a terminator, logging as both terminator reads do; raises on failure.
  Bytes ReadUpToLogged(const std::vector<std::uint8_t>& aChars, bool aAsLatin1);
  // Reads until the peer falls silent, closes or the read timeout runs out, logging the
  // ending as both read-all operations do.
  Bytes ReadUntilSilence(bool aAsLatin1);
  void ApplyReadTimeout() { fTCPClient.ReadTimeout = fReadTimeout; }
  // "address A, port P, connect timeout T ms", for the log lines of a failed connect.
  std::string ConnectTarget() const;

  platform::TcpClient fTCPClient;
};

}  // namespace zp
