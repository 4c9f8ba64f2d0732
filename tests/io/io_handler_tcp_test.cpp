#include "io/io_handler_tcp.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/text.h"
#include "platform/clock.h"
#include "support/tcp_peer.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

using test::LogTexts;
using test::TcpPeer;
using Bytes = kIOHandler_TCP::Bytes;

std::uint16_t ClosedPort() {
  platform::TcpListener l;
  l.Listen("127.0.0.1", 0);
  return l.Port();
}

class TcpTransport : public ::testing::Test {
 protected:
  std::unique_ptr<kIOHandler_TCP> Make(std::int32_t aPort, int aReadTimeout = 100) {
    kConnection c;
    c.ConnectionType = tkConnectionType::TCP;
    c.Address = "127.0.0.1";
    c.Port = aPort;
    c.SetReadTimeOut(aReadTimeout);
    c.SetConnectTimeOut(500);
    auto h = std::make_unique<kIOHandler_TCP>(&c, fDir.Path(), "TCP_test");
    fLogFile = h->GetLogFileName();
    return h;
  }
  // The log lines after START and the connect banner (which Connect writes first).
  std::vector<std::string> Lines() { return LogTexts(fLogFile); }
  bool HasLine(const std::string& aText) {
    for (const auto& l : Lines())
      if (l == aText) return true;
    return false;
  }

  test::TempDir fDir;
  std::string fLogFile;
};

TEST_F(TcpTransport, ConnectRefusedReturnsFalseWithALogLine) {
  {
    auto h = Make(ClosedPort());
    EXPECT_FALSE(h->Connect());
    EXPECT_FALSE(h->Connected());
  }
  const auto lines = Lines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[2], " - kIOHandler_TCP");
  EXPECT_EQ(lines[6], " - Host=127.0.0.1");
  EXPECT_EQ(lines[8].rfind(" - ERROR - Connect Error:", 0), 0u) << lines[8];
  EXPECT_GT(lines[8].size(), std::string(" - ERROR - Connect Error:").size());
}

// The host sees one text for every failed connect; the log line names where the
// connection went and the system's reason.
TEST_F(TcpTransport, AFailedConnectLogsTheAddressThePortAndTheReason) {
  const std::uint16_t closed = ClosedPort();
  { EXPECT_FALSE(Make(closed)->Connect()); }
  // The reason is the system's text ("Connection refused" on Linux).
  const std::string prefix = " - ERROR - Connect Error:address 127.0.0.1, port " +
                             std::to_string(closed) + ", connect timeout 500 ms: Connect failed: ";
  bool found = false;
  for (const auto& l : Lines())
    found = found || (l.rfind(prefix, 0) == 0 && l.size() > prefix.size());
  EXPECT_TRUE(found) << prefix;
}

TEST_F(TcpTransport, ConnectWhenConnectedKeepsTheConnection) {
  TcpPeer peer({});
  {
    auto h = Make(peer.Port());
    EXPECT_TRUE(h->Connect());
    EXPECT_TRUE(h->Connect());
    EXPECT_TRUE(h->Connected());
    EXPECT_TRUE(h->Disconnect());
    EXPECT_FALSE(h->Connected());
  }
  // The peer accepts from its own thread: give it the time to count the connection.
  for (int i = 0; i < 200 && peer.Connections() == 0; ++i)
    platform::SleepMs(5);
  EXPECT_EQ(peer.Connections(), 1);
  int banners = 0;
  for (const auto& l : Lines())
    banners += l == " - Port=" + std::to_string(peer.Port());
  EXPECT_EQ(banners, 2);
}

