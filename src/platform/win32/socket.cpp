// TCP over Winsock, with the same input buffer as elsewhere: bytes arrive in chunks and a
// one-byte read is served from the buffer.
#include "platform/socket.h"

#include <algorithm>

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

// Each FillBuffer grows the buffer by this much for a single recv, then shrinks it to what
// actually arrived.
constexpr std::size_t kChunk = 64 * 1024;

// Winsock is started once per process and stays started: a host may keep sockets of its
// own, so it is never cleaned up from here.
void EnsureWinsock() {
  // A function-local static is initialised once, even with concurrent callers; a failed start is
  // remembered, so every later call throws.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw SocketError(SocketError::Kind::Other, "Winsock could not be started");
}

// Sockets are kept in the int fFd; S turns the value back into a SOCKET.
SOCKET S(int aFd) {
  return static_cast<SOCKET>(static_cast<unsigned int>(aFd));
}

[[noreturn]] void Fail(const char* aWhat, int aErr) {
  throw SocketError(SocketError::Kind::Other,
                    std::string(aWhat) + ": " + win32::SystemMessage(static_cast<DWORD>(aErr)));
}

// Waits until the socket is readable (or writable); false on timeout.  A negative
// aTimeoutMs waits without limit.
bool WaitReady(int aFd, bool aWrite, int aTimeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(S(aFd), &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(S(aFd), &failed);
  // 2500 ms becomes {2 s, 500000 µs}; select's first argument is ignored by Winsock.
  timeval tv{aTimeoutMs / 1000, (aTimeoutMs % 1000) * 1000};
  // Winsock reports a failed non-blocking connect in the except set, so a refused connection also
  // wakes select with r > 0 and Connect reads the cause from SO_ERROR.
  const int r = select(0, aWrite ? nullptr : &set, aWrite ? &set : nullptr, &failed,
                       aTimeoutMs < 0 ? nullptr : &tv);
  if (r == SOCKET_ERROR) Fail("select", WSAGetLastError());
  return r > 0;
}

void SetNoDelay(int aFd) {
  const BOOL one = TRUE;
  setsockopt(S(aFd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void SetBlocking(int aFd, bool aBlocking) {
  u_long nonBlocking = aBlocking ? 0 : 1;
  ioctlsocket(S(aFd), FIONBIO, &nonBlocking);
}

}  // namespace

TcpClient::~TcpClient() {
  Disconnect();
}

// Resolved addresses are tried in order; the first that connects is kept, and if none does, the
// last failure's text is thrown. A ConnectTimeout of 0 or less waits without limit.
void TcpClient::Connect() {
  Disconnect();
  EnsureWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(Port);
  const int gai = getaddrinfo(Host.c_str(), port.c_str(), &hints, &res);
  // On Windows getaddrinfo returns a Winsock error code, which SystemMessage turns into text.
  if (gai != 0)
    throw SocketError(SocketError::Kind::Other, "Cannot resolve host " + Host + ": " +
                                                    win32::SystemMessage(static_cast<DWORD>(gai)));
  std::string lastError = "No address for host " + Host;
  for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
    const SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                                WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      lastError = "socket: " + win32::SystemMessage(static_cast<DWORD>(WSAGetLastError()));
      continue;
    }
    const int fd = static_cast<int>(s);
    // Non-blocking for the connect only, so that select can bound it by ConnectTimeout.
    SetBlocking(fd, false);
    int err = 0;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        if (!WaitReady(fd, true, ConnectTimeout > 0 ? ConnectTimeout : -1)) {
          closesocket(s);
          freeaddrinfo(res);
          throw SocketError(SocketError::Kind::Timeout, "Connect timed out");
        }
        int len = sizeof err;
        // Once select reports the socket, SO_ERROR holds the connect's outcome: 0 means connected.
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
      }
    }
    if (err != 0) {
      lastError = "Connect failed: " + win32::SystemMessage(static_cast<DWORD>(err));
      closesocket(s);
      continue;
    }
    // Back to blocking: reads and writes bound their waits with WaitReady instead.
    SetBlocking(fd, true);
    SetNoDelay(fd);
    fFd = fd;
    freeaddrinfo(res);
    return;
  }
  freeaddrinfo(res);
  throw SocketError(SocketError::Kind::Other, lastError);
}

// The adopted socket is owned from here and closed by Disconnect or the destructor.
void TcpClient::Adopt(int aFd) {
  Disconnect();
  fFd = aFd;
  SetNoDelay(aFd);
}

