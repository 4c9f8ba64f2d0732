#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/posix/serial_termios.h"

namespace zp::platform {

namespace termios_form {
namespace {

struct SpeedEntry {
  std::uint32_t baud;
  speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

bool SpeedOf(std::uint32_t aBaudRate, speed_t& aSpeed) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.baud == aBaudRate) {
      aSpeed = e.speed;
      return true;
    }
  }
  return false;
}

std::uint32_t BaudRateOf(speed_t aSpeed) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.speed == aSpeed) return e.baud;
  return 0;
}

bool Apply(const SerialLine& aLine, termios& aTermios) {
  speed_t speed = B0;
  if (!SpeedOf(aLine.baudRate, speed)) return false;
  tcflag_t size = 0;
  switch (aLine.dataBits) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return false;
  }
  // CSTOPB means two stop bits, or one and a half with five data bits.
  bool stopb = false;
  switch (aLine.stopBits) {
    case SerialStopBits::One:
      stopb = false;
      break;
    case SerialStopBits::OneHalf:
      if (aLine.dataBits != 5) return false;
      stopb = true;
      break;
    case SerialStopBits::Two:
      if (aLine.dataBits == 5) return false;
      stopb = true;
      break;
  }
  tcflag_t parity = 0;
  switch (aLine.parity) {
    case SerialParity::None:
      parity = 0;
      break;
    case SerialParity::Odd:
      parity = PARENB | PARODD;
      break;
    case SerialParity::Even:
      parity = PARENB;
      break;
    case SerialParity::Mark:
      parity = PARENB | CMSPAR | PARODD;
      break;
    case SerialParity::Space:
      parity = PARENB | CMSPAR;
      break;
  }
  termios t = aTermios;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.c_cflag |= size | parity | (stopb ? CSTOPB : 0);
  aTermios = t;
  return true;
}

SerialLine LineOf(const termios& aTermios) {
  SerialLine line;
  line.baudRate = BaudRateOf(cfgetospeed(&aTermios));
  switch (aTermios.c_cflag & CSIZE) {
    case CS5:
      line.dataBits = 5;
      break;
    case CS6:
      line.dataBits = 6;
      break;
    case CS7:
      line.dataBits = 7;
      break;
    default:
      line.dataBits = 8;
      break;
  }
  if ((aTermios.c_cflag & CSTOPB) == 0) {
    line.stopBits = SerialStopBits::One;
  } else {
    line.stopBits = line.dataBits == 5 ? SerialStopBits::OneHalf : SerialStopBits::Two;
  }
  const tcflag_t p = aTermios.c_cflag;
  if ((p & PARENB) == 0) {
    line.parity = SerialParity::None;
  } else if ((p & CMSPAR) != 0) {
    line.parity = (p & PARODD) != 0 ? SerialParity::Mark : SerialParity::Space;
  } else {
    line.parity = (p & PARODD) != 0 ? SerialParity::Odd : SerialParity::Even;
  }
  return line;
}

void MakeRaw(termios& aTermios) {
  aTermios.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IUCLC | IMAXBEL | IXON | IXOFF | IXANY);
  aTermios.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  aTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  aTermios.c_cflag |= CLOCAL | CREAD;
  aTermios.c_cc[VMIN] = 0;
  aTermios.c_cc[VTIME] = 0;
}

}  // namespace termios_form

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for aEvents; the events seen, 0 on timeout.  A negative timeout waits without
// limit.
short WaitFor(int aFd, short aEvents, int aTimeoutMs) {
  pollfd p{aFd, aEvents, 0};
  while (true) {
    const int r = poll(&p, 1, aTimeoutMs);
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    if (errno != EINTR) return POLLERR;
  }
}

int OpenErrorCode(int aErr) {
  switch (aErr) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ENOTTY:
      return kSerialNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return kSerialAccessDenied;
    default:
      return aErr;
  }
}

