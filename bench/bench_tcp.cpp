// TCP: reading a 4 KB frame with ReadBytesUpTo from a loopback peer, beside a bare socket
// read loop of the same bytes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "io/io_handler_tcp.h"
#include "platform/socket.h"

namespace {

// Answers every byte it receives with one 4 KB frame ending in ETX.
class FramePeer {
 public:
  // The frame is 4096 bytes with ETX (0x03) only in its last byte, so a reader that stops at the
  // first 0x03 has read the whole frame. Listening on port 0 lets the system pick a free port,
  // which Port() reports. The 50 ms accept timeout makes the thread check fStop regularly.
  FramePeer() : fFrame(4096, 'x') {
    fFrame.back() = '\x03';
    fListener.Listen("127.0.0.1", 0);
    fThread = std::thread([this] {
      while (!fStop) {
        auto c = fListener.Accept(50);
        if (!c) continue;
        // The 50 ms read timeout wakes the inner loop so it sees fStop. A Timeout error goes back
        // to waiting. Any other socket error ends this client, and the thread returns to
        // accepting.
        c->ReadTimeout = 50;
        while (!fStop) {
          try {
            c->ReadByte();
            c->Write(reinterpret_cast<const std::uint8_t*>(fFrame.data()), fFrame.size());
          } catch (const zp::platform::SocketError& e) {
            if (e.kind() != zp::platform::SocketError::Kind::Timeout) break;
          }
        }
      }
    });
  }
  // fStop is set and the listener closed before the join, so the thread leaves both loops within
  // about one 50 ms timeout.
  ~FramePeer() {
    fStop = true;
    fListener.Close();
    fThread.join();
  }
  std::uint16_t Port() const { return fListener.Port(); }

 private:
  std::string fFrame;
  zp::platform::TcpListener fListener;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

// Each iteration sends one byte and reads back one frame up to ETX. With aLog true the handler
// gets a log directory under the temp path; with false it gets an empty string.
void RunTransport(benchmark::State& state, bool aLog) {
  FramePeer peer;
  zp::kConnection c;
  c.Address = "127.0.0.1";
  c.Port = peer.Port();
  c.SetReadTimeOut(5000);
  const auto dir = std::filesystem::temp_directory_path() / "zppa-bench-tcp";
  zp::kIOHandler_TCP h(&c, aLog ? dir.string() : "", "bench");
  h.Connect();
  const zp::kIOHandler_TCP::Bytes go{'g'};
  for (auto _ : state) {
    h.TCPClient().Write(go.data(), go.size());
    benchmark::DoNotOptimize(h.ReadBytesUpTo({0x03}));
  }
  // Each iteration moves one 4096-byte frame, so throughput is counted at that size.
  state.SetBytesProcessed(state.iterations() * 4096);
}

void BM_Tcp_ReadBytesUpTo(benchmark::State& state) {
  RunTransport(state, false);
}
BENCHMARK(BM_Tcp_ReadBytesUpTo)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_Tcp_ReadBytesUpTo_Logged(benchmark::State& state) {
  RunTransport(state, true);
}
BENCHMARK(BM_Tcp_ReadBytesUpTo_Logged)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_Tcp_BareSocketLoop(benchmark::State& state) {
  FramePeer peer;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(peer.Port());
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int one = 1;
  // TCP_NODELAY keeps Nagle's algorithm from holding back the one-byte send.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[8192];
  for (auto _ : state) {
    benchmark::DoNotOptimize(send(fd, "g", 1, 0));
    std::size_t got = 0;
    bool end = false;
    // recv may return the frame in several pieces; reading goes on until a piece holds 0x03. An
    // end-of-stream or error result (n <= 0) leaves the loop.
    while (!end) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      end = std::memchr(buf, 0x03, static_cast<std::size_t>(n)) != nullptr;
    }
    benchmark::DoNotOptimize(got);
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Tcp_BareSocketLoop)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
