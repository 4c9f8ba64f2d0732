// The HTTP client over libcurl: one easy handle per client, every option set afresh per
// request.  Each POST goes on a connection of its own, closed after the answer: on a
// reused connection that the server closes without answering, libcurl would send the
// same POST again on a new one, and a payment message must reach the server at most once.
#include "platform/http_client.h"
#include "platform/shared/http_text.h"

#include <curl/curl.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace zp::platform {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl {
  CURL* handle = nullptr;
  std::string body;
  std::string statusLine;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Impl() {
    GlobalInit();
    handle = curl_easy_init();
  }
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  static std::size_t OnBody(char* aData, std::size_t aSize, std::size_t aCount, void* aSelf) {
    auto* self = static_cast<Impl*>(aSelf);
    const std::size_t n = aSize * aCount;
    if (self->body.size() + n > kMaxResponseSize) {
      self->tooLarge = true;
      return 0;  // makes the transfer fail
    }
    self->body.append(aData, n);
    return n;
  }
  static std::size_t OnHeader(char* aData, std::size_t aSize, std::size_t aCount, void* aSelf) {
    auto* self = static_cast<Impl*>(aSelf);
    const std::size_t n = aSize * aCount;
    const std::string_view line(aData, n);
    // Each response (an interim 100, a 401 challenge, the final answer) starts with its
    // status line; the last one describes the answer the caller gets.
    if (line.substr(0, 5) == "HTTP/") self->statusLine = http::Trim(line);
    return n;
  }
};

HttpClient::HttpClient() : fImpl(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::Post(const std::string& aUrl, std::string_view aBody) {
  fResponseCode = 0;
  Impl& impl = *fImpl;
  if (impl.handle == nullptr) throw HttpError("The HTTP client could not be created");
  CURL* h = impl.handle;
  impl.body.clear();
  impl.statusLine.clear();
  impl.tooLarge = false;
  impl.errorBuffer[0] = '\0';

  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl.errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, aUrl.c_str());
  curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The URL is reached directly: proxy variables of the host's environment are ignored.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // Without data the library would read the body from standard input.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, aBody.data() != nullptr ? aBody.data() : "");
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(aBody.size()));
  if (ConnectTimeout > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout));
  if (RequestLimit > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(RequestLimit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &impl);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &impl);
  // Certificates are always verified (peer and host name); only the store can change.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!TrustedCAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, TrustedCAFile.c_str());

  // Basic goes with the request even with an empty user and password; Digest answers a
  // challenge only with credentials to answer it with.
  const bool credentials = !UserName.empty() || !Password.empty();
  if (AuthScheme == HttpAuthScheme::Basic ||
      (AuthScheme == HttpAuthScheme::Digest && credentials)) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH,
                     AuthScheme == HttpAuthScheme::Basic ? CURLAUTH_BASIC : CURLAUTH_DIGEST);
    curl_easy_setopt(h, CURLOPT_USERNAME, UserName.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.c_str());
  }

  // "Expect:" keeps a large body in one round trip; "Content-Type:" drops the form type
  // that would otherwise be sent for a POST.  A custom header of a name the library
  // writes itself replaces the library's.
  bool customContentType = false;
  for (const auto& header : fHeaders)
    customContentType = customContentType || http::SameName(header.first, "Content-Type");
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  if (!customContentType)
    list = curl_slist_append(
        list, (ContentType.empty() ? "Content-Type:" : "Content-Type: " + ContentType).c_str());
  for (const auto& [name, value] : fHeaders)
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  fResponseCode = static_cast<int>(status);
  if (rc != CURLE_OK) {
    std::string message;
    if (impl.tooLarge) {
      message = "Response larger than " + std::to_string(kMaxResponseSize) + " bytes";
    } else if (impl.errorBuffer[0] != '\0') {
      message = impl.errorBuffer;
    } else {
      message = curl_easy_strerror(rc);
    }
    impl.body.clear();
    throw HttpError(message);
  }
  if (fResponseCode < 200 || fResponseCode > 299) {
    impl.body.clear();
    throw HttpError(impl.statusLine.empty() ? "HTTP status " + std::to_string(fResponseCode)
                                            : impl.statusLine);
  }
  const char* contentType = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  std::string text = DecodeHttpBody(contentType != nullptr ? contentType : "", impl.body);
  impl.body.clear();
  impl.body.shrink_to_fit();
  return text;
}

bool HttpClient::Connected() {
  if (fImpl->handle == nullptr) return false;
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(fImpl->handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD)
    return false;
  // The library keeps the connection until it next uses it: a peer that has closed it
  // meanwhile shows as readable with nothing to read.
  pollfd p{socket, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return true;
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  char c = 0;
  const ssize_t n = recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

void HttpClient::Disconnect() {
  // Cleaning the handle up closes its connections; a fresh one serves the next request.
  if (fImpl->handle != nullptr) curl_easy_cleanup(fImpl->handle);
  fImpl->handle = curl_easy_init();
}

}  // namespace zp::platform
