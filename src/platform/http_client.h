// An HTTP/1.1 client for one caller thread: POST of a body to a URL (http:// or https://),
// the status of the last response, a connect timeout and an overall limit per request,
// preemptive Basic or challenge-answering Digest authentication, a list of custom request
// headers and the request content type.  Every request opens a connection of its own and
// closes it when it ends, so a request is never sent a second time by the client.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zp::platform {

// A request that got no complete answer, or an answer whose status lies outside 200-299.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class HttpAuthScheme {
  None,    // no credentials are sent
  Basic,   // Basic credentials go with every request, without waiting for a challenge
           // (an empty user name and password too)
  Digest,  // a 401 challenge is answered with Digest credentials
};

class HttpClient {
 public:
  // Whole-request limit: a server that accepts and never answers cannot hold the caller
  // for longer than this (5 minutes, above every read timeout the drivers use).
  static constexpr int kDefaultRequestLimitMs = 300000;
  // Response bodies above this size are refused rather than held in memory.
  static constexpr std::size_t kMaxResponseSize = 64u * 1024u * 1024u;

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  int ConnectTimeout = 0;                     // ms; 0 leaves the library's own default
  int RequestLimit = kDefaultRequestLimitMs;  // ms, connect to the last byte of the answer
  HttpAuthScheme AuthScheme = HttpAuthScheme::None;
  std::string UserName;
  std::string Password;
  std::string ContentType;  // empty: no Content-Type header
  // Certificate authorities trusted for https:// (a PEM file); empty: the system's store.
  std::string TrustedCAFile;

  // Replaces the value of the custom header of that name (compared without regard to
  // case) or appends a new header.  The headers go with every later request.
  void SetHeader(const std::string& aName, const std::string& aValue);
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return fHeaders; }

  // POSTs aBody to aUrl (no scheme: http://) and returns the response body as UTF-8, decoded
  // by the charset the response declares (without one: UTF-8 when the bytes are valid
  // UTF-8, else ISO-8859-1).  Raises HttpError when no complete answer arrived (the
  // library's message) or when the status lies outside 200-299 (the status line).
  std::string Post(const std::string& aUrl, std::string_view aBody);
  // Status of the last request's answer; 0 when it got none.
  int ResponseCode() const { return fResponseCode; }

  // Whether a connection to the server is open now (none is kept between requests).
  bool Connected();
  // Closes the open connection; the next request opens a new one.
  void Disconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> fImpl;
  std::vector<std::pair<std::string, std::string>> fHeaders;
  int fResponseCode = 0;
};

// The body of an answer as UTF-8 text, decoded by the charset its Content-Type value
// declares (bytes invalid in it become U+FFFD); without a charset, or with one unknown:
// UTF-8 when the bytes are valid UTF-8, else ISO-8859-1.  The POSIX client's (iconv); the
// Windows client decodes through the system's code pages.
std::string DecodeHttpBody(std::string_view aContentType, std::string_view aBody);

}  // namespace zp::platform
