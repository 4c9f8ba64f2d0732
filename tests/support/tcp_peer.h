// A scripted TCP peer on loopback: accepts connections and plays a script on each one
// (send bytes, pause, fall silent, close), recording what it received.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace zp::test {

class TcpPeer {
 public:
  struct Step {
    enum Kind { Send, Sleep, Close, ReadSome } kind;
    std::vector<std::uint8_t> bytes;
    int ms = 0;
  };
  static Step Send(const std::string& aBytes) {
    return {Step::Send, std::vector<std::uint8_t>(aBytes.begin(), aBytes.end()), 0};
  }
  static Step Sleep(int aMs) { return {Step::Sleep, {}, aMs}; }
  static Step Close() { return {Step::Close, {}, 0}; }
  // Waits up to aMs for input and records it.
  static Step ReadSome(int aMs) { return {Step::ReadSome, {}, aMs}; }

  explicit TcpPeer(std::vector<Step> aScript) : fScript(std::move(aScript)) {
    fListener.Listen("127.0.0.1", 0);
    fThread = std::thread([this] { Run(); });
  }
  ~TcpPeer() {
    fStop = true;
    fListener.Close();
    fThread.join();
  }
  std::uint16_t Port() const { return fListener.Port(); }
  std::string Received() {
    std::lock_guard<std::mutex> lock(fLock);
    return fReceived;
  }
  int Connections() const { return fConnections; }

 private:
  void Run() {
    while (!fStop) {
      auto client = fListener.Accept(50);
      if (!client) continue;
      ++fConnections;
      Play(*client);
    }
  }
  void Play(platform::TcpClient& aClient) {
    for (const Step& s : fScript) {
      if (fStop) return;
      switch (s.kind) {
        case Step::Send:
          try {
            aClient.Write(s.bytes.data(), s.bytes.size());
          } catch (const std::exception&) {
            return;
          }
          break;
        case Step::Sleep: {
          // Against the clock, so that a busy machine does not stretch a pause by the
          // overrun of every 10 ms slice.
          const std::int64_t until = platform::MonotonicMs() + s.ms;
          for (std::int64_t now = platform::MonotonicMs(); now < until && !fStop;
               now = platform::MonotonicMs())
            platform::SleepMs(static_cast<int>(std::min<std::int64_t>(10, until - now)));
          break;
        }
        case Step::Close:
          aClient.Disconnect();
          return;
        case Step::ReadSome:
          aClient.ReadTimeout = s.ms;
          try {
            std::vector<std::uint8_t> b;
            std::vector<std::uint8_t> none;
            aClient.ReadBufferedUpTo(none, b);
            std::lock_guard<std::mutex> lock(fLock);
            fReceived.append(b.begin(), b.end());
          } catch (const std::exception&) {
          }
          break;
      }
    }
    // End of script: stay connected and silent until the other side closes.
    aClient.ReadTimeout = 50;
    while (!fStop) {
      try {
        std::vector<std::uint8_t> b;
        aClient.ReadBufferedUpTo({}, b);
        std::lock_guard<std::mutex> lock(fLock);
        fReceived.append(b.begin(), b.end());
      } catch (const platform::SocketError& e) {
        if (e.kind() != platform::SocketError::Kind::Timeout) return;
      }
    }
  }

  std::vector<Step> fScript;
  platform::TcpListener fListener;
  std::atomic<bool> fStop{false};
  std::atomic<int> fConnections{0};
  std::mutex fLock;
  std::string fReceived;
  std::thread fThread;
};

}  // namespace zp::test
