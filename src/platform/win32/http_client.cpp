// The HTTP transport's Windows service (WinHTTP) is not in this build yet: every request
// fails with that reason instead of pretending to have been sent.
#include "platform/http_client.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {

struct HttpClient::Impl {};

HttpClient::HttpClient() : fImpl(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetHeader(const std::string& aName, const std::string& aValue) {
  if (aName.empty() || aName.find_first_of(":\r\n \t") != std::string::npos)
    throw std::invalid_argument("Invalid header name \"" + aName + "\"");
  if (aValue.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("Invalid value of header " + aName + ": line break");
  for (auto& [name, value] : fHeaders) {
    if (name.size() == aName.size() &&
        CompareStringOrdinal(win32::Widen(name).c_str(), -1, win32::Widen(aName).c_str(), -1,
                             TRUE) == CSTR_EQUAL) {
      value = aValue;
      return;
    }
  }
  fHeaders.emplace_back(aName, aValue);
}

std::string HttpClient::Post(const std::string&, std::string_view) {
  fResponseCode = 0;
  throw HttpError("Connection Type HTTP is not available in this Windows build yet");
}

bool HttpClient::Connected() {
  return false;
}

void HttpClient::Disconnect() {}

}  // namespace zp::platform
