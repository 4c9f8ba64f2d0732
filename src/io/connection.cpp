/*
 * Converts the connection settings of a request between text and enumerations and checks the port.
 * Text parsing lower-cases its input and then compares it exactly. The reverse conversions give
 * upper-case names, which parse back to the same value.
 */
#include "io/connection.h"

#include "base/errors.h"
#include "base/text.h"

namespace zp {

void kConnection::SetConnectTimeOut(std::int32_t aValue) {
  // Zero or negative values are ignored, so the default of 1000 remains.
  if (aValue > 0) fConnectTimeout = aValue;
}

void kConnection::SetReadTimeOut(std::int32_t aValue) {
  if (aValue > 0) fReadTimeout = aValue;
}

tkConnectionType kConnection::ConvertConnectionType(std::string_view aString) {
  // There is no trimming: " tcp" fails, and the message quotes the text as given.
  const std::string s = text::LowerCase(aString);
  if (s == "serial") return tkConnectionType::Serial;
  if (s == "http") return tkConnectionType::HTTP;
  if (s == "tcp") return tkConnectionType::TCP;
  if (s == "opos") return tkConnectionType::OPOS;
  if (s == "dll") return tkConnectionType::DLL;
  if (s == "com") return tkConnectionType::Com;
  if (s == "spool") return tkConnectionType::Spool;
  throw EZPError("Connection Type " + std::string(aString) + " is not valid");
}

std::string kConnection::ConnectionTypeToString(tkConnectionType aValue) {
  switch (aValue) {
    case tkConnectionType::OPOS:
      return "OPOS";
    case tkConnectionType::TCP:
      return "TCP";
    case tkConnectionType::HTTP:
      return "HTTP";
    case tkConnectionType::Serial:
      return "SERIAL";
    case tkConnectionType::DLL:
      return "DLL";
    case tkConnectionType::Com:
      return "COM";
    case tkConnectionType::Spool:
      return "SPOOL";
  }
  // Reached only for a value outside the enumeration; it gives an empty string.
  return {};
}

tkHTTPAuthType kConnection::ConvertAuthType(std::string_view aString) {
  const std::string s = text::LowerCase(aString);
  if (s == "basic") return tkHTTPAuthType::at_Basic;
  if (s == "digest") return tkHTTPAuthType::at_Digest;
  if (s == "bearer") return tkHTTPAuthType::at_Bearer;
  // Unlike type and parity, an unrecognised name does not raise; it means no authentication.
  return tkHTTPAuthType::at_None;
}

std::string kConnection::AuthTypeToString(tkHTTPAuthType aValue) {
  switch (aValue) {
    case tkHTTPAuthType::at_None:
      return "NONE";
    case tkHTTPAuthType::at_Basic:
      return "BASIC";
    case tkHTTPAuthType::at_Digest:
      return "DIGEST";
    case tkHTTPAuthType::at_Bearer:
      return "BEARER";
  }
  return {};
}

std::int32_t kConnection::CheckPort(std::int32_t aValue) {
  // The bounds are inclusive: 0 and 65535 pass, while -1 and 65536 raise.
  if (aValue < 0 || aValue > 65535)
    throw EZPError("Connection Port " + std::to_string(aValue) + " is not valid");
  return aValue;
}

tkParity kConnection::ConvertParity(std::string_view aString) {
  const std::string s = text::LowerCase(aString);
  if (s == "none") return tkParity::None;
  if (s == "odd") return tkParity::Odd;
  if (s == "even") return tkParity::Even;
  // Only none, odd and even are accepted; mark and space are rejected here.
  throw EZPError("Connection Parity " + std::string(aString) + " is not valid");
}

std::string kConnection::ParityToString(tkParity aValue) {
  switch (aValue) {
    case tkParity::None:
      return "NONE";
    case tkParity::Even:
      return "EVEN";
    case tkParity::Odd:
      return "ODD";
  }
  return {};
}

}  // namespace zp
