// The COM port and the serial transport against real pseudo-terminal pairs made by socat:
// the port opens one end through ZPPA_COM<n>, the test plays the device on the other.
#include "io/io_handler_serial.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <fstream>

#include "base/errors.h"
#include "payment/device_handler.h"
#include "platform/clock.h"
#include "support/error_message.h"
#include "support/locale_guard.h"
#include "support/pty_pair.h"

namespace zp {
namespace {

using platform::SerialLine;
using platform::SerialParity;
using platform::SerialStopBits;
using test::DescriptorsOn;
using test::LogTexts;
using test::PtyPair;
using test::ScopedComPort;

constexpr unsigned kCom = 7;

std::string ComPortError(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const TComPortException& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other exception: ") + e.what();
  }
  return "(no error)";
}

class SerialFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fPty.Ready()) << "socat did not make the pair"; }

  PtyPair fPty;
  ScopedComPort fEnv{kCom, fPty.PortPath()};
};

// ---------------------------------------------------------------------------------------
// TComPort

class ComPort : public SerialFixture {};

TEST_F(ComPort, OpenFailuresNameThePortAndLeaveNothingOpen) {
  const test::TempDir dir;
  { std::ofstream(dir / "plain") << "not a port"; }
  struct Case {
    const char* what;
    unsigned number;
    std::string path;  // ZPPA_COM<n>; empty: the default device
    std::string message;
  };
  const Case cases[] = {
      {"no such device", 12, dir / "missing", "COM12 is not a valid COM port."},
      {"a plain file", 3, dir / "plain", "COM3 is not a valid COM port."},
      {"default device that does not exist", 200, "", "COM200 is not a valid COM port."},
      {"port number 0", 0, "", "COM0 is not a valid COM port."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ScopedComPort> env;
    if (!c.path.empty()) env = std::make_unique<ScopedComPort>(c.number, c.path);
    TComPort port(c.number);
    EXPECT_EQ(ComPortError([&] { port.Open(); }), c.message);
    EXPECT_FALSE(port.ComIsOpen());
  }
}

TEST_F(ComPort, APortHeldElsewhereIsRefusedWithError5) {
  TComPort first(kCom);
  first.Open();
  TComPort second(kCom);
  EXPECT_EQ(ComPortError([&] { second.Open(); }), "Cannot open COM7 (error #5).");
  EXPECT_FALSE(second.ComIsOpen());
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 1);
  first.Close();
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0);
  second.Open();  // free again
  EXPECT_TRUE(second.ComIsOpen());
}

TEST_F(ComPort, APortHeldByAnotherProcessIsRefused) {
  // The shell locks the device on descriptor 9, says so, and becomes sleep, which keeps
  // the lock until it is stopped.
  const std::string locked = fPty.Directory() + "/locked";
  test::ChildProcess holder({"sh", "-c", "exec 9<>\"$0\" && flock 9 && : > \"$1\" && exec sleep 30",
                             fPty.PortPath(), locked});
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(locked); }));
  TComPort port(kCom);
  EXPECT_EQ(ComPortError([&] { port.Open(); }), "Cannot open COM7 (error #5).");
  EXPECT_FALSE(port.ComIsOpen());
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0);
  holder.Stop();
  port.Open();
  EXPECT_TRUE(port.ComIsOpen());
}

struct LineCase {
  std::uint32_t baud;
  std::uint8_t data;
  TStopBits stop;
  TParity parity;
  speed_t speed;   // as termios holds it
  tcflag_t flags;  // CSTOPB, PARODD, CMSPAR as termios holds them
};

