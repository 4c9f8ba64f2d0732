// The fuzz builds replace the platform's HTTP transfer (libcurl) with an in-memory server
// whose answer the fuzz target sets: status, status line, Content-Type and body, or a
// transfer that fails.  The request is counted and discarded.  The custom headers and the
// body's decoding by its charset stay the platform's own (src/platform/posix/http_text.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace zp::fuzz {

struct HttpAnswer {
  int status = 200;
  std::string statusLine;   // empty: the answer had none the client kept
  std::string contentType;  // empty: no Content-Type header
  std::string body;
  // The transfer fails after the status came (status stays as the client saw it; 0: no
  // answer at all), with this message.
  bool fails = false;
  std::string failure = "Operation timed out";
  bool keepAlive = true;  // the connection stays open after the answer
};

// Every later request gets this answer.
void SetHttpAnswer(HttpAnswer aAnswer);
// Requests made since the answer was set.
std::size_t HttpRequests();

}  // namespace zp::fuzz