TEST_F(TcpTransport, ReadBytesUpToTheTerminator) {
  TcpPeer peer(
      {TcpPeer::Send(std::string("\x16\x16\x16\x02"
                                 "A\x03"
                                 "ZZ",
                                 8))});
  {
    auto h = Make(peer.Port());
    ASSERT_TRUE(h->Connect());
    EXPECT_EQ(h->ReadBytesUpTo({0x03}), (Bytes{0x16, 0x16, 0x16, 0x02, 0x41, 0x03}));
    EXPECT_EQ(h->ReadBytes(2), (Bytes{'Z', 'Z'}));
  }
  EXPECT_TRUE(HasLine(" - Waiting for:\x03"));
  EXPECT_TRUE(
      HasLine(" - Read:\x16\x16\x16\x02"
              "A\x03"));
}

TEST_F(TcpTransport, WaitingForLineWithHex) {
  TcpPeer peer({TcpPeer::Send("x\n")});
  {
    auto h = Make(peer.Port());
    h->SetHexLog(true);
    ASSERT_TRUE(h->Connect());
    EXPECT_EQ(h->ReadUpTo({0x03, '\n'}), "x\n");
  }
  EXPECT_TRUE(HasLine(" - Waiting for:\x03,\n [03,0a]"));
  EXPECT_TRUE(HasLine(" - Read:x\n [78 0a]"));
}

TEST_F(TcpTransport, SilentPeerEndsReadsWithinTheTimeout) {
  TcpPeer peer({});
  auto h = Make(peer.Port(), 80);
  ASSERT_TRUE(h->Connect());
  const auto t0 = platform::MonotonicMs();
  try {
    h->ReadBytesUpTo({0x03});
    FAIL();
  } catch (const platform::SocketError& e) {
    EXPECT_EQ(e.kind(), platform::SocketError::Kind::Timeout);
  }
  const auto elapsed = platform::MonotonicMs() - t0;
  EXPECT_GE(elapsed, 75);
  EXPECT_LT(elapsed, 1000);
  EXPECT_EQ(h->ReadUpTo({0x03}), "");  // the text read swallows the failure
  EXPECT_EQ(h->ReadChars(3), "");
  EXPECT_EQ(h->ReadAll(), "");
  EXPECT_THROW(h->ReadBytes(1), platform::SocketError);
  h.reset();
  int unexpected = 0;
  for (const auto& l : Lines())
    unexpected += l.rfind(" - ERROR - ReadUpTo Unexpected error:", 0) == 0;
  EXPECT_EQ(unexpected, 2);
  EXPECT_TRUE(HasLine(" - ERROR - ReadChars Unexpected error:Read timed out"));
  EXPECT_TRUE(HasLine(" - ERROR - ReadAll Unexpected error:Read timed out"));
}

TEST_F(TcpTransport, TricklingPeerEndsTheReadByTheElapsedTime) {
  // A byte every 20 ms for 600 ms, read with a 300 ms limit: the read ends by the limit
  // with the bytes so far (a busy machine only slows the peer down, never speeds it up).
  std::vector<TcpPeer::Step> script;
  for (int i = 0; i < 30; ++i)
    script.push_back(TcpPeer::Send("b")), script.push_back(TcpPeer::Sleep(20));
  TcpPeer peer(script);
  {
    auto h = Make(peer.Port(), 300);
    ASSERT_TRUE(h->Connect());
    const Bytes got = h->ReadBytesUpTo({0x03});
    EXPECT_GE(got.size(), 3u);
    EXPECT_LT(got.size(), 30u);
  }
  bool timeoutLine = false;
  for (const auto& l : Lines())
    timeoutLine |= l.rfind(" - ERROR - Read Timeout:bbb", 0) == 0;
  EXPECT_TRUE(timeoutLine);
}