TEST_F(ComPort, LineParametersAreAppliedAndReadBack) {
  const LineCase cases[] = {
      {9600, 8, TStopBits::sbOne, TParity::ptNone, B9600, 0},
      {115200, 7, TStopBits::sbOne, TParity::ptEven, B115200, 0},
      {19200, 8, TStopBits::sbTwo, TParity::ptOdd, B19200, CSTOPB | PARODD},
      {1200, 5, TStopBits::sbOneHalf, TParity::ptMark, B1200, CSTOPB | PARODD | CMSPAR},
      {4800, 6, TStopBits::sbTwo, TParity::ptSpace, B4800, CSTOPB | CMSPAR},
      {4000000, 8, TStopBits::sbOne, TParity::ptNone, B4000000, 0},
  };
  // An observer on the same terminal, opened before the port takes it exclusively.
  const int observer = open(fPty.PortPath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(observer, 0);
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.data) + " bits");
    TComPort port(kCom, c.baud, c.data, c.stop, c.parity);
    port.Open();
    const SerialLine back = port.LineReadBack();
    EXPECT_EQ(back.baudRate, c.baud);
    EXPECT_EQ(back.dataBits, c.data);
    EXPECT_EQ(static_cast<int>(back.stopBits), static_cast<int>(c.stop));
    EXPECT_EQ(static_cast<int>(back.parity), static_cast<int>(c.parity));
    termios t{};
    ASSERT_EQ(tcgetattr(observer, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.flags);
    // Raw: no echo, no line editing, no translation of CR and LF.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
  close(observer);
}

TEST_F(ComPort, ParametersTheLineCannotDoFailAndCloseTheDevice) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t data;
    TStopBits stop;
  } const cases[] = {
      {12345, 8, TStopBits::sbOne},     // no such rate
      {0, 8, TStopBits::sbOne},         // no rate at all
      {9600, 4, TStopBits::sbOne},      // data bits below 5
      {9600, 9, TStopBits::sbOne},      // above 8
      {9600, 8, TStopBits::sbOneHalf},  // one and a half only with five data bits
      {9600, 5, TStopBits::sbTwo},      // a UART sends 1.5 there, not 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + "/" + std::to_string(c.data));
    TComPort port(kCom, c.baud, c.data, c.stop, TParity::ptNone);
    EXPECT_EQ(ComPortError([&] { port.Open(); }), "SetCommState failed!");
    EXPECT_FALSE(port.ComIsOpen());
    EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0) << "the device stays open";
  }
  // On an open port a refused change keeps the parameters in force.
  TComPort port(kCom, 19200);
  port.Open();
  EXPECT_EQ(ComPortError([&] { port.SetLineParameters(31, 8, TStopBits::sbOne, TParity::ptOdd); }),
            "SetCommState failed!");
  EXPECT_EQ(port.BaudRate(), 19200u);
  EXPECT_EQ(port.Parity(), TParity::ptNone);
  EXPECT_EQ(port.LineReadBack().baudRate, 19200u);
  EXPECT_EQ(port.LineReadBack().parity, SerialParity::None);
}

