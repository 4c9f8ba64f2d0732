// TCP sockets with time limits and an input buffer: bytes are received in chunks, and a
// one-byte read is served from the buffer, never one system call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zp::platform {

class SocketError : public std::runtime_error {
 public:
  enum class Kind { Timeout, ClosedGracefully, Other };
  SocketError(Kind aKind, const std::string& aMessage)
      : std::runtime_error(aMessage), fKind(aKind) {}
  Kind kind() const { return fKind; }

 private:
  Kind fKind;
};

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  std::string Host;
  std::uint16_t Port = 0;
  int ConnectTimeout = 0;  // ms; 0 waits as long as the system does
  int ReadTimeout = 0;     // ms; 0 waits without limit

  // Resolves Host and connects within ConnectTimeout; raises SocketError.
  void Connect();
  void Disconnect();
  // Closes with a reset instead of the orderly close: the peer's next write fails (the
  // simulator uses it to stand for a terminal that drops the line abruptly).
  void Abort();
  // Open, and not closed by the peer (unread input counts as open).
  bool Connected();

  // Sends everything; raises SocketError.
  void Write(const std::uint8_t* aData, std::size_t aSize);
  // One byte, from the input buffer or waiting at most ReadTimeout for more input.
  std::uint8_t ReadByte();
  // Appends exactly aCount bytes to aOut, each wait bounded by ReadTimeout.
  void ReadBytes(std::size_t aCount, std::vector<std::uint8_t>& aOut);
  // Appends buffered bytes up to and including the first byte in aTerminators (returns
  // true), or all buffered bytes (false); receives first when the buffer is empty.
  bool ReadBufferedUpTo(const std::vector<std::uint8_t>& aTerminators,
                        std::vector<std::uint8_t>& aOut);

  void ClearInputBuffer();
  std::size_t InputBufferSize() const { return fBuffer.size() - fBufferPos; }

  // Takes over a connected socket (used by TcpListener).
  void Adopt(int aFd);

 private:
  void FillBuffer();

  int fFd = -1;
  std::vector<std::uint8_t> fBuffer;
  std::size_t fBufferPos = 0;
};

// A listening socket on a loopback address, for the terminal simulator and test peers.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds aHost:aPort (port 0 picks a free one); raises SocketError.
  void Listen(const std::string& aHost, std::uint16_t aPort);
  std::uint16_t Port() const { return fPort; }
  // Waits at most aTimeoutMs (negative: without limit); nullptr on timeout or after Close.
  std::unique_ptr<TcpClient> Accept(int aTimeoutMs);
  void Close();

 private:
  int fFd = -1;
  std::uint16_t fPort = 0;
};

}  // namespace zp::platform
