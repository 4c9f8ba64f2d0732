// An in-memory stand-in for src/platform/posix/http_client.cpp (see memory_http.h).  It
// keeps the client's contract: an answer whose status lies outside 200-299 raises
// HttpError with its status line, a failed transfer raises with its message, a body
// above kMaxResponseSize is refused, and the body of a good answer is decoded by its
// charset.
#include "memory_http.h"

#include "platform/http_client.h"

namespace zp::fuzz {
namespace {

struct State {
  HttpAnswer answer;
  std::size_t requests = 0;
};

State& Server() {
  static State state;
  return state;
}

}  // namespace

void SetHttpAnswer(HttpAnswer aAnswer) {
  Server().answer = std::move(aAnswer);
  Server().requests = 0;
}

std::size_t HttpRequests() {
  return Server().requests;
}

}  // namespace zp::fuzz

namespace zp::platform {

struct HttpClient::Impl {
  bool connected = false;
};

HttpClient::HttpClient() : fImpl(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::Post(const std::string&, std::string_view) {
  fResponseCode = 0;
  auto& s = fuzz::Server();
  ++s.requests;
  const fuzz::HttpAnswer& a = s.answer;
  fImpl->connected = a.keepAlive && !a.fails;
  fResponseCode = a.status;
  if (a.fails) throw HttpError(a.failure);
  if (a.body.size() > kMaxResponseSize)
    throw HttpError("Response larger than " + std::to_string(kMaxResponseSize) + " bytes");
  if (fResponseCode < 200 || fResponseCode > 299)
    throw HttpError(a.statusLine.empty() ? "HTTP status " + std::to_string(fResponseCode)
                                         : a.statusLine);
  return DecodeHttpBody(a.contentType, a.body);
}

bool HttpClient::Connected() {
  return fImpl->connected;
}

void HttpClient::Disconnect() {
  fImpl->connected = false;
}

}  // namespace zp::platform