TEST_F(TcpTransport, BytesAfterTheLimitEndTheReadAsAByteByByteReadWould) {
  // Each pause is well inside the per-byte wait (1000 ms), but the tail with the
  // terminator arrives after the read's limit (1000 ms from the start): the read ends
  // with the first late byte, not with the whole tail that came in one chunk.  The pauses
  // leave 300 ms either way; a slow machine can only make a byte late sooner.
  TcpPeer peer({TcpPeer::Send("\x16\x16\x16\x02\xFFhead"), TcpPeer::Sleep(300), TcpPeer::Send("a"),
                TcpPeer::Sleep(300), TcpPeer::Send("b"), TcpPeer::Sleep(700),
                TcpPeer::Send("tail\x03\x12\x34")});
  const std::string stream = std::string("\x16\x16\x16\x02\xFFhead") + "ab" + "tail\x03\x12\x34";
  Bytes got;
  {
    auto h = Make(peer.Port(), 1000);
    ASSERT_TRUE(h->Connect());
    got = h->ReadBytesUpTo({0x03});
  }
  const std::string text(got.begin(), got.end());
  // On time: the nine header bytes, "a" and "b"; then "t", the first late byte.  (Had
  // "b" come late, the read would have ended with it.)
  EXPECT_EQ(stream.rfind(text, 0), 0u);
  EXPECT_GE(text.size(), 11u);
  EXPECT_LE(text.size(), 12u) << "bytes after the first late one were taken";
  EXPECT_TRUE(HasLine(" - ERROR - Read Timeout:" + text::BytesToAsciiText(got)));
  // Bytes received in time are all taken, the terminator included.
  TcpPeer quick(
      {TcpPeer::Send("\x16\x16\x16\x02"), TcpPeer::Sleep(100), TcpPeer::Send("x\x03rest")});
  auto h = Make(quick.Port(), 600);
  ASSERT_TRUE(h->Connect());
  const Bytes frame = h->ReadBytesUpTo({0x03});
  EXPECT_EQ(std::string(frame.begin(), frame.end()), "\x16\x16\x16\x02x\x03");
  EXPECT_EQ(h->ReadBytes(4), (Bytes{'r', 'e', 's', 't'}));
}

TEST_F(TcpTransport, ReadBytesUsesTheTimeoutOfThePrecedingRead) {
  TcpPeer peer({TcpPeer::Send("ab\x03")});
  auto h = Make(peer.Port(), 60);
  ASSERT_TRUE(h->Connect());
  h->ReadBytesUpTo({0x03});
  h->SetReadTimeout(5000);  // not applied by ReadBytes itself
  const auto t0 = platform::MonotonicMs();
  EXPECT_THROW(h->ReadBytes(2), platform::SocketError);
  EXPECT_LT(platform::MonotonicMs() - t0, 1000);
}

TEST_F(TcpTransport, PeerClosingMidReadIsReportedOrSwallowed) {
  {
    TcpPeer peer({TcpPeer::Send("par"), TcpPeer::Close()});
    auto h = Make(peer.Port(), 2000);
    ASSERT_TRUE(h->Connect());
    try {
      h->ReadBytesUpTo({0x03});
      FAIL();
    } catch (const platform::SocketError& e) {
      EXPECT_EQ(e.kind(), platform::SocketError::Kind::ClosedGracefully);
    }
  }
  {
    TcpPeer peer({TcpPeer::Send("all of it\xE9"), TcpPeer::Close()});
    auto h = Make(peer.Port(), 2000);
    ASSERT_TRUE(h->Connect());
    EXPECT_EQ(h->ReadAll(), "all of it\xC3\xA9");
  }
  EXPECT_TRUE(HasLine(" - Read:all of it\xC3\xA9"));
  {
    TcpPeer peer({TcpPeer::Send("bytes"), TcpPeer::Close()});
    auto h = Make(peer.Port(), 2000);
    ASSERT_TRUE(h->Connect());
    EXPECT_EQ(h->ReadAllBytes(), (Bytes{'b', 'y', 't', 'e', 's'}));
  }
  {
    TcpPeer peer({TcpPeer::Send("abc")});
    auto h = Make(peer.Port(), 80);
    ASSERT_TRUE(h->Connect());
    EXPECT_EQ(h->ReadAllBytes(), (Bytes{'a', 'b', 'c'}));  // gathered before the silence
    EXPECT_EQ(h->ReadChars(0), "");
  }
  bool expired = false;
  for (const auto& l : Lines())
    expired |= l.rfind(" - ERROR - lTimeoutExpired:", 0) == 0;
  EXPECT_TRUE(expired);
}