TEST_F(ComPort, ReadsReturnOnCountIntervalOrTotalTimeout) {
  TComPort port(kCom);
  port.Open();
  EXPECT_EQ(port.CurrentComTimeout(), TComPort::kNoTimeout);
  std::uint8_t buf[16] = {};
  std::uint32_t error = 77;

  // Silent line: 0 after the total timeout; the error code is not touched.
  auto t0 = platform::MonotonicMs();
  EXPECT_EQ(port.Read(buf, 4, 150, error), 0);
  EXPECT_GE(platform::MonotonicMs() - t0, 140);
  EXPECT_EQ(error, 77u);
  EXPECT_EQ(port.CurrentComTimeout(), 150u);

  // Everything asked for: returns as soon as it is there.
  fPty.Send("ABCD");
  EXPECT_EQ(port.Read(buf, 4, 5000, error), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ABCD");
  EXPECT_EQ(port.CurrentComTimeout(), 5000u);

  // Fewer bytes than asked, then silence: the 100 ms interval ends the read long before
  // the total timeout.
  fPty.Play({{50, "xyz"}});
  t0 = platform::MonotonicMs();
  EXPECT_EQ(port.Read(buf, 10, 5000, error), 3);
  EXPECT_LT(platform::MonotonicMs() - t0, 2500);
  fPty.JoinScripts();

  // Timeout 0 keeps the one applied before.
  EXPECT_EQ(port.Read(buf, 1, 200, error), 0);
  t0 = platform::MonotonicMs();
  EXPECT_EQ(port.Read(buf, 1, 0, error), 0);
  EXPECT_GE(platform::MonotonicMs() - t0, 190);
  EXPECT_EQ(port.CurrentComTimeout(), 200u);
  // Reopening forgets it.
  port.Close();
  port.Open();
  EXPECT_EQ(port.CurrentComTimeout(), TComPort::kNoTimeout);
  EXPECT_EQ(error, 77u);
}

TEST_F(ComPort, ClosedPortRaisesOrDoesNothing) {
  TComPort port(kCom);
  std::uint8_t b = 0;
  std::uint32_t error = 0;
  EXPECT_EQ(ComPortError([&] { port.Read(&b, 1, 100, error); }),
            "Cannot read because COM port is not open.");
  EXPECT_EQ(ComPortError([&] { port.WriteText("x"); }),
            "Cannot write because COM port is not open.");
  EXPECT_EQ(ComPortError([&] { port.SetDTR(true); }), "SetDTR failed because COM port not open.");
  EXPECT_EQ(ComPortError([&] { port.SetRTS(true); }), "SetRTS failed because COM port not open.");
  EXPECT_EQ(ComPortError([&] { port.ClearBuffers(); }), "(no error)");
  EXPECT_EQ(port.GetBytesPending(), 0);
  port.Close();  // never raises
  EXPECT_EQ(port.DriverVersion(), "1.0");
}

TEST_F(ComPort, WritesPurgesCountsAndDrivesModemLines) {
  TComPort port(kCom);
  port.Open();
  EXPECT_TRUE(port.WriteText(""));
  EXPECT_TRUE(port.WriteText(std::string("A\0\xff\r\n", 5)));
  EXPECT_EQ(fPty.Received(), std::string("A\0\xff\r\n", 5));

  fPty.Send("12345");
  ASSERT_TRUE(test::WaitUntil([&] { return port.GetBytesPending() == 5; }, 2000));
  port.ClearBuffers();
  EXPECT_EQ(port.GetBytesPending(), 0);
  std::uint8_t b = 0;
  std::uint32_t error = 0;
  EXPECT_EQ(port.Read(&b, 1, 100, error), 0);

  // A pseudo-terminal has no modem lines: the port reports what it asked for.
  port.SetDTR(true);
  port.SetRTS(false);
  auto lines = port.ModemLinesReadBack();
  EXPECT_FALSE(lines.byDriver);
  EXPECT_TRUE(lines.dtr);
  EXPECT_FALSE(lines.rts);
  port.SetDTR(false);
  port.SetRTS(true);
  lines = port.ModemLinesReadBack();
  EXPECT_FALSE(lines.dtr);
  EXPECT_TRUE(lines.rts);
}

TEST_F(ComPort, ASecondOpenIsRefusedAndLeavesThePortClosed) {
  TComPort port(kCom);
  port.Open();
  EXPECT_EQ(ComPortError([&] { port.Open(); }), "Cannot open COM7 (error #5).");
  EXPECT_FALSE(port.ComIsOpen());
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0);
  EXPECT_EQ(ComPortError([&] { port.WriteText("x"); }),
            "Cannot write because COM port is not open.");
  port.Open();  // closed, it opens again
  EXPECT_TRUE(port.ComIsOpen());
}

