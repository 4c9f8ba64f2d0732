// kConnection: how a device is reached (transport kind, address, credentials, line
// settings, timeouts), and the text forms of its three enumerations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zp {

enum class tkConnectionType : std::uint8_t { OPOS, TCP, HTTP, Serial, DLL, Com, Spool };
enum class tkHTTPAuthType : std::uint8_t { at_None, at_Basic, at_Digest, at_Bearer };
enum class tkParity : std::uint8_t { None, Even, Odd };

class kConnection {
 public:
  std::string Address;
  std::int32_t Port = 0;
  std::string URL;
  tkHTTPAuthType AuthType = tkHTTPAuthType::at_None;
  std::string User;
  std::string Password;
  std::string SerialPort;
  std::int32_t Speed = 0;
  std::int32_t DataBits = 0;
  tkParity Parity = tkParity::None;
  std::int32_t StopBits = 0;
  std::string DeviceName;
  std::string LibraryName;
  std::string PrinterName;
  tkConnectionType ConnectionType = tkConnectionType::OPOS;
  // The request had no Connection element: every value above is a default.  The
  // transport's log says so, since the host's error text ("Class not registered" for the
  // default OPOS type) names no cause.
  bool Assumed = false;

  std::int32_t ConnectTimeOut() const { return fConnectTimeout; }
  std::int32_t ReadTimeOut() const { return fReadTimeout; }
  // Store the value only when it is greater than 0; anything else keeps the old one.
  void SetConnectTimeOut(std::int32_t aValue);
  void SetReadTimeOut(std::int32_t aValue);

  // Case-insensitive (no trimming); raises "Connection Type <text> is not valid".
  static tkConnectionType ConvertConnectionType(std::string_view aString);
  static std::string ConnectionTypeToString(tkConnectionType aValue);
  // Case-insensitive; an unknown name gives at_None.
  static tkHTTPAuthType ConvertAuthType(std::string_view aString);
  static std::string AuthTypeToString(tkHTTPAuthType aValue);
  // The port of a request: 1 to 65535, or 0 for none given; anything else raises
  // "Connection Port <n> is not valid" (a TCP port has 16 bits: 70001 would reach 4465).
  static std::int32_t CheckPort(std::int32_t aValue);
  // Case-insensitive; raises "Connection Parity <text> is not valid".
  static tkParity ConvertParity(std::string_view aString);
  static std::string ParityToString(tkParity aValue);

 private:
  std::int32_t fConnectTimeout = 1000;
  std::int32_t fReadTimeout = 1000;
};

}  // namespace zp
