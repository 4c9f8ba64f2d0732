// kIOHandler_HTTP: each Write is one HTTP POST of the message to a fixed URL; the answer's
// body and status stay in the transport, and an unsuccessful status becomes the custom
// error with the status text of DecodeError.
#pragma once

#include "io/io_handler.h"
#include "platform/http_client.h"

namespace zp {

class kIOHandler_HTTP : public kIOHandler {
 public:
  // The URL is the connection's URL, else its Address followed by ":" and the Port when
  // the port is above 0; the credentials and the connect timeout come from it too.
  kIOHandler_HTTP(const kConnection* aConnection, const std::string& aDirectory,
                  const std::string& aFileName);
  ~kIOHandler_HTTP() override;

  std::string ClassName() const override { return "kIOHandler_HTTP"; }
  bool Connected() override;
  // Logs the URL and re-applies the connect timeout; no network traffic.
  bool Connect() override;
  bool Disconnect() override;
  void ClearBuffers() override {}
  // One POST of aMessage as UTF-8; true when the status is 200 to 299.  Failures are
  // reported by the result, ResponseCode and the custom error, never raised.
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>&) override { return {}; }
  std::string ReadChars(std::int32_t) override { return {}; }
  std::string ReadAll() override;
  // The text of an HTTP status ("Unknown" for a code outside the table).
  std::string DecodeError(std::int32_t aErrorCode) override;
  bool InputBufferContainsData() override;
  // Sets the custom request header aName (replacing the value of one of that name, else
  // appending it); it goes with every later POST.
  void SetParameter(const std::string& aName, const std::string& aValue) override;

  const std::string& ContentType() const { return fContentType; }
  void SetContentType(const std::string& aValue) { fContentType = aValue; }
  const std::string& URL() const { return fURL; }
  void SetURL(const std::string& aValue) { fURL = aValue; }
  tkHTTPAuthType AuthType() const { return fAuthType; }
  void SetAuthType(tkHTTPAuthType aValue) { fAuthType = aValue; }
  const std::string& User() const { return fUser; }
  void SetUser(const std::string& aValue) { fUser = aValue; }
  const std::string& Password() const { return fPassword; }
  void SetPassword(const std::string& aValue) { fPassword = aValue; }
  const std::string& Response() const { return fResponse; }
  void SetResponse(const std::string& aValue) { fResponse = aValue; }
  std::int32_t ResponseCode() const { return fResponseCode; }
  void SetResponseCode(std::int32_t aValue) { fResponseCode = aValue; }

  // Not reachable from a request: the whole-request limit (default
  // platform::HttpClient::kDefaultRequestLimitMs) and a CA file trusted instead of the
  // system's store, for callers that embed the transport (the tests shorten the limit and
  // trust their own server's certificate).
  void SetRequestLimit(int aMs) { fHttpClient.RequestLimit = aMs; }
  void SetTrustedCAFile(const std::string& aPath) { fHttpClient.TrustedCAFile = aPath; }
  const platform::HttpClient& HttpClient() const { return fHttpClient; }

 private:
  platform::HttpClient fHttpClient;
  std::string fContentType;
  std::string fURL;
  tkHTTPAuthType fAuthType = tkHTTPAuthType::at_None;
  std::string fUser;
  std::string fPassword;
  std::string fResponse;
  std::int32_t fResponseCode = 0;
};

}  // namespace zp