// A port that nothing has set up has the terminal's defaults, XON/XOFF among them.  The
// port turns software flow control off: the bytes 11 and 13 are data both ways, and an
// XOFF from the device does not stop the port's writes.
TEST(ComPortWithTerminalDefaults, XonAndXoffBytesAreData) {
  PtyPair pty("");
  ASSERT_TRUE(pty.Ready()) << "socat did not make the pair";
  const ScopedComPort env(kCom, pty.PortPath());
  {
    termios t{};
    const int fd = open(pty.PortPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const int got = tcgetattr(fd, &t);
    close(fd);
    ASSERT_EQ(got, 0);
    ASSERT_NE(t.c_iflag & IXON, 0u) << "the port end does not have the terminal's defaults";
  }
  TComPort port(kCom);
  port.Open();
  const std::string data = {'A', 0x11, 'B', 0x13, 'C'};
  pty.Send(data);
  std::uint8_t buffer[16] = {};
  std::uint32_t error = 0;
  const int n = port.Read(buffer, sizeof buffer, 1000, error);
  EXPECT_EQ(std::string(buffer, buffer + std::max(n, 0)), data);

  pty.Send("\x13");  // XOFF
  const auto t0 = platform::MonotonicMs();
  EXPECT_EQ(ComPortError([&] { EXPECT_TRUE(port.WriteText(data)); }), "(no error)");
  EXPECT_LT(platform::MonotonicMs() - t0, 2000);
  EXPECT_EQ(pty.Received(), data);
}

TEST_F(ComPort, DeviceThatDisappearsFailsReadsAndWritesAndStillCloses) {
  TComPort port(kCom);
  port.Open();
  const std::string device = fPty.PortDevice();
  fPty.KillSocat();
  std::uint8_t b = 0;
  std::uint32_t error = 0;
  const auto t0 = platform::MonotonicMs();
  EXPECT_EQ(port.Read(&b, 1, 200, error), -1);
  EXPECT_NE(error, 0u);
  // A failed read waits its timeout out instead of returning at once (no busy loop).
  EXPECT_GE(platform::MonotonicMs() - t0, 150);
  EXPECT_EQ(ComPortError([&] { port.WriteText("hello"); }), "Write to com port failed.");
  port.Close();
  EXPECT_FALSE(port.ComIsOpen());
  EXPECT_EQ(DescriptorsOn(device), 0) << "a device that cannot be purged must still close";
}

// ---------------------------------------------------------------------------------------
// kIOHandler_Serial

class SerialTransport : public SerialFixture {
 protected:
  std::unique_ptr<kIOHandler_Serial> Make(int aReadTimeout = 300, tkParity aParity = tkParity::None,
                                          std::int32_t aStopBits = 1) {
    kConnection c;
    c.ConnectionType = tkConnectionType::Serial;
    c.SerialPort = "COM" + std::to_string(kCom);
    c.Speed = 38400;
    c.DataBits = 8;
    c.Parity = aParity;
    c.StopBits = aStopBits;
    c.SetReadTimeOut(aReadTimeout);
    auto h = std::make_unique<kIOHandler_Serial>(&c, fLogDir.Path(), "Serial_test");
    fLogFile = h->GetLogFileName();
    return h;
  }
  std::vector<std::string> Lines() { return LogTexts(fLogFile); }
  int Count(const std::string& aLine) {
    int n = 0;
    for (const auto& l : Lines())
      n += l == aLine;
    return n;
  }

  test::TempDir fLogDir;
  std::string fLogFile;
};

TEST_F(SerialTransport, ConstructionChecksTheSettings) {
  struct Case {
    std::string port;
    tkParity parity;
    std::int32_t stopBits;
    std::string error;  // empty: accepted
    std::uint32_t number;
  };
  const Case cases[] = {
      {"COM3", tkParity::Even, 1, "", 3},
      {"COM12", tkParity::Odd, 2, "", 12},
      {"COM123456", tkParity::None, 1, "", 123},  // at most three digits are read
      {"COM3", tkParity::None, 0, "Stop Bits 0 invalid", 0},
      {"COM3", tkParity::None, 3, "Stop Bits 3 invalid", 0},
      {"COM3", static_cast<tkParity>(7), 1, "Parity invalid", 0},
      {"COMX", tkParity::None, 1, "'X' is not a valid integer value", 0},
      {"COM", tkParity::None, 1, "'' is not a valid integer value", 0},
      {"", tkParity::None, 1, "'' is not a valid integer value", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " " + c.error);
    const test::TempDir dir;
    kConnection k;
    k.SerialPort = c.port;
    k.Parity = c.parity;
    k.StopBits = c.stopBits;
    k.Speed = 9600;
    k.DataBits = 8 + 256;  // taken modulo 256
    std::string error;
    try {
      kIOHandler_Serial h(&k, dir.Path(), "Serial_test");
      EXPECT_EQ(h.ComPort().ComNumber(), c.number);
      EXPECT_EQ(h.ComPort().DataBits(), 8);
      EXPECT_FALSE(h.Connected());
    } catch (const EZPError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    // The partly built transport is destroyed: its log ends with STOP.
    const auto lines =
        LogTexts(dir / ("Serial_test_" + [] {
                   const auto t = platform::LocalNow();
                   char b[16];
                   std::snprintf(b, sizeof b, "%04d%02d%02d", t.year, t.month, t.day);
                   return std::string(b);
                 }() + ".log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), " - *************************** STOP ****************************");
  }
}

TEST_F(SerialTransport, ConnectWritesTheBannerAndOpensThePort) {
  {
    auto h = Make(300, tkParity::Even, 1);
    h->SetVersion("Driver 9.9");
    EXPECT_TRUE(h->Connect());
    EXPECT_TRUE(h->Connected());
    const SerialLine back = h->ComPort().LineReadBack();
    EXPECT_EQ(back.baudRate, 38400u);
    EXPECT_EQ(back.parity, SerialParity::Even);
    EXPECT_EQ(back.stopBits, SerialStopBits::One);
    EXPECT_TRUE(h->Disconnect());
    EXPECT_FALSE(h->Connected());
    EXPECT_TRUE(h->Connect());  // again after a disconnect
  }
  const std::vector<std::string> expected = {
      " - *************************** START ***************************",
      " - " + std::string(61, '*'),
      " - kIOHandler_Serial",
      " - Driver 9.9",
      " - ConnectTimeout=1000",
      " - ReadTimeout=300",
      " - Serial Driver Version: 1.0",
      " - SerialPort=COM7",
      " - Speed=38400",
      " - Parity=even",
      " - DataBits=8",
      " - StopBits=1",
  };
  const auto lines = Lines();
  ASSERT_GE(lines.size(), expected.size() * 2 - 1);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines.back(), " - *************************** STOP ****************************");
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0);
}

TEST_F(SerialTransport, ConnectFailuresRaiseThePortMessages) {
  auto h = Make();
  auto other = Make();
  other->Connect();
  EXPECT_EQ(ComPortError([&] { h->Connect(); }), "Cannot open COM7 (error #5).");
  EXPECT_FALSE(h->Connected());
  // A second Connect of a connected transport is refused the same way and disconnects it.
  EXPECT_EQ(ComPortError([&] { other->Connect(); }), "Cannot open COM7 (error #5).");
  EXPECT_FALSE(other->Connected());
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0);
  other.reset();
  unsetenv("ZPPA_COM7");
  const ScopedComPort gone(kCom, fLogDir / "nothing-here");
  EXPECT_EQ(ComPortError([&] { h->Connect(); }), "COM7 is not a valid COM port.");
  EXPECT_EQ(DescriptorsOn(fPty.PortPath()), 0);
}

TEST_F(SerialTransport, WriteSendsTheTextInTheAnsiCodePage) {
  // The ANSI code page is Windows-1252 whatever the locale: a written e-acute is its one
  // byte E9, the euro sign 80; a character the code page lacks becomes '?'.
  struct Case {
    const char* locale;
    std::string text;
    std::string bytes;
  } const cases[] = {
      {"C", "AB\x03", "AB\x03"},
      {"C", "caf\xc3\xa9 \xe2\x82\xac \xc4\x81", "caf\xe9 \x80 ?"},
      {"en_GB.utf8", "caf\xc3\xa9", "caf\xe9"},
  };
  auto h = Make();
  h->SetCodePage(850);  // not consulted by this transport
  h->Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    test::ScopedLocale locale(c.locale);
    ZP_REQUIRE_LOCALE(locale);
    EXPECT_TRUE(h->Write(c.text));
    EXPECT_EQ(fPty.Received(), c.bytes);
  }
  h->SetHexLog(true);
  h->Write("AB");
  EXPECT_EQ(fPty.Received(), "AB");
  h.reset();
  EXPECT_EQ(Count(" - Write:AB\x03"), 1);
  EXPECT_EQ(Count(" - Write:AB [41 42]"), 1);
}

