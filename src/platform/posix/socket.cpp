/*
 * A TCP client and listener over POSIX sockets that report every failure as a SocketError of kind
 * Timeout, ClosedGracefully or Other. Connect takes a numeric IPv4 host directly and otherwise
 * resolves the name and tries each address in turn. Client sockets stay non-blocking, so reads and
 * stalled sends wait in poll. FillBuffer appends what arrives to fBuffer, and Disconnect empties
 * that buffer. The listener binds one IPv4 address and hands each accepted descriptor to a new
 * TcpClient through Adopt.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zp::platform {
namespace {

// The most one recv in FillBuffer takes, and the size of its stack array.
constexpr std::size_t kChunk = 64 * 1024;

[[noreturn]] void Fail(const char* aWhat, int aErr) {
  throw SocketError(SocketError::Kind::Other, std::string(aWhat) + ": " + std::strerror(aErr));
}

// Waits until the descriptor is ready; false on timeout.  A negative aTimeoutMs waits
// without limit.
bool WaitReady(int aFd, short aEvents, int aTimeoutMs) {
  pollfd p{aFd, aEvents, 0};
  while (true) {
    // A poll interrupted by a signal restarts with the full timeout, so signals can stretch the
    // total wait.
    const int r = poll(&p, 1, aTimeoutMs);
    if (r > 0) return true;
    if (r == 0) return false;
    // Any other poll failure throws rather than returning false, so a caller can tell a timeout
    // from a fault.
    if (errno != EINTR) Fail("poll", errno);
  }
}

// One connection attempt to one address: the connected descriptor, or -1 with aError
// set.  Throws on a timeout.
int ConnectTo(int aFamily, const sockaddr* aAddress, socklen_t aLength, int aTimeoutMs,
              std::string& aError) {
  const int fd = socket(aFamily, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    aError = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int err = 0;
  if (connect(fd, aAddress, aLength) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // A ConnectTimeout of 0 or less waits for the connection without limit.
      if (!WaitReady(fd, POLLOUT, aTimeoutMs > 0 ? aTimeoutMs : -1)) {
        close(fd);
        throw SocketError(SocketError::Kind::Timeout, "Connect timed out");
      }
      socklen_t len = sizeof err;
      // Once the socket is writable, SO_ERROR holds the outcome of the non-blocking connect, and 0
      // means it connected.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
  }
  if (err != 0) {
    aError = std::string("Connect failed: ") + std::strerror(err);
    close(fd);
    return -1;
  }
  // The socket stays non-blocking: every read waits in poll first and a send that
  // would block waits there too, so two fcntl calls per connection are saved.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

TcpClient::~TcpClient() {
  Disconnect();
}

void TcpClient::Connect() {
  Disconnect();
  // The starting text gives a message even when the resolver lists no address.
  std::string lastError = "No address for host " + Host;
  // A numeric IPv4 address (the usual terminal setting) needs no resolver.
  sockaddr_in v4{};
  if (inet_pton(AF_INET, Host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(Port);
    fFd = ConnectTo(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4, ConnectTimeout,
                    lastError);
    if (fFd < 0) throw SocketError(SocketError::Kind::Other, lastError);
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(Port);
  const int gai = getaddrinfo(Host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0)
    throw SocketError(SocketError::Kind::Other,
                      "Cannot resolve host " + Host + ": " + gai_strerror(gai));
  try {
    // The loop stops at the first address that connects. Each failure overwrites lastError, so the
    // thrown text is the last address's.
    for (addrinfo* a = res; a != nullptr && fFd < 0; a = a->ai_next)
      fFd = ConnectTo(a->ai_family, a->ai_addr, a->ai_addrlen, ConnectTimeout, lastError);
  } catch (...) {
    freeaddrinfo(res);
    throw;
  }
  freeaddrinfo(res);
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, lastError);
}

// The client takes ownership of aFd, which Disconnect later closes.
void TcpClient::Adopt(int aFd) {
  Disconnect();
  fFd = aFd;
  const int one = 1;
  setsockopt(aFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpClient::Disconnect() {
  if (fFd >= 0) {
    close(fFd);
    fFd = -1;
  }
  ClearInputBuffer();
}

void TcpClient::Abort() {
  if (fFd >= 0) {
    // Linger on with a zero time makes the close send a reset and drop unsent data.
    const linger reset{1, 0};
    setsockopt(fFd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  Disconnect();
}

bool TcpClient::Connected() {
  if (fFd < 0) return false;
  // Buffered bytes mean there is still data to read, even if the peer has closed.
  if (InputBufferSize() > 0) return true;
  pollfd p{fFd, POLLIN, 0};
  // Nothing readable gives no sign of a close, so the connection counts as alive.
  if (poll(&p, 1, 0) <= 0) return true;
  if (p.revents & (POLLERR | POLLNVAL)) return false;
  std::uint8_t probe;
  const ssize_t n = recv(fFd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  // The peek consumes nothing. A return of 0 is an orderly close by the peer, so that case reports
  // false.
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void TcpClient::Write(const std::uint8_t* aData, std::size_t aSize) {
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, "Not connected");
  std::size_t done = 0;
  while (done < aSize) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = send(fFd, aData + done, aSize - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits for room without limit; the loop then retries the send.
        WaitReady(fFd, POLLOUT, -1);
        continue;
      }
      Fail("Send failed", errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void TcpClient::FillBuffer() {
  if (fFd < 0) throw SocketError(SocketError::Kind::Other, "Not connected");
  // A fully consumed buffer is reset first, so it does not grow across reads.
  if (fBufferPos >= fBuffer.size()) {
    fBuffer.clear();
    fBufferPos = 0;
  }
  // Received on the stack and appended: growing the buffer by a whole chunk would clear
  // 64 KiB for every read, however little arrived.
  std::uint8_t chunk[kChunk];
  ssize_t n;
  do {
    if (!WaitReady(fFd, POLLIN, ReadTimeout > 0 ? ReadTimeout : -1))
      throw SocketError(SocketError::Kind::Timeout, "Read timed out");
    n = recv(fFd, chunk, kChunk, 0);
  } while (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK));
  if (n > 0) fBuffer.insert(fBuffer.end(), chunk, chunk + n);
  if (n == 0)
    throw SocketError(SocketError::Kind::ClosedGracefully, "Connection closed gracefully");
  if (n < 0) Fail("Read failed", errno);
}

TcpListener::~TcpListener() {
  Close();
}

void TcpListener::Listen(const std::string& aHost, std::uint16_t aPort) {
  Close();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket", errno);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(aPort);
  if (inet_pton(AF_INET, aHost.c_str(), &addr.sin_addr) != 1) {
    close(fd);
    throw SocketError(SocketError::Kind::Other, "Invalid listen address " + aHost);
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    const int err = errno;
    close(fd);
    Fail("Listen failed", err);
  }
  socklen_t len = sizeof addr;
  // With aPort 0 the kernel picks a free port, and this reads back the one chosen.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  fPort = ntohs(addr.sin_port);
  fFd = fd;
}

std::unique_ptr<TcpClient> TcpListener::Accept(int aTimeoutMs) {
  if (fFd < 0) return nullptr;
  // A negative timeout waits without limit, and 0 checks once. A timeout and a failed accept both
  // return nullptr.
  if (!WaitReady(fFd, POLLIN, aTimeoutMs < 0 ? -1 : aTimeoutMs)) return nullptr;
  const int fd = accept4(fFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  auto client = std::make_unique<TcpClient>();
  client->Adopt(fd);
  return client;
}

void TcpListener::Close() {
  if (fFd >= 0) {
    shutdown(fFd, SHUT_RDWR);
    close(fFd);
    fFd = -1;
  }
}

}  // namespace zp::platform