void TcpClient::Disconnect() {
  if (fFd >= 0) {
    closesocket(S(fFd));
    fFd = -1;
  }
  // Bytes still buffered from the old connection are dropped, even when no socket was open.
  ClearInputBuffer();
}

void TcpClient::Abort() {
  if (fFd >= 0) {
    // Linger on with a zero timeout makes closesocket reset the connection and discard unsent data
    // instead of closing it gracefully.
    const linger reset{1, 0};
    setsockopt(S(fFd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  }
  Disconnect();
}

// Unread buffered bytes count as connected; a socket with nothing to read is assumed alive; a
// readable one whose one-byte peek gives 0 (peer closed) or an error counts as disconnected.
bool TcpClient::Connected() {
  if (fFd < 0) return false;
  if (InputBufferSize() > 0) return true;
  if (!WaitReady(fFd, false, 0)) return true;
  char probe;
  const int n = recv(S(fFd), &probe, 1, MSG_PEEK);
  return n > 0;
}

void TcpClient::Write(const std::uint8_t* aData, std::size_t aSize) {
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, "Not connected");
  std::size_t done = 0;
  while (done < aSize) {
    // At most 1 MiB per send keeps the length within int; a blocking send that takes less just
    // loops on.
    const int chunk = static_cast<int>(std::min<std::size_t>(aSize - done, 1u << 20));
    const int n = send(S(fFd), reinterpret_cast<const char*>(aData + done), chunk, 0);
    if (n == SOCKET_ERROR) Fail("Send failed", WSAGetLastError());
    done += static_cast<std::size_t>(n);
  }
}

void TcpClient::FillBuffer() {
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, "Not connected");
  // A fully consumed buffer is reset; unread bytes are kept and new ones appended after them.
  if (fBufferPos >= fBuffer.size()) {
    fBuffer.clear();
    fBufferPos = 0;
  }
  if (!WaitReady(fFd, false, ReadTimeout > 0 ? ReadTimeout : -1))
    throw SocketError(SocketError::Kind::Timeout, "Read timed out");
  const std::size_t old = fBuffer.size();
  fBuffer.resize(old + kChunk);
  const int n = recv(S(fFd), reinterpret_cast<char*>(fBuffer.data() + old), kChunk, 0);
  // The buffer is shrunk before any throw, so a failed or closed read leaves it as it was.
  fBuffer.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
  if (n == 0)
    throw SocketError(SocketError::Kind::ClosedGracefully, "Connection closed gracefully");
  if (n < 0) Fail("Read failed", WSAGetLastError());
}

TcpListener::~TcpListener() {
  Close();
}

void TcpListener::Listen(const std::string& aHost, std::uint16_t aPort) {
  Close();
  EnsureWinsock();
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) Fail("socket", WSAGetLastError());
  // Nobody else may bind the same port while we listen.
  const BOOL one = TRUE;
  // Set before bind, which it must precede to take effect.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(aPort);
  // aHost must be a numeric IPv4 address; host names are not resolved here.
  if (inet_pton(AF_INET, aHost.c_str(), &addr.sin_addr) != 1) {
    closesocket(s);
    throw SocketError(SocketError::Kind::Other, "Invalid listen address " + aHost);
  }
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0) {
    const int err = WSAGetLastError();
    closesocket(s);
    Fail("Listen failed", err);
  }
  int len = sizeof addr;
  // With aPort 0 the system picks a port; getsockname reads the one actually bound into fPort.
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  fPort = ntohs(addr.sin_port);
  fFd = static_cast<int>(s);
}

std::unique_ptr<TcpClient> TcpListener::Accept(int aTimeoutMs) {
  if (fFd < 0) return nullptr;
  // nullptr on no listener, timeout or failed accept; a negative timeout waits without limit, and
  // a select failure throws.
  if (!WaitReady(fFd, false, aTimeoutMs < 0 ? -1 : aTimeoutMs)) return nullptr;
  const SOCKET s = accept(S(fFd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return nullptr;
  auto client = std::make_unique<TcpClient>();
  client->Adopt(static_cast<int>(s));
  return client;
}

void TcpListener::Close() {
  if (fFd >= 0) {
    // Shutdown comes before closing so that both directions end at once.
    shutdown(S(fFd), SD_BOTH);
    closesocket(S(fFd));
    fFd = -1;
  }
}

}  // namespace zp::platform
