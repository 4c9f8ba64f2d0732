/*
 * Sends each message as one HTTP POST through a platform client and keeps the answer's body and
 * status. The constructor builds the URL and credentials from the connection. Write re-applies the
 * authentication scheme, credentials and content type to the client before every POST, so setters
 * called between writes take effect on the next one. Exceptions from the client are caught and
 * turned into the status code and the custom error, and Write reports the result as a boolean.
 */
#include "io/io_handler_http.h"

#include <stdexcept>

#include "base/errors.h"

namespace zp {
namespace {

constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;

// Only 2xx statuses count as success, for example 204 is true while 199 and 300 are false.
bool IsSuccess(std::int32_t aCode) {
  return aCode >= 200 && aCode <= 299;
}

}  // namespace

kIOHandler_HTTP::kIOHandler_HTTP(const kConnection* aConnection, const std::string& aDirectory,
                                 const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {
  if (aConnection != nullptr) {
    // A non-empty URL wins. Otherwise Address "host" with Port 8443 gives "host:8443", and a port
    // of 0 or less leaves the address alone.
    if (!aConnection->URL.empty()) {
      fURL = aConnection->URL;
    } else {
      fURL = aConnection->Address;
      if (aConnection->Port > 0) fURL += ":" + std::to_string(aConnection->Port);
    }
    fAuthType = aConnection->AuthType;
    fUser = aConnection->User;
    fPassword = aConnection->Password;
    // The connect timeout is copied here and again in Connect, because SetConnectTimeout may
    // change it in between.
    fHttpClient.ConnectTimeout = fConnectTimeout;
  }
  // The read timeout is deliberately not handed to the client: the answer is bounded by
  // the client's whole-request limit instead.
}

kIOHandler_HTTP::~kIOHandler_HTTP() = default;

bool kIOHandler_HTTP::Connected() {
  return fHttpClient.Connected();
}

bool kIOHandler_HTTP::Connect() {
  kIOHandler::Connect();
  Debug(let_info, "URL=" + fURL);
  fHttpClient.ConnectTimeout = fConnectTimeout;
  return true;
}

bool kIOHandler_HTTP::Disconnect() {
  fHttpClient.Disconnect();
  // Reports true when the client no longer says it is connected after the disconnect.
  return !Connected();
}

bool kIOHandler_HTTP::Write(const std::string& aMessage) {
  // Text inside the system is UTF-8 already: the message is the body as it stands.
  WriteLog(let_info, "Write [" + std::to_string(aMessage.size()) + "]", aMessage);
  switch (fAuthType) {
    case tkHTTPAuthType::at_Basic:
      fHttpClient.AuthScheme = platform::HttpAuthScheme::Basic;
      break;
    case tkHTTPAuthType::at_Digest:
      fHttpClient.AuthScheme = platform::HttpAuthScheme::Digest;
      break;
    case tkHTTPAuthType::at_None:
    case tkHTTPAuthType::at_Bearer:
      break;  // the set-up of earlier calls stays; a bearer token is a custom header
  }
  // Credentials and content type are copied on every write, so values set through the setters
  // since the last POST are used.
  fHttpClient.UserName = fUser;
  fHttpClient.Password = fPassword;
  fHttpClient.ContentType = fContentType;
  try {
    // fResponseCode is assigned only when Post returns; on an exception the catch block decides
    // the status instead.
    fResponse = fHttpClient.Post(fURL, aMessage);
    fResponseCode = fHttpClient.ResponseCode();
  } catch (const std::exception& e) {
    const std::string message = e.what();
    WriteLog(let_error, "Post Error", message);
    const std::int32_t code = fHttpClient.ResponseCode();
    if (!IsSuccess(code)) {
      fResponseCode = code;
      SetCustomError(code, message + " " + DecodeError(code));
      WriteLog(let_error, "Post Error", std::to_string(code) + " " + DecodeError(code));
    } else {
      fResponseCode = 999;
      SetCustomError(999, message);
    }
  }
  // When Post raised an exception, fResponse was not assigned, so the body logged here is the one
  // kept from before.
  WriteLog(let_info, "Read", "ResponseCode:" + std::to_string(fResponseCode) + "\r\n" + fResponse);
  return IsSuccess(fResponseCode);
}

std::string kIOHandler_HTTP::ReadAll() {
  throw EZPError("ReadAll Unsupported");
}

bool kIOHandler_HTTP::InputBufferContainsData() {
  throw EZPError("InputBufferContainsData Unsupported");
}

// Only std::invalid_argument is caught and logged; in that case the header is not set. Any other
// exception from the client reaches the caller.
void kIOHandler_HTTP::SetParameter(const std::string& aName, const std::string& aValue) {
  try {
    fHttpClient.SetHeader(aName, aValue);
  } catch (const std::invalid_argument& e) {
    // A line break in a header would let the value write headers of its own.
    WriteLog(let_error, "SetParameter", e.what());
  }
}

std::string kIOHandler_HTTP::DecodeError(std::int32_t aErrorCode) {
  struct StatusText {
    std::int32_t code;
    const char* text;
  };
  static constexpr StatusText kTexts[] = {
      {100, "Continue"},
      {101, "Switching Protocol"},
      {102, "Processing (WebDAV)"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status (WebDAV)"},
      {208, "Already Reported (WebDAV)"},
      {226, "IM Used (HTTP Delta encoding)"},
      {300, "Multiple Choice"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy "},
      {306, "unused"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity (WebDAV)"},
      {423, "Locked (WebDAV)"},
      {424, "Failed Dependency (WebDAV)"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected (WebDAV)"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const StatusText& t : kTexts)
    if (t.code == aErrorCode) return t.text;
  return "Unknown";
}

}  // namespace zp
