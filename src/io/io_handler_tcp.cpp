/*
 * TCP transport over the platform client. The constructor copies host, port and connect timeout
 * into the client, and Connect logs the target and connects once. Write sends encoded text;
 * WriteBytes sends bytes unchanged. Text and byte reads share ReadUpToLogged and ReadUntilSilence
 * and differ in how the log shows the bytes and in what an unexpected error does. Each read except
 * ReadBytes applies the read timeout first.
 */
#include "io/io_handler_tcp.h"

#include "base/text.h"
#include "platform/clock.h"

namespace zp {

using platform::SocketError;
constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;

kIOHandler_TCP::kIOHandler_TCP(const kConnection* aConnection, const std::string& aDirectory,
                               const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {
  if (aConnection != nullptr) {
    fTCPClient.Host = aConnection->Address;
    // Only the low 16 bits of Port are kept, so 65536 becomes 0.
    fTCPClient.Port = static_cast<std::uint16_t>(aConnection->Port & 0xFFFF);
  }
  // The client takes the connect timeout here; this is the value ConnectTarget reports.
  fTCPClient.ConnectTimeout = fConnectTimeout;
}

kIOHandler_TCP::~kIOHandler_TCP() {
  fTCPClient.Disconnect();
}

bool kIOHandler_TCP::Connected() {
  // An error while asking the client counts as not connected, so Disconnect's result is also a
  // plain false instead of an exception.
  try {
    return fTCPClient.Connected();
  } catch (const std::exception&) {
    return false;
  }
}

bool kIOHandler_TCP::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "Host=" + fTCPClient.Host);
  Debug(let_info, "Port=" + std::to_string(fTCPClient.Port));
  try {
    // An already connected client is not connected again; either way the result is the client's
    // state afterwards.
    if (!fTCPClient.Connected()) fTCPClient.Connect();
    const bool result = fTCPClient.Connected();
    if (!result) WriteLog(let_error, "Connect Timeout", ConnectTarget());
    return result;
  } catch (const std::exception& e) {
    // The host only sees "Unable to connect to TCP/IP device": the log names where the
    // connection went and the system's reason (refused, no such host, timed out ...).
    WriteLog(let_error, "Connect Error", ConnectTarget() + ": " + e.what());
    return false;
  }
}

std::string kIOHandler_TCP::ConnectTarget() const {
  return "address " + fTCPClient.Host + ", port " + std::to_string(fTCPClient.Port) +
         ", connect timeout " + std::to_string(fTCPClient.ConnectTimeout) + " ms";
}

bool kIOHandler_TCP::Disconnect() {
  fTCPClient.Disconnect();
  return !Connected();
}

void kIOHandler_TCP::ClearBuffers() {
  fTCPClient.ClearInputBuffer();
}

bool kIOHandler_TCP::Write(const std::string& aMessage) {
  WriteLog(let_info, "Write", aMessage);
  // fCodePage is used as it stands, with no fallback to the system code page.
  const Bytes bytes = text::EncodeCodePage(fCodePage, aMessage);
  fTCPClient.Write(bytes.data(), bytes.size());
  return true;
}

bool kIOHandler_TCP::WriteBytes(const Bytes& aBytes) {
  // The bytes go out unchanged; only the log turns them into ASCII text.
  WriteLog(let_info, "Write", text::BytesToAsciiText(aBytes));
  fTCPClient.Write(aBytes.data(), aBytes.size());
  return true;
}

kIOHandler_TCP::Bytes kIOHandler_TCP::ReadUpToLogged(const std::vector<std::uint8_t>& aChars,
                                                     bool aAsLatin1) {
  ApplyReadTimeout();
  if (fLogger) {
    std::string list;
    std::string hex;
    for (std::uint8_t c : aChars) {
      const std::string ch = text::BytesToLatin1Text(&c, 1);
      list += (list.empty() ? "" : ",") + ch;
      hex += (hex.empty() ? "" : ",") + text::TextToHex(ch);
    }
    fLogger->Write(let_info, "Waiting for:" + list + (fHexLog ? " [" + hex + "]" : ""));
  }
  auto asText = [aAsLatin1](const Bytes& b) {
    return aAsLatin1 ? text::BytesToLatin1Text(b.data(), b.size()) : text::BytesToAsciiText(b);
  };
  Bytes result;
  const std::int64_t start = platform::MonotonicMs();
  try {
    bool found = false;
    bool timedOut = false;
    // An empty aChars matches nothing, so such a read ends only at the timeout or on an error.
    auto isTerminator = [&aChars](std::uint8_t aByte) {
      for (std::uint8_t t : aChars)
        if (aByte == t) return true;
      return false;
    };
    // The same outcome as reading byte by byte and testing the elapsed time after each
    // byte, while the client receives whole chunks: bytes that were already received
    // before the limit are consumed up to a terminator at once; a chunk that arrives
    // after the limit contributes only its first byte, and the read ends there.
    while (!found && !timedOut) {
      if (fTCPClient.InputBufferSize() == 0) {
        const std::uint8_t first = fTCPClient.ReadByte();  // waits for the next chunk
        result.push_back(first);
        found = isTerminator(first);
      } else {
        found = fTCPClient.ReadBufferedUpTo(aChars, result);
      }
      timedOut = platform::MonotonicMs() - start > fReadTimeout;
    }
    if (timedOut) {
      WriteLog(let_error, "Read Timeout", asText(result));
    } else {
      WriteLog(let_info, "Read", asText(result));
    }
  } catch (const std::exception& e) {
    // The bytes read before the error are kept: ReadUpTo returns them, while ReadBytesUpTo raises
    // the error again and its caller gets none.
    WriteLog(let_error, "ReadUpTo Unexpected error", e.what());
    if (aAsLatin1) return result;  // the text read ends quietly with what it has
    throw;
  }
  return result;
}