TEST_F(TcpTransport, ReadCharsMapsBytesToCharacters) {
  TcpPeer peer({TcpPeer::Send("\xE9xy")});
  auto h = Make(peer.Port());
  ASSERT_TRUE(h->Connect());
  EXPECT_EQ(h->ReadChars(2), "\xC3\xA9x");
  EXPECT_TRUE(h->InputBufferContainsData());
  h->ClearBuffers();
  EXPECT_FALSE(h->InputBufferContainsData());
}

TEST_F(TcpTransport, ClearBuffersDoesNotDrainTheSocket) {
  TcpPeer peer({TcpPeer::Send("first\x03"), TcpPeer::Sleep(100), TcpPeer::Send("second\x03")});
  auto h = Make(peer.Port(), 1000);
  ASSERT_TRUE(h->Connect());
  EXPECT_EQ(h->ReadChars(1), "f");
  h->ClearBuffers();
  EXPECT_FALSE(h->InputBufferContainsData());
  platform::SleepMs(200);
  EXPECT_FALSE(h->InputBufferContainsData());  // waiting in the socket, not in the buffer
  EXPECT_EQ(h->ReadUpTo({0x03}), "second\x03");
}

struct CodePageCase {
  int codePage;
  std::string text;
  std::string bytes;
};

TEST_F(TcpTransport, WriteEncodesWithTheCodePage) {
  const CodePageCase cases[] = {
      {0, "A\xE2\x82\xAC\xC3\xA9", std::string("A?\xE9", 3)},
      {65001, "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {1200, "A\xE2\x82\xAC", std::string("A\0\xAC\x20", 4)},
      {1201, "A\xE2\x82\xAC", std::string("\0A\x20\xAC", 4)},
      {20127, "A\xC3\xA9", "A?"},
      {65000, "Hi Mom -\xE2\x98\xBA-!", "Hi Mom -+Jjo--+ACE-"},
      {65000, "1+1", "1+-1"},
      {1252, "\xE2\x82\xAC\xC3\xA9", "\x80\xE9"},
      {850, "\xC3\xA9\xE2\x82\xAC", "\x82?"},
  };
  for (const auto& c : cases) {
    TcpPeer peer({TcpPeer::ReadSome(1000)});
    auto h = Make(peer.Port());
    ASSERT_TRUE(h->Connect());
    h->SetCodePage(c.codePage);
    EXPECT_TRUE(h->Write(c.text));
    h->Disconnect();
    for (int i = 0; i < 100 && peer.Received().size() < c.bytes.size(); ++i)
      platform::SleepMs(10);
    EXPECT_EQ(peer.Received(), c.bytes) << "code page " << c.codePage;
  }
  auto h = Make(ClosedPort());
  h->SetCodePage(99999);
  try {
    h->Write("x");
    FAIL();
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "Code page 99999 is not supported");
  }
}

TEST_F(TcpTransport, WriteBytesLogsAsciiAndRaisesWithoutAConnection) {
  TcpPeer peer({TcpPeer::ReadSome(1000)});
  {
    auto h = Make(peer.Port());
    ASSERT_TRUE(h->Connect());
    EXPECT_TRUE(h->WriteBytes({0x41, 0xC3, 0xA9}));
    h->Disconnect();
    EXPECT_THROW(h->WriteBytes({0x41}), platform::SocketError);
    EXPECT_THROW(h->Write("x"), platform::SocketError);
  }
  EXPECT_TRUE(HasLine(" - Write:A\xEF\xBF\xBD\xEF\xBF\xBD"));
  EXPECT_EQ(Lines().back(), " - *************************** STOP ****************************");
}

}  // namespace
}  // namespace zp
