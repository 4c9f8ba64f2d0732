// The HTTP transport fed arbitrary answers: the real kIOHandler_HTTP over the in-memory
// HTTP server, with the platform's own header list and body decoding.  Besides the
// sanitizers, the target checks what every answer must give the caller: the result
// matches the status rule, a failure leaves the custom error the status calls for, the
// body comes back as valid UTF-8, and the reads that follow a POST behave as documented.
//
// Input: byte 0 flags (bit 0: the transfer fails; bit 1: the connection is kept alive;
// bits 2-3: no, Basic, Digest or Bearer authentication; bit 4: hex log; bit 5: the answer
// has a status line; bit 6: a second POST follows; bit 7: disconnect first).  Bytes 1-2:
// the status, big-endian, modulo 1000.  The rest, split at the first two line feeds: the
// Content-Type value, a custom request header ("name:value") and the body.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"
#include "io/io_handler_http.h"
#include "memory_http.h"

namespace {

using zp::kIOHandler_HTTP;

std::filesystem::path gLogDir;
std::unique_ptr<kIOHandler_HTTP> gHandler;

kIOHandler_HTTP& Handler() {
  static unsigned runs = 0;
  // A new transport every few thousand inputs keeps the log file short (and drops the
  // custom headers gathered meanwhile); the old one's file is removed.
  if (gHandler && ++runs % 2048 == 0) {
    const std::string log = gHandler->GetLogFileName();
    gHandler.reset();
    std::error_code ec;
    std::filesystem::remove(log, ec);
  }
  if (!gHandler) {
    zp::kConnection c;
    c.URL = "http://127.0.0.1:9/pay";
    c.User = "till7";
    c.Password = "secret";
    gHandler = std::make_unique<kIOHandler_HTTP>(&c, gLogDir.string(), "fuzz_http");
    gHandler->SetContentType("application/xml");
    gHandler->Connect();
  }
  return *gHandler;
}

// A broken promise of the transport: stop here so that libFuzzer keeps the input.
void Require(bool aHolds, int aLine = __builtin_LINE()) {
  if (aHolds) return;
  std::fprintf(stderr, "fuzz_http.cpp:%d: the transport broke its promise\n", aLine);
  __builtin_trap();
}

bool IsSuccess(int aCode) {
  return aCode >= 200 && aCode <= 299;
}

template <typename F>
bool RaisesError(F aCall) {
  try {
    aCall();
  } catch (const zp::EZPError&) {
    return true;
  }
  return false;
}

void Post(kIOHandler_HTTP& aHttp, const zp::fuzz::HttpAnswer& aAnswer) {
  aHttp.ResetCustomError();
  const std::string before = aHttp.Response();
  const bool ok = aHttp.Write("<Request><Amount>12.50</Amount><Shop>Caff\xC3\xA8</Shop></Request>");
  const int code = aHttp.ResponseCode();
  Require(ok == IsSuccess(code));
  if (aAnswer.fails || !IsSuccess(aAnswer.status)) {
    Require(!ok);
    Require(aHttp.ErrorFound());
    Require(aHttp.Response() == before);  // a failure keeps the last good body
    if (IsSuccess(aAnswer.status)) {
      Require(code == 999 && aHttp.ErrorCode() == 999);
    } else {
      Require(code == aAnswer.status && aHttp.ErrorCode() == code);
      const std::string text = " " + aHttp.DecodeError(code);
      const std::string& message = aHttp.ErrorMessage();
      Require(message.size() >= text.size() &&
              message.compare(message.size() - text.size(), text.size(), text) == 0);
    }
  } else {
    Require(ok && code == aAnswer.status && !aHttp.ErrorFound());
    Require(zp::text::SanitizeUtf8(aHttp.Response()) == aHttp.Response());
  }
  // The reads that follow a POST: the answer is read through Response, never the stream.
  Require(aHttp.ReadChars(16).empty());
  Require(aHttp.ReadUpTo({0x03}).empty());
  Require(RaisesError([&] { aHttp.ReadAll(); }));
  Require(RaisesError([&] { aHttp.InputBufferContainsData(); }));
  Require(!aHttp.DecodeError(code).empty());
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Cut(std::string_view& aRest) {
  const std::size_t at = aRest.find('\n');
  const std::string_view head = aRest.substr(0, at);
  aRest = at == std::string_view::npos ? std::string_view() : aRest.substr(at + 1);
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gLogDir = std::filesystem::temp_directory_path() / ("zppa-fuzz-http-" + std::to_string(getpid()));
  std::filesystem::create_directories(gLogDir);
  // The in-memory device and the transport (with its log) exist before the exit handler,
  // so that it runs before their static parts are destroyed.
  zp::fuzz::SetHttpAnswer({});
  Handler();
  std::atexit([] {
    gHandler.reset();
    std::error_code ec;
    std::filesystem::remove_all(gLogDir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 3) return 0;
  const std::uint8_t flags = aData[0];
  std::string_view rest(reinterpret_cast<const char*>(aData + 3), aSize - 3);
  zp::fuzz::HttpAnswer answer;
  answer.status = ((aData[1] << 8) | aData[2]) % 1000;
  answer.fails = (flags & 0x01) != 0;
  answer.keepAlive = (flags & 0x02) != 0;
  answer.contentType = std::string(Cut(rest));
  const std::string_view header = Cut(rest);
  answer.body = std::string(rest);
  if ((flags & 0x20) != 0)
    answer.statusLine = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.contentType;
  zp::fuzz::SetHttpAnswer(answer);

  kIOHandler_HTTP& http = Handler();
  http.SetHexLog((flags & 0x10) != 0);
  static constexpr zp::tkHTTPAuthType kAuth[] = {
      zp::tkHTTPAuthType::at_None, zp::tkHTTPAuthType::at_Basic, zp::tkHTTPAuthType::at_Digest,
      zp::tkHTTPAuthType::at_Bearer};
  http.SetAuthType(kAuth[(flags >> 2) & 0x03]);
  if (!header.empty()) {
    const std::size_t colon = header.find(':');
    const std::string name(header.substr(0, colon));
    const std::string value =
        colon == std::string_view::npos ? std::string() : std::string(header.substr(colon + 1));
    const auto valueOf = [&]() -> std::optional<std::string> {
      std::optional<std::string> held;
      for (const auto& [n, v] : http.HttpClient().Headers()) {
        if (!SameName(n, name)) continue;
        Require(!held);  // a name is there once, whatever its spelling
        held = v;
      }
      return held;
    };
    const std::optional<std::string> before = valueOf();
    http.SetParameter(name, value);
    // A header that goes out holds no line break (it would write headers of its own): one
    // that would is refused and leaves the list as it was.
    const bool acceptable = !name.empty() && name.find_first_of(":\r\n \t") == std::string::npos &&
                            value.find_first_of("\r\n") == std::string::npos;
    Require(valueOf() == (acceptable ? std::optional<std::string>(value) : before));
  }
  if ((flags & 0x80) != 0) Require(http.Disconnect());
  Post(http, answer);
  Require(http.Connected() == (answer.keepAlive && !answer.fails));
  if ((flags & 0x40) != 0) Post(http, answer);
  Require(zp::fuzz::HttpRequests() == ((flags & 0x40) != 0 ? 2u : 1u));
  return 0;
}