TEST_F(SerialTransport, ReadCharsEndsOnTheCountOrTheTimeout) {
  auto h = Make(600);
  h->Connect();
  // Three of five bytes, then silence.
  fPty.Play({{20, "abc"}});
  auto t0 = platform::MonotonicMs();
  EXPECT_EQ(h->ReadChars(5), "abc");
  EXPECT_GE(platform::MonotonicMs() - t0, 600);
  fPty.JoinScripts();
  // A trickle that completes the count.
  fPty.Play({{20, "1"}, {20, "2"}, {20, "3"}, {20, "4"}, {20, "5"}, {0, "6"}});
  EXPECT_EQ(h->ReadChars(5), "12345");
  fPty.JoinScripts();
  // The byte after the count stays queued; bytes map to characters 0-255.
  fPty.Send("\xe9");
  EXPECT_EQ(h->ReadChars(2), "6\xc3\xa9");
  // A count of 0 gathers until the timeout.
  fPty.Play({{200, "late"}});
  EXPECT_EQ(h->ReadChars(0), "late");
  fPty.JoinScripts();
  // Silence: empty after the timeout.
  t0 = platform::MonotonicMs();
  EXPECT_EQ(h->ReadChars(1), "");
  EXPECT_GE(platform::MonotonicMs() - t0, 600);
  h.reset();
  EXPECT_EQ(Count(" - ERROR - Read Timeout:abc"), 1);
  EXPECT_EQ(Count(" - Read:12345"), 1);
  EXPECT_EQ(Count(" - Read:6\xc3\xa9"), 1);
  EXPECT_EQ(Count(" - ERROR - Read Timeout:late"), 1);
  EXPECT_EQ(Count(" - ERROR - Read Timeout:"), 1);
}

