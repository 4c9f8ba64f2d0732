/*
 * Serial transport built on TComPort. The constructor turns the connection's port text, parity and
 * stop bits into port settings and creates the port. Connect logs those settings as the port
 * reports them and then opens it. Each read loops over single-byte port reads until a count, a
 * terminator or the handler's read timeout ends it. It returns the bytes as Latin-1 text, one
 * character per byte, and logs them as a read or as a read timeout.
 */
#include "io/io_handler_serial.h"

#include "base/date_time.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/codepage.h"

namespace zp {
namespace {

constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;
// Each single-byte read waits at most this long, so a read loop checks its own limit at least this
// often and can end up to about this much after fReadTimeout.
constexpr std::uint32_t kPortReadTimeoutMs = 100;

// The port number in "COM<n>": the fourth to sixth characters.
std::uint32_t PortNumber(const std::string& aSerialPort) {
  // Positions count UTF-16 units of the port text: "COM12" gives "12" and port 12, "COM1234" gives
  // "123", and a text of three units or fewer gives no digits and raises.
  const std::u16string units = text::Utf8ToUtf16(aSerialPort);
  const std::string digits =
      units.size() > 3 ? text::Utf16ToUtf8(units.substr(3, 3)) : std::string();
  const auto n = TryParseInt32(digits);
  if (!n) throw EZPError("'" + digits + "' is not a valid integer value");
  return static_cast<std::uint32_t>(*n);
}

// The switch names every enumerator; only a value outside them reaches the throw.
TParity PortParity(tkParity aParity) {
  switch (aParity) {
    case tkParity::None:
      return TParity::ptNone;
    case tkParity::Even:
      return TParity::ptEven;
    case tkParity::Odd:
      return TParity::ptOdd;
  }
  throw EZPError("Parity invalid");
}

TStopBits PortStopBits(std::int32_t aStopBits) {
  if (aStopBits == 1) return TStopBits::sbOne;
  if (aStopBits == 2) return TStopBits::sbTwo;
  throw EZPError("Stop Bits " + std::to_string(aStopBits) + " invalid");
}

const char* ParityText(TParity aParity) {
  switch (aParity) {
    case TParity::ptOdd:
      return "Parity=odd";
    case TParity::ptEven:
      return "Parity=even";
    case TParity::ptMark:
      return "Parity=mark";
    case TParity::ptSpace:
      return "Parity=space";
    case TParity::ptNone:
      break;
  }
  return "Parity=none";
}

const char* StopBitsText(TStopBits aStopBits) {
  switch (aStopBits) {
    case TStopBits::sbOneHalf:
      return "StopBits=1.5";
    case TStopBits::sbTwo:
      return "StopBits=2";
    case TStopBits::sbOne:
      break;
  }
  return "StopBits=1";
}

std::string ByteText(std::uint8_t aByte) {
  return text::BytesToLatin1Text(&aByte, 1);
}

}  // namespace

kIOHandler_Serial::kIOHandler_Serial(const kConnection* aConnection, const std::string& aDirectory,
                                     const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {
  // A null connection is read as a default-constructed kConnection, so its defaults pass through
  // the same validation as real settings.
  const kConnection defaults;
  const kConnection& c = aConnection != nullptr ? *aConnection : defaults;
  const std::uint32_t number = PortNumber(c.SerialPort);
  const TParity parity = PortParity(c.Parity);
  const TStopBits stopBits = PortStopBits(c.StopBits);
  // Only the low byte of DataBits reaches the port, e.g. 8 stays 8 and 264 also becomes 8.
  fComPort =
      std::make_unique<TComPort>(number, static_cast<std::uint32_t>(c.Speed),
                                 static_cast<std::uint8_t>(c.DataBits & 0xFF), stopBits, parity);
}

kIOHandler_Serial::~kIOHandler_Serial() {
  fComPort.reset();  // closes the port before the base writes the STOP line
}

bool kIOHandler_Serial::Connect() {
  kIOHandler::Connect();
  TComPort& p = *fComPort;
  // The settings are logged as the port holds them and before Open, so they are in the log even
  // when opening raises.
  Debug(let_info, "Serial Driver Version: " + p.DriverVersion());
  Debug(let_info, "SerialPort=COM" + std::to_string(p.ComNumber()));
  Debug(let_info, "Speed=" + std::to_string(p.BaudRate()));
  Debug(let_info, ParityText(p.Parity()));
  Debug(let_info, "DataBits=" + std::to_string(p.DataBits()));
  Debug(let_info, StopBitsText(p.StopBits()));
  p.Open();
  return p.ComIsOpen();
}

bool kIOHandler_Serial::Disconnect() {
  fComPort->Close();
  return !fComPort->ComIsOpen();
}

bool kIOHandler_Serial::Write(const std::string& aMessage) {
  WriteLog(let_info, "Write", aMessage);
  const std::vector<std::uint8_t> bytes = platform::EncodeWithAnsiCodePage(aMessage);
  fComPort->WriteText(std::string(bytes.begin(), bytes.end()));
  return true;
}

bool kIOHandler_Serial::ReadOneByte(std::uint8_t& aByte, std::uint32_t& aErrorCode) {
  return fComPort->Read(&aByte, 1, kPortReadTimeoutMs, aErrorCode) == 1;
}

std::string kIOHandler_Serial::ReadChars(std::int32_t aCharsNum) {
  std::vector<std::uint8_t> got;
  const std::int64_t start = platform::MonotonicMs();
  bool timedOut = false;
  std::uint32_t errorCode = 0;
  while (true) {
    std::uint8_t b = 0;
    if (ReadOneByte(b, errorCode)) got.push_back(b);
    // The limit is tested after each attempt, so a byte that came during the last 100 ms wait is
    // still kept.
    timedOut = platform::MonotonicMs() - start > fReadTimeout;
    // A count of 0 or less is never reached: such a read gathers until the timeout.
    if ((aCharsNum > 0 && static_cast<std::int64_t>(got.size()) == aCharsNum) || timedOut) break;
  }
  // Latin-1 maps each byte to one character, so the text is as long as the byte count.
  const std::string result = text::BytesToLatin1Text(got.data(), got.size());
  if (timedOut) {
    WriteLog(let_error, "Read Timeout", result);
  } else {
    WriteLog(let_info, "Read", result);
  }
  return result;
}

std::string kIOHandler_Serial::ReadUpTo(const std::vector<std::uint8_t>& aChars) {
  // With fHexLog each terminator also appears in hex, in the same order as the character list.
  if (fLogger) {
    std::string list;
    std::string hex;
    for (std::uint8_t c : aChars) {
      const std::string ch = ByteText(c);
      list += (list.empty() ? "" : ",") + ch;
      hex += (hex.empty() ? "" : ",") + text::TextToHex(ch);
    }
    fLogger->Write(let_info, "Waiting for:" + list + (fHexLog ? " [" + hex + "]" : ""));
  }
  std::vector<std::uint8_t> got;
  const std::int64_t start = platform::MonotonicMs();
  // Set once: after a failed read the code stays, and every later pass logs it again.
  std::uint32_t errorCode = 0;
  bool found = false;
  bool timedOut = false;
  while (!found && !timedOut) {
    std::uint8_t b = 0;
    const bool came = ReadOneByte(b, errorCode);
    if (errorCode != 0) WriteLog(let_error, "Read Error", std::to_string(errorCode));
    if (came) {
      got.push_back(b);
      // The matching terminator is kept and nothing after it is read: with terminator 0x03 and
      // incoming A, B, 0x03, C the result is A, B, 0x03. An empty aChars never matches, so such a
      // read runs until the timeout.
      for (std::uint8_t t : aChars)
        found = found || b == t;
    }
    timedOut = platform::MonotonicMs() - start > fReadTimeout;
  }
  const std::string result = text::BytesToLatin1Text(got.data(), got.size());
  if (timedOut) {
    WriteLog(let_error, "Read Timeout", result);
  } else {
    WriteLog(let_info, "Read", result);
  }
  return result;
}

std::string kIOHandler_Serial::ReadAll() {
  throw EZPError("ReadAll Unsupported");
}

}  // namespace zp
