/*
 * Checks kConnection's defaults, its guarded timeout setters, and its static conversions between
 * text and the connection type, parity and HTTP authentication enums, plus the port range check.
 * Each input that throws is checked through test::Message, which yields the thrown error's text,
 * so the exact wording of every error is part of what is tested. The connection type conversions
 * are tested both ways, so each name that ConnectionTypeToString produces must also parse back.
 */
#include "io/connection.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "base/errors.h"
#include "support/error_message.h"

namespace zp {
namespace {

using test::Message;

TEST(Connection, DefaultsAndGuardedTimeouts) {
  kConnection c;
  EXPECT_EQ(c.ConnectionType, tkConnectionType::OPOS);
  EXPECT_EQ(c.ConnectTimeOut(), 1000);
  EXPECT_EQ(c.ReadTimeOut(), 1000);
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.Parity, tkParity::None);
  EXPECT_EQ(c.AuthType, tkHTTPAuthType::at_None);
  // A value of zero or below is dropped and the previous timeout kept, so both calls leave the
  // default of 1000.
  c.SetReadTimeOut(0);
  c.SetReadTimeOut(-5);
  EXPECT_EQ(c.ReadTimeOut(), 1000);
  c.SetReadTimeOut(30000);
  EXPECT_EQ(c.ReadTimeOut(), 30000);
  c.SetConnectTimeOut(-1);
  EXPECT_EQ(c.ConnectTimeOut(), 1000);
  c.SetConnectTimeOut(250);
  EXPECT_EQ(c.ConnectTimeOut(), 250);
}

TEST(Connection, ConvertsConnectionTypes) {
  const std::pair<const char*, tkConnectionType> ok[] = {
      {"TCP", tkConnectionType::TCP},    {"tcp", tkConnectionType::TCP},
      {"Tcp", tkConnectionType::TCP},    {"SERIAL", tkConnectionType::Serial},
      {"http", tkConnectionType::HTTP},  {"OPOS", tkConnectionType::OPOS},
      {"Dll", tkConnectionType::DLL},    {"COM", tkConnectionType::Com},
      {"spool", tkConnectionType::Spool}};
  // Matching ignores case, so "tcp", "Tcp" and "TCP" all give TCP.
  for (auto [text, value] : ok)
    EXPECT_EQ(kConnection::ConvertConnectionType(text), value) << text;
  // Surrounding spaces are not trimmed. The rejected text is placed after "Connection Type ", so "
  // TCP" shows two spaces, and "" leaves two spaces before "is".
  EXPECT_EQ(Message([] { kConnection::ConvertConnectionType(" TCP"); }),
            "Connection Type  TCP is not valid");
  EXPECT_EQ(Message([] { kConnection::ConvertConnectionType(""); }),
            "Connection Type  is not valid");
  EXPECT_EQ(Message([] { kConnection::ConvertConnectionType("Tcpip"); }),
            "Connection Type Tcpip is not valid");
  const std::pair<tkConnectionType, const char*> names[] = {
      {tkConnectionType::OPOS, "OPOS"},  {tkConnectionType::TCP, "TCP"},
      {tkConnectionType::HTTP, "HTTP"},  {tkConnectionType::Serial, "SERIAL"},
      {tkConnectionType::DLL, "DLL"},    {tkConnectionType::Com, "COM"},
      {tkConnectionType::Spool, "SPOOL"}};
  // Each upper-case name from ConnectionTypeToString must convert back to the same value.
  for (auto [value, text] : names) {
    EXPECT_EQ(kConnection::ConnectionTypeToString(value), text);
    EXPECT_EQ(kConnection::ConvertConnectionType(text), value);
  }
}

TEST(Connection, ConvertsParityAndAuthentication) {
  EXPECT_EQ(kConnection::ConvertParity("ODD"), tkParity::Odd);
  // The numeric values of Odd and Even are pinned, not only their names.
  EXPECT_EQ(static_cast<int>(tkParity::Odd), 2);
  EXPECT_EQ(kConnection::ConvertParity("Even"), tkParity::Even);
  EXPECT_EQ(static_cast<int>(tkParity::Even), 1);
  EXPECT_EQ(kConnection::ConvertParity("none"), tkParity::None);
  EXPECT_EQ(Message([] { kConnection::ConvertParity("mark"); }),
            "Connection Parity mark is not valid");
  EXPECT_EQ(kConnection::ParityToString(tkParity::Even), "EVEN");
  EXPECT_EQ(kConnection::ConvertAuthType("Bearer"), tkHTTPAuthType::at_Bearer);
  EXPECT_EQ(kConnection::ConvertAuthType("DIGEST"), tkHTTPAuthType::at_Digest);
  EXPECT_EQ(kConnection::ConvertAuthType("basic"), tkHTTPAuthType::at_Basic);
  // Unlike the type and the parity, an unknown or empty authentication name gives at_None instead
  // of throwing.
  EXPECT_EQ(kConnection::ConvertAuthType("ntlm"), tkHTTPAuthType::at_None);
  EXPECT_EQ(kConnection::ConvertAuthType(""), tkHTTPAuthType::at_None);
  EXPECT_EQ(kConnection::AuthTypeToString(tkHTTPAuthType::at_Digest), "DIGEST");
}

TEST(Connection, ChecksThePort) {
  // Valid ports run from 0 through 65535 inclusive, and CheckPort returns each value it accepts.
  for (const std::int32_t ok : {0, 1, 9000, 65535})
    EXPECT_EQ(kConnection::CheckPort(ok), ok);
  // INT32_MIN checks that the message prints the most negative value in full.
  const std::pair<std::int32_t, const char*> refused[] = {
      {65536, "Connection Port 65536 is not valid"},
      {70001, "Connection Port 70001 is not valid"},
      {-1, "Connection Port -1 is not valid"},
      {INT32_MIN, "Connection Port -2147483648 is not valid"}};
  for (auto [value, message] : refused)
    EXPECT_EQ(Message([value] { kConnection::CheckPort(value); }), message) << value;
}

}  // namespace
}  // namespace zp