TEST_F(SerialTransport, ReadUpToEndsOnATerminatorOrTheTimeout) {
  auto h = Make(400);
  h->SetHexLog(true);
  h->Connect();
  // The terminator inside a longer burst: what follows it stays queued.
  fPty.Send(
      "AB\x03"
      "CD");
  EXPECT_EQ(h->ReadUpTo({3}), "AB\x03");
  EXPECT_TRUE(test::WaitUntil([&] { return h->InputBufferContainsData(); }, 1000));
  EXPECT_EQ(h->ReadChars(2), "CD");
  // A delayed answer with either of two terminators.
  fPty.Play({{150, "ok\n"}});
  EXPECT_EQ(h->ReadUpTo({'\r', '\n'}), "ok\n");
  fPty.JoinScripts();
  // A trickle that never sends the terminator: what came, after the timeout.
  std::vector<std::pair<int, std::string>> trickle;
  for (int i = 0; i < 12; ++i)
    trickle.emplace_back(50, "x");
  fPty.Play(trickle);
  const auto t0 = platform::MonotonicMs();
  const std::string got = h->ReadUpTo({3});
  const auto elapsed = platform::MonotonicMs() - t0;
  EXPECT_GE(elapsed, 400);
  EXPECT_LT(elapsed, 2000);
  EXPECT_GE(got.size(), 5u);
  EXPECT_EQ(got, std::string(got.size(), 'x'));
  fPty.JoinScripts();
  platform::SleepMs(150);  // the last bytes of the trickle, still on their way
  h->ClearBuffers();
  // No terminators: only the timeout ends it.
  fPty.Send("\x03\x03");
  EXPECT_EQ(h->ReadUpTo({}), "\x03\x03");
  h.reset();
  EXPECT_EQ(Count(" - Waiting for:\x03 [03]"), 2);
  EXPECT_EQ(Count(" - Waiting for:\r,\n [0d,0a]"), 1);
  EXPECT_EQ(Count(" - Read:AB\x03 [41 42 03]"), 1);
  EXPECT_EQ(Count(" - Read:ok\n [6f 6b 0a]"), 1);
  EXPECT_EQ(Count(" - ERROR - Read Timeout:\x03\x03 [03 03]"), 1);
}

