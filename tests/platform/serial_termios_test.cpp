// The termios form of the serial line parameters: every setting the port allows maps to
// the flags a UART driver reads, and back; what termios cannot express is refused.
#include "platform/posix/serial_termios.h"

#include <gtest/gtest.h>

namespace zp::platform {
namespace {

using termios_form::Apply;
using termios_form::LineOf;

TEST(SerialTermios, EveryBaudRateOfTheTableRoundTrips) {
  const std::uint32_t rates[] = {
      50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
      2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
      576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  for (std::uint32_t rate : rates) {
    termios t{};
    ASSERT_TRUE(Apply({rate, 8, SerialStopBits::One, SerialParity::None}, t)) << rate;
    // Input and output speed must come out equal.
    EXPECT_EQ(cfgetospeed(&t), cfgetispeed(&t));
    // Reading the line back must give exactly the rate that was applied.
    EXPECT_EQ(LineOf(t).baudRate, rate);
  }
  // Rates not in the table are refused, including zero and values lying between its entries.
  for (std::uint32_t rate : {0u, 1u, 9601u, 14400u, 28800u, 56000u, 128000u, 256000u}) {
    termios t{};
    EXPECT_FALSE(Apply({rate, 8, SerialStopBits::One, SerialParity::None}, t)) << rate;
  }
}

TEST(SerialTermios, CharacterFormatsMapToTheirFlags) {
  struct Case {
    std::uint8_t data;
    SerialStopBits stop;
    SerialParity parity;
    tcflag_t flags;  // CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
  } const cases[] = {
      {8, SerialStopBits::One, SerialParity::None, CS8},
      {7, SerialStopBits::One, SerialParity::Even, CS7 | PARENB},
      {7, SerialStopBits::Two, SerialParity::Odd, CS7 | CSTOPB | PARENB | PARODD},
      {6, SerialStopBits::One, SerialParity::Mark, CS6 | PARENB | PARODD | CMSPAR},
      {8, SerialStopBits::Two, SerialParity::Space, CS8 | CSTOPB | PARENB | CMSPAR},
      {5, SerialStopBits::OneHalf, SerialParity::None, CS5 | CSTOPB},
      {5, SerialStopBits::One, SerialParity::Even, CS5 | PARENB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.data));
    // Start from the opposite flags, so that every one must be set or cleared.
    termios t{};
    // The flags of the group that the case expects clear are preset. For 7 bits with even parity,
    // the expected flags are CS7 | PARENB, so CSTOPB, PARODD and CMSPAR start set and Apply must
    // clear them.
    const tcflag_t other = (CSTOPB | PARENB | PARODD | CMSPAR) & ~c.flags;
    // The size starts as CS5 when CS8 is expected and as CS8 otherwise, so Apply has to change it.
    // CRTSCTS is set so the test can check that Apply leaves it alone.
    t.c_cflag = other | ((c.flags & CSIZE) == CS8 ? CS5 : CS8) | CRTSCTS;
    const SerialLine line{9600, c.data, c.stop, c.parity};
    ASSERT_TRUE(Apply(line, t));
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.flags);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u) << "flow control is left as it was";
    // The read-back must match, so 5 bits with CSTOPB reads as OneHalf, not Two.
    EXPECT_EQ(LineOf(t), line);
  }
}

// Refused are data bits outside 5 to 8, one and a half stop bits with anything but 5 bits, and two
// stop bits with 5 bits.
TEST(SerialTermios, FormatsTheLineCannotDoAreRefusedUnchanged) {
  const SerialLine refused[] = {
      {9600, 4, SerialStopBits::One, SerialParity::None},
      {9600, 9, SerialStopBits::One, SerialParity::None},
      {9600, 0, SerialStopBits::One, SerialParity::None},
      {9600, 8, SerialStopBits::OneHalf, SerialParity::None},
      {9600, 7, SerialStopBits::OneHalf, SerialParity::None},
      {9600, 5, SerialStopBits::Two, SerialParity::None},
  };
  for (const SerialLine& line : refused) {
    termios t{};
    // A nonzero speed and format are preset so that any partial write by a refused Apply would
    // show in c_cflag.
    cfsetospeed(&t, B1200);
    t.c_cflag |= CS7 | PARENB;
    const termios before = t;
    EXPECT_FALSE(Apply(line, t)) << static_cast<int>(line.dataBits);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
  }
}

// MakeRaw clears every input flag except INPCK, output processing, canonical mode, echo and
// signals. It adds CLOCAL and CREAD and keeps CRTSCTS.
TEST(SerialTermios, RawModeTurnsSoftwareFlowControlOffAndKeepsHardwareFlowControl) {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG;
  t.c_cflag = CRTSCTS;
  termios_form::MakeRaw(t);
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(INPCK));
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_cflag, static_cast<tcflag_t>(CRTSCTS | CLOCAL | CREAD));
  // With VMIN and VTIME both 0, a read returns at once with whatever bytes are waiting.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

}  // namespace
}  // namespace zp::platform