// Unix98 pseudo-terminal slaves have majors 136-143, the old BSD ones major 3.  They have
// no line: the kernel keeps eight data bits without parity whatever is set, and they have
// no modem lines.
bool IsPseudoTerminal(int aFd) {
  struct stat st {};
  if (fstat(aFd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return (m >= 136 && m <= 143) || m == 3;
}

// The flags a line keeps when it can do what was asked.
constexpr tcflag_t kLineFlags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

}  // namespace

SerialDevice::~SerialDevice() {
  Close();
}

std::string SerialDevice::DevicePath(std::uint32_t aComNumber) {
  const std::string name = "ZPPA_COM" + std::to_string(aComNumber);
  const char* path = std::getenv(name.c_str());
  if (path != nullptr && *path != '\0') return path;
  return "/dev/ttyS" + std::to_string(static_cast<std::int64_t>(aComNumber) - 1);
}

int SerialDevice::Open(std::uint32_t aComNumber) {
  Close();
  const std::string path = DevicePath(aComNumber);
  // Non-blocking, so that the open does not wait for a carrier; reads and writes wait
  // with poll under their own time limits.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenErrorCode(errno);
  auto fail = [fd](int aCode) {
    close(fd);
    return aCode;
  };
  if (isatty(fd) == 0) return fail(kSerialNotFound);
  // Exclusive: an advisory lock that every user of this library (and flock(1)) honours,
  // and the terminal's own exclusive mode against other openers.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(OpenErrorCode(errno));
  ioctl(fd, TIOCEXCL);
  termios t{};
  if (tcgetattr(fd, &t) != 0) return fail(OpenErrorCode(errno));
  termios_form::MakeRaw(t);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(OpenErrorCode(errno));
  fFd = fd;
  fPseudoTerminal = IsPseudoTerminal(fd);
  fIntervalMs = 0;
  fTotalMs = 0;
  fRequested = termios_form::LineOf(t);
  fRequestedLines = SerialModemLines{};
  return 0;
}

void SerialDevice::Close() {
  if (fFd < 0) return;
  ioctl(fFd, TIOCNXCL);
  flock(fFd, LOCK_UN);
  close(fFd);
  fFd = -1;
}

bool SerialDevice::GetLine(SerialLine& aLine) {
  termios t{};
  if (fFd < 0 || tcgetattr(fFd, &t) != 0) return false;
  if (fPseudoTerminal) {
    // The character size and parity the port asked for: the device cannot hold them.
    termios asked{};
    termios_form::Apply(fRequested, asked);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | (asked.c_cflag & (CSIZE | PARENB));
  }
  aLine = termios_form::LineOf(t);
  return true;
}

bool SerialDevice::SetLine(const SerialLine& aLine) {
  termios before{};
  if (fFd < 0 || tcgetattr(fFd, &before) != 0) return false;
  termios wanted = before;
  if (!termios_form::Apply(aLine, wanted)) return false;
  termios_form::MakeRaw(wanted);
  if (fPseudoTerminal) {
    // Ask only for what the device can hold: a request whose every part it would undo
    // (a character size or parity alone) is refused as a whole.
    const tcflag_t unheld = CSIZE | PARENB;
    wanted.c_cflag = (wanted.c_cflag & ~unheld) | (before.c_cflag & unheld);
  }
  if (tcsetattr(fFd, TCSANOW, &wanted) != 0) return false;
  // tcsetattr succeeds when any part of the change was made: read it back.
  termios got{};
  const bool same = tcgetattr(fFd, &got) == 0 && cfgetospeed(&got) == cfgetospeed(&wanted) &&
                    cfgetispeed(&got) == cfgetispeed(&wanted) &&
                    (got.c_cflag & kLineFlags) == (wanted.c_cflag & kLineFlags);
  if (!same) {
    tcsetattr(fFd, TCSANOW, &before);
    return false;
  }
  fRequested = aLine;
  return true;
}

void SerialDevice::SetReadTimeouts(std::uint32_t aIntervalMs, std::uint32_t aTotalMs) {
  fIntervalMs = aIntervalMs;
  fTotalMs = aTotalMs;
}

int SerialDevice::Read(std::uint8_t* aBuffer, std::uint32_t aSize, std::uint32_t& aError) {
  if (fFd < 0) {
    aError = EBADF;
    return -1;
  }
  const std::int64_t deadline = NowMs() + fTotalMs;
  std::uint32_t got = 0;
  auto failed = [&](int aErr) {
    if (got > 0) return static_cast<int>(got);  // what came before the failure is kept
    const std::int64_t left = deadline - NowMs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
    aError = aErr != 0 ? static_cast<std::uint32_t>(aErr) : static_cast<std::uint32_t>(EIO);
    return -1;
  };
  while (got < aSize) {
    std::int64_t wait = deadline - NowMs();
    if (wait < 0) wait = 0;
    if (got > 0 && fIntervalMs > 0 && wait > fIntervalMs) wait = fIntervalMs;
    const short ev = WaitFor(fFd, POLLIN, static_cast<int>(wait));
    if (ev == 0) break;
    if ((ev & POLLIN) == 0) return failed(EIO);  // hung up or failed with nothing to read
    const ssize_t r = read(fFd, aBuffer + got, aSize - got);
    if (r > 0) {
      got += static_cast<std::uint32_t>(r);
    } else if (r == 0) {
      return failed(EIO);  // the far end has gone
    } else if (errno != EAGAIN && errno != EINTR) {
      return failed(errno);
    }
  }
  return static_cast<int>(got);
}

int SerialDevice::Write(const std::uint8_t* aData, std::uint32_t aSize) {
  if (fFd < 0) return -1;
  std::uint32_t done = 0;
  while (done < aSize) {
    const ssize_t w = write(fFd, aData + done, aSize - done);
    if (w > 0) {
      done += static_cast<std::uint32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return -1;
    // The output queue is full: wait while the line drains it, but not for ever.
    const short ev = WaitFor(fFd, POLLOUT, kWriteStallMs);
    if ((ev & POLLOUT) == 0) return -1;
  }
  return static_cast<int>(done);
}

bool SerialDevice::Purge() {
  return fFd >= 0 && tcflush(fFd, TCIOFLUSH) == 0;
}

bool SerialDevice::SetDTR(bool aAssert) {
  if (fFd < 0) return false;
  fRequestedLines.dtr = aAssert;
  int bits = TIOCM_DTR;
  return ioctl(fFd, aAssert ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool SerialDevice::SetRTS(bool aAssert) {
  if (fFd < 0) return false;
  fRequestedLines.rts = aAssert;
  int bits = TIOCM_RTS;
  return ioctl(fFd, aAssert ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

SerialModemLines SerialDevice::ModemLines() {
  int bits = 0;
  if (fFd >= 0 && ioctl(fFd, TIOCMGET, &bits) == 0)
    return {(bits & TIOCM_DTR) != 0, (bits & TIOCM_RTS) != 0, true};
  return fRequestedLines;
}

int SerialDevice::BytesPending() {
  int n = 0;
  if (fFd < 0 || ioctl(fFd, FIONREAD, &n) != 0) return -1;
  return n;
}

}  // namespace zp::platform