TEST_F(SerialTransport, ADeviceThatDisappearsLogsReadErrorsUntilTheTimeout) {
  auto h = Make(350);
  h->Connect();
  fPty.Send("par");
  ASSERT_TRUE(test::WaitUntil([&] { return h->InputBufferContainsData(); }, 1000));
  const std::string device = fPty.PortDevice();
  fPty.KillSocat();
  const auto t0 = platform::MonotonicMs();
  const std::string got = h->ReadUpTo({3});
  const auto elapsed = platform::MonotonicMs() - t0;
  EXPECT_LT(elapsed, 1500);
  EXPECT_EQ(ComPortError([&] { h->Write("more"); }), "Write to com port failed.");
  EXPECT_TRUE(h->Disconnect());
  EXPECT_EQ(DescriptorsOn(device), 0);
  h.reset();
  // The bytes before the loss are kept or were discarded by the hang-up; either way the
  // read ends with a timeout, and every pass after the failure repeats the error line (a
  // few, not thousands: a failed read waits its 100 ms out).
  int errors = 0;
  for (const auto& l : Lines())
    errors += l.rfind(" - ERROR - Read Error:", 0) == 0;
  EXPECT_GE(errors, 2);
  EXPECT_LE(errors, 6);
  EXPECT_EQ(Count(" - ERROR - Read Timeout:" + got), 1);
}

TEST_F(SerialTransport, ClosedOrUnsupportedOperations) {
  auto h = Make();
  EXPECT_FALSE(h->InputBufferContainsData());
  EXPECT_EQ(ComPortError([&] { h->ReadChars(1); }), "Cannot read because COM port is not open.");
  EXPECT_EQ(ComPortError([&] { h->ReadUpTo({3}); }), "Cannot read because COM port is not open.");
  EXPECT_EQ(ComPortError([&] { h->Write("x"); }), "Cannot write because COM port is not open.");
  EXPECT_EQ(test::Message([&] { h->ReadAll(); }), "ReadAll Unsupported");
  EXPECT_EQ(h->DecodeError(5), "");
  h->SetParameter("x", "y");
  h->ClearBuffers();
}

// The device handler creates the serial transport for a Serial connection, and a request
// exchanges text with a device end to end.
TEST_F(SerialTransport, CreatedFromARequestItExchangesWithTheDevice) {
  kDeviceHandler handler;
  handler.Deserialize(
      "<Request><Driver>D</Driver><LogId>1</LogId><Connection><Type>Serial</Type>"
      "<SerialPort>COM7</SerialPort><Speed>57600</Speed><DataBits>7</DataBits>"
      "<Parity>Odd</Parity><StopBits>2</StopBits><ReadTimeout>500</ReadTimeout>"
      "</Connection><Parameters><HexLog>true</HexLog></Parameters></Request>");
  auto io = handler.CreateIOHandler(fLogDir.Path());
  ASSERT_NE(dynamic_cast<kIOHandler_Serial*>(io.get()), nullptr);
  EXPECT_TRUE(io->HexLog());
  EXPECT_EQ(io->ReadTimeout(), 500);
  ASSERT_TRUE(io->Connect());
  auto& port = dynamic_cast<kIOHandler_Serial&>(*io).ComPort();
  const SerialLine back = port.LineReadBack();
  EXPECT_EQ(back, (SerialLine{57600, 7, SerialStopBits::Two, SerialParity::Odd}));
  fPty.Play({{100, "PONG\r"}});
  io->Write("PING\r");
  EXPECT_EQ(io->ReadUpTo({'\r'}), "PONG\r");
  EXPECT_EQ(fPty.Received(), "PING\r");
  io->Disconnect();
}

}  // namespace
}  // namespace zp
