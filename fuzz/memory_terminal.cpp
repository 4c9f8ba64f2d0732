// An in-memory stand-in for src/platform/posix/socket.cpp, linked into the fuzz targets
// in its place (see memory_terminal.h).  Only the client side exists; the listener is
// never used by the library and fails if called.
#include "memory_terminal.h"

#include <algorithm>

#include "platform/socket.h"

namespace zp::fuzz {
namespace {

// Shared by every TcpClient: pos is the next script byte FillBuffer hands out, and sent counts the
// bytes written.
struct State {
  TerminalScript script;
  std::size_t pos = 0;
  std::size_t sent = 0;
};

// A function-local static is constructed on first use, so it exists whenever any client method
// needs it.
State& Terminal() {
  static State state;
  return state;
}

}  // namespace

void SetTerminalScript(TerminalScript aScript) {
  State& s = Terminal();
  s.script = std::move(aScript);
  // A chunk of 0 would make FillBuffer take min(left, 0) = 0 bytes while bytes remain, so a reader
  // would never progress.
  if (s.script.chunk == 0) s.script.chunk = 1;
  s.pos = 0;
  s.sent = 0;
}

std::size_t BytesSent() {
  return Terminal().sent;
}

}  // namespace zp::fuzz

namespace zp::platform {

using fuzz::Terminal;

TcpClient::~TcpClient() {
  Disconnect();
}

// Always succeeds without touching the network; fd 0 only marks the client as connected.
void TcpClient::Connect() {
  Disconnect();
  fFd = 0;
}

void TcpClient::Adopt(int aFd) {
  Disconnect();
  fFd = aFd;
}

// Dropping the buffered, unread bytes keeps a later connection from seeing them.
void TcpClient::Disconnect() {
  fFd = -1;
  ClearInputBuffer();
}

// Reports false only when the client is closed, or when closeAtEnd is set and both the buffer and
// the script are used up. Without closeAtEnd a connected client stays connected forever.
bool TcpClient::Connected() {
  if (fFd < 0) return false;
  if (InputBufferSize() > 0) return true;
  const auto& s = Terminal();
  return s.pos < s.script.bytes.size() || !s.script.closeAtEnd;
}

void TcpClient::Write(const std::uint8_t*, std::size_t aSize) {
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, "Not connected");
  Terminal().sent += aSize;
}

void TcpClient::FillBuffer() {
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, "Not connected");
  // Once everything buffered has been read, the buffer is rewound before new bytes are appended,
  // so it does not grow without bound. Bytes not yet read are kept.
  if (fBufferPos >= fBuffer.size()) {
    fBuffer.clear();
    fBufferPos = 0;
  }
  auto& s = Terminal();
  const std::size_t left = s.script.bytes.size() - s.pos;
  if (left == 0) {
    if (s.script.closeAtEnd)
      throw SocketError(SocketError::Kind::ClosedGracefully, "Connection closed gracefully");
    throw SocketError(SocketError::Kind::Timeout, "Read timed out");
  }
  // Example: with 100 bytes left and a chunk of 64, this call takes 64 and the next takes 36.
  const std::size_t take = std::min(left, s.script.chunk);
  const auto from = s.script.bytes.begin() + static_cast<std::ptrdiff_t>(s.pos);
  fBuffer.insert(fBuffer.end(), from, from + static_cast<std::ptrdiff_t>(take));
  s.pos += take;
}

TcpListener::~TcpListener() = default;

void TcpListener::Listen(const std::string&, std::uint16_t) {
  throw SocketError(SocketError::Kind::Other, "No listener in the in-memory terminal");
}

// Returns null at once, without waiting.
std::unique_ptr<TcpClient> TcpListener::Accept(int) {
  return nullptr;
}

void TcpListener::Close() {
  fFd = -1;
  fPort = 0;
}

}  // namespace zp::platform