kIOHandler_TCP::Bytes kIOHandler_TCP::ReadBytesUpTo(const std::vector<std::uint8_t>& aChars) {
  return ReadUpToLogged(aChars, false);
}

std::string kIOHandler_TCP::ReadUpTo(const std::vector<std::uint8_t>& aChars) {
  const Bytes b = ReadUpToLogged(aChars, true);
  return text::BytesToLatin1Text(b.data(), b.size());
}

kIOHandler_TCP::Bytes kIOHandler_TCP::ReadBytes(std::int32_t aCount) {
  Bytes result;
  // No read timeout is applied and nothing is logged; a count of 0 or less returns empty without
  // calling the client.
  if (aCount > 0) fTCPClient.ReadBytes(static_cast<std::size_t>(aCount), result);
  return result;
}

std::string kIOHandler_TCP::ReadChars(std::int32_t aCharsNum) {
  ApplyReadTimeout();
  try {
    Bytes b;
    if (aCharsNum > 0) fTCPClient.ReadBytes(static_cast<std::size_t>(aCharsNum), b);
    const std::string t = text::BytesToLatin1Text(b.data(), b.size());
    // A result shorter than asked is logged as a timeout; a count of 0 or less reads nothing and
    // logs an empty plain read.
    if (static_cast<std::int64_t>(b.size()) < aCharsNum) {
      WriteLog(let_error, "Read Timeout", t);
    } else {
      WriteLog(let_info, "Read", t);
    }
    return t;
  } catch (const std::exception& e) {
    // Any error drops the bytes already read and gives empty text.
    WriteLog(let_error, "ReadChars Unexpected error", e.what());
    return {};
  }
}

kIOHandler_TCP::Bytes kIOHandler_TCP::ReadUntilSilence(bool aAsLatin1) {
  ApplyReadTimeout();
  auto asText = [aAsLatin1](const Bytes& b) {
    return aAsLatin1 ? text::BytesToLatin1Text(b.data(), b.size()) : text::BytesToAsciiText(b);
  };
  Bytes result;
  const std::int64_t start = platform::MonotonicMs();
  try {
    while (true) {
      // Reading goes on until the elapsed time passes fReadTimeout or the client raises, so a peer
      // that keeps sending is cut off at the limit with everything received so far.
      result.push_back(fTCPClient.ReadByte());
      if (platform::MonotonicMs() - start > fReadTimeout) {
        WriteLog(let_error, "Read Timeout", asText(result));
        return result;
      }
    }
  } catch (const SocketError& e) {
    // A graceful close by the peer is logged as a normal read. Other socket errors keep the bytes
    // and log an error. Exceptions that are not SocketError leave the method, and the bytes are
    // lost.
    if (e.kind() == SocketError::Kind::ClosedGracefully) {
      WriteLog(let_info, "Read", asText(result));
    } else {
      // Only the byte flavour also logs the elapsed milliseconds.
      if (!aAsLatin1)
        WriteLog(let_error, "lTimeoutExpired", std::to_string(platform::MonotonicMs() - start));
      WriteLog(let_error, "ReadAll Unexpected error", e.what());
    }
  }
  return result;
}

kIOHandler_TCP::Bytes kIOHandler_TCP::ReadAllBytes() {
  return ReadUntilSilence(false);
}

std::string kIOHandler_TCP::ReadAll() {
  const Bytes b = ReadUntilSilence(true);
  return text::BytesToLatin1Text(b.data(), b.size());
}

}  // namespace zp
