#include "io/io_handler_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "interface/exports.h"
#include "platform/clock.h"
#include "platform/socket.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif
#include "support/exports_client.h"
#include "support/tcp_peer.h"
#include "support/temp_dir.h"

namespace zp {
namespace {

#ifndef _WIN32
using test::ChildProcess;
using test::WaitUntil;
#endif
using test::TcpPeer;
using test::TempDir;

std::uint16_t FreePort() {
  platform::TcpListener l;
  l.Listen("127.0.0.1", 0);
  return l.Port();
}

bool Accepts(std::uint16_t aPort) {
  try {
    platform::TcpClient c;
    c.Host = "127.0.0.1";
    c.Port = aPort;
    c.ConnectTimeout = 200;
    c.Connect();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A real lighttpd on loopback with a configuration of its own (tests/io/http/lighttpd.sh):
// the echo CGI script (tests/io/http/echo.py) at /echo.py, /basic/echo.py behind Basic,
// /digest/echo.py behind Digest (MD5) and /digest256/echo.py behind Digest with SHA-256
// (user "till", password "s3cret" in realm "zp-test"), plain HTTP on one port and TLS
// with a self-signed certificate for 127.0.0.1 on another.
// A Windows test process cannot start it: its wrapper script (tests/win32/http_wine.sh)
// starts the server before the process and passes the folder and the ports in
// ZPPA_HTTP_SERVER_DIR, ZPPA_HTTP_PORT and ZPPA_HTTP_TLS_PORT, which are used when set.
class LighttpdServer {
 public:
  LighttpdServer() {
    const char* dir = std::getenv("ZPPA_HTTP_SERVER_DIR");
    const char* port = std::getenv("ZPPA_HTTP_PORT");
    const char* tlsPort = std::getenv("ZPPA_HTTP_TLS_PORT");
    if (dir != nullptr && port != nullptr && tlsPort != nullptr) {
      fDirPath = dir;
      fPort = static_cast<std::uint16_t>(std::stoi(port));
      fTlsPort = static_cast<std::uint16_t>(std::stoi(tlsPort));
      fRunning = Accepts(fPort) && Accepts(fTlsPort);
      return;
    }
#ifndef _WIN32
    fDir = std::make_unique<TempDir>();
    fDirPath = fDir->Path();
    for (int attempt = 0; attempt < 5 && !fRunning; ++attempt)
      Start();
#endif
  }

  bool Running() const {
    return fRunning;
  }
  std::string Url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(fPort) + aPath;
  }
  std::string TlsUrl(const std::string& aPath) const {
    return "https://127.0.0.1:" + std::to_string(fTlsPort) + aPath;
  }
  std::string CertFile() const {
    return fDirPath + "/cert.pem";
  }
  std::string ErrorLog() const {
    return test::ReadFile(fDirPath + "/error.log");
  }

 private:
#ifndef _WIN32
  void Start() {
    // Ports chosen now may be taken by another process before lighttpd binds them: the
    // caller tries again with new ones.
    fPort = FreePort();
    fTlsPort = FreePort();
    const auto script = std::filesystem::path(__FILE__).parent_path() / "http" / "lighttpd.sh";
    fProcess = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", script.string(), fDirPath, std::to_string(fPort),
                                 std::to_string(fTlsPort)},
        fDirPath + "/out.log");
    fRunning =
        WaitUntil([&] { return !fProcess->Running() || (Accepts(fPort) && Accepts(fTlsPort)); },
                  10000) &&
        fProcess->Running();
    if (!fRunning) fProcess.reset();
  }

  std::unique_ptr<TempDir> fDir;
  std::unique_ptr<ChildProcess> fProcess;
#endif
  std::string fDirPath;
  std::uint16_t fPort = 0;
  std::uint16_t fTlsPort = 0;
  bool fRunning = false;
};

// "%xx" for every byte outside the unreserved set, for query values.
std::string Escape(const std::string& aText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Hex(const std::string& aBytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The echo script's KEY=value lines.
std::map<std::string, std::string> Echo(const std::string& aResponse) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= aResponse.size()) {
    std::size_t end = aResponse.find('\n', pos);
    if (end == std::string::npos) end = aResponse.size();
    const std::string line = aResponse.substr(pos, end - pos);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return out;
}

class HttpTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gServer = new LighttpdServer(); }
  static void TearDownTestSuite() {
    delete gServer;
    gServer = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(gServer->Running()) << "lighttpd did not start: " << gServer->ErrorLog();
  }

  std::unique_ptr<kIOHandler_HTTP> Make(const std::string& aUrl,
                                        tkHTTPAuthType aAuth = tkHTTPAuthType::at_None,
                                        const std::string& aUser = "",
                                        const std::string& aPassword = "") {
    kConnection c;
    c.ConnectionType = tkConnectionType::HTTP;
    c.URL = aUrl;
    c.AuthType = aAuth;
    c.User = aUser;
    c.Password = aPassword;
    c.SetConnectTimeOut(500);
    c.SetReadTimeOut(100);
    auto h = std::make_unique<kIOHandler_HTTP>(&c, fDir.Path(), "HTTP_test");
    fLogFile = h->GetLogFileName();
    return h;
  }
  // Log lines without time stamps; read once the transport is gone (all lines written).
  std::vector<std::string> Lines() { return test::LogTexts(fLogFile); }
  int Count(const std::string& aPrefix) {
    int n = 0;
    for (const auto& l : Lines())
      n += l.rfind(aPrefix, 0) == 0;
    return n;
  }

  static LighttpdServer* gServer;
  TempDir fDir;
  std::string fLogFile;
};

LighttpdServer* HttpTransport::gServer = nullptr;

TEST(HttpTransportSettings, UrlRuleAndConnectWithoutTraffic) {
  struct Case {
    std::string url, address;
    std::int32_t port;
    std::string expected;
  } cases[] = {
      {"http://h/x", "ignored", 80, "http://h/x"},
      {"", "192.0.2.1", 8080, "192.0.2.1:8080"},
      {"", "192.0.2.1", 0, "192.0.2.1"},
      {"", "host", -1, "host"},
  };
  for (const Case& c : cases) {
    kConnection k;
    k.URL = c.url;
    k.Address = c.address;
    k.Port = c.port;
    kIOHandler_HTTP h(&k, "", "");
    EXPECT_EQ(h.URL(), c.expected);
  }
  TcpPeer peer({});
  TempDir dir;
  kConnection k;
  k.Address = "127.0.0.1";
  k.Port = peer.Port();
  k.SetConnectTimeOut(700);
  std::string log;
  {
    kIOHandler_HTTP h(&k, dir.Path(), "HTTP_test");
    log = h.GetLogFileName();
    EXPECT_TRUE(h.Connect());
    EXPECT_FALSE(h.Connected());
    EXPECT_TRUE(h.Disconnect());
  }
  platform::SleepMs(100);
  EXPECT_EQ(peer.Connections(), 0);
  const auto lines = test::LogTexts(log);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[2], " - kIOHandler_HTTP");
  EXPECT_EQ(lines[4], " - ConnectTimeout=700");
  EXPECT_EQ(lines[6], " - URL=127.0.0.1:" + std::to_string(peer.Port()));
}

TEST(HttpTransportSettings, StatusTextsAndUnsupportedOperations) {
  kIOHandler_HTTP h(nullptr, "", "");
  const std::pair<int, std::string> texts[] = {{100, "Continue"},
                                               {208, "Already Reported (WebDAV)"},
                                               {226, "IM Used (HTTP Delta encoding)"},
                                               {305, "Use Proxy "},
                                               {404, "Not Found"},
                                               {418, "I'm a teapot"},
                                               {511, "Network Authentication Required"},
                                               {0, "Unknown"},
                                               {999, "Unknown"},
                                               {209, "Unknown"}};
  for (const auto& [code, text] : texts)
    EXPECT_EQ(h.DecodeError(code), text) << code;
  EXPECT_EQ(h.ReadChars(5), "");
  EXPECT_EQ(h.ReadUpTo({3}), "");
  h.ClearBuffers();
  try {
    h.ReadAll();
    ADD_FAILURE() << "ReadAll returned";
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "ReadAll Unsupported");
  }
  try {
    h.InputBufferContainsData();
    ADD_FAILURE() << "InputBufferContainsData returned";
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "InputBufferContainsData Unsupported");
  }
}

TEST_F(HttpTransport, PostsTheUtf8BodyWithContentTypeAndCustomHeaders) {
  const std::string message = "<Pay amount=\"1\">Grüße €</Pay>";  // 29 characters, 33 bytes
  {
    auto h = Make(gServer->Url("/echo.py"));
    h->SetContentType("application/xml; charset=utf-8");
    h->SetParameter("X-Till", "7");
    h->SetParameter("x-till", "8");  // the same header by another spelling: replaced
    h->SetParameter("X-Store", "S01");
    h->SetParameter("X-Evil", "a\r\nX-Injected: 1");  // refused
    ASSERT_TRUE(h->Connect());
    EXPECT_TRUE(h->Write(message)) << h->ErrorMessage();
    EXPECT_EQ(h->ResponseCode(), 200);
    EXPECT_FALSE(h->ErrorFound());
    auto echo = Echo(h->Response());
    EXPECT_EQ(echo["METHOD"], "POST");
    EXPECT_EQ(echo["BODY_HEX"], Hex(message));
    EXPECT_EQ(echo["CONTENT_TYPE"], "application/xml; charset=utf-8");
    EXPECT_EQ(echo["HTTP_X_TILL"], "8");
    EXPECT_EQ(echo["HTTP_X_STORE"], "S01");
    EXPECT_EQ(echo.count("HTTP_X_EVIL") + echo.count("HTTP_X_INJECTED"), 0u);
    EXPECT_EQ(echo.count("HTTP_AUTHORIZATION"), 0u);
    EXPECT_EQ(echo.count("HTTP_EXPECT"), 0u);
    ASSERT_EQ(h->HttpClient().Headers().size(), 2u);

    // The headers stay for the next POST; without a content type none is sent.
    h->SetContentType("");
    EXPECT_TRUE(h->Write("second"));
    echo = Echo(h->Response());
    EXPECT_EQ(echo["HTTP_X_TILL"], "8");
    EXPECT_EQ(echo.count("CONTENT_TYPE"), 0u) << echo["CONTENT_TYPE"];
    EXPECT_EQ(echo["BODY_HEX"], Hex("second"));
    // No connection is kept between POSTs; Disconnect changes nothing for the next one.
    EXPECT_FALSE(h->Connected());
    EXPECT_TRUE(h->Disconnect());
    EXPECT_FALSE(h->Connected());
    EXPECT_TRUE(h->Write("third"));
    EXPECT_EQ(Echo(h->Response())["BODY_HEX"], Hex("third"));
  }
  const auto lines = Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " - Write [33]:" + message), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      " - ERROR - SetParameter:Invalid value of header X-Evil: line break"),
            lines.end());
  EXPECT_EQ(Count(" - Read:ResponseCode:200"), 3);
}

TEST_F(HttpTransport, AuthenticationTypesAsTheServerSeesThem) {
  struct Case {
    const char* name;
    std::string path;
    tkHTTPAuthType auth;
    std::string password;
    std::string bearer;  // an Authorization header set through SetParameter
    int status;
    std::string remoteUser, authType;
    std::string authorization;  // the header the server saw ("-": none; "": not checked)
    std::string user = "till";
  } cases[] = {
      {"none", "/echo.py", tkHTTPAuthType::at_None, "s3cret", "", 200, "", "", "-"},
      // Basic goes with the first request, unasked: the open path gets it too.
      {"basic preemptive", "/echo.py", tkHTTPAuthType::at_Basic, "s3cret", "", 200, "", "",
       "Basic dGlsbDpzM2NyZXQ="},
      {"basic", "/basic/echo.py", tkHTTPAuthType::at_Basic, "s3cret", "", 200, "till", "Basic", ""},
      // Empty credentials are still sent: the server decides what they are worth.
      {"basic, empty user and password", "/echo.py", tkHTTPAuthType::at_Basic, "", "", 200, "", "",
       "Basic Og==", ""},
      {"digest", "/digest/echo.py", tkHTTPAuthType::at_Digest, "s3cret", "", 200, "till", "Digest",
       ""},
      {"digest with SHA-256", "/digest256/echo.py", tkHTTPAuthType::at_Digest, "s3cret", "", 200,
       "till", "Digest", ""},
      {"bearer", "/echo.py", tkHTTPAuthType::at_Bearer, "s3cret", "Bearer t0ken", 200, "", "",
       "Bearer t0ken"},
      {"digest, wrong password", "/digest/echo.py", tkHTTPAuthType::at_Digest, "wrong", "", 401, "",
       "", ""},
      {"digest with SHA-256, wrong password", "/digest256/echo.py", tkHTTPAuthType::at_Digest,
       "wrong", "", 401, "", "", ""},
      {"basic where the server asks for digest", "/digest/echo.py", tkHTTPAuthType::at_Basic,
       "s3cret", "", 401, "", "", ""},
      {"none where the server asks for basic", "/basic/echo.py", tkHTTPAuthType::at_None, "s3cret",
       "", 401, "", "", ""},
      {"bearer where the server asks for basic", "/basic/echo.py", tkHTTPAuthType::at_Bearer,
       "s3cret", "", 401, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Make(gServer->Url(c.path), c.auth, c.user, c.password);
    if (!c.bearer.empty()) h->SetParameter("Authorization", c.bearer);
    EXPECT_EQ(h->Write("<Ping/>"), c.status == 200);
    EXPECT_EQ(h->ResponseCode(), c.status);
    if (c.status != 200) {
      EXPECT_EQ(h->ErrorCode(), 401);
      EXPECT_EQ(h->ErrorMessage(), "HTTP/1.1 401 Unauthorized Unauthorized");
      continue;
    }
    auto echo = Echo(h->Response());
    EXPECT_EQ(echo["REMOTE_USER"], c.remoteUser);
    EXPECT_EQ(echo["AUTH_TYPE"], c.authType);
    if (c.authorization == "-") {
      EXPECT_EQ(echo.count("HTTP_AUTHORIZATION"), 0u);
    } else if (!c.authorization.empty()) {
      EXPECT_EQ(echo["HTTP_AUTHORIZATION"], c.authorization);
    }
  }
}

TEST_F(HttpTransport, AuthenticationSetUpOfEarlierCallsStays) {
  // Digest, then None: the client still answers the Digest challenge.
  auto h = Make(gServer->Url("/digest/echo.py"), tkHTTPAuthType::at_Digest, "till", "s3cret");
  ASSERT_TRUE(h->Write("a"));
  h->SetAuthType(tkHTTPAuthType::at_None);
  ASSERT_TRUE(h->Write("b")) << h->ErrorMessage();
  EXPECT_EQ(Echo(h->Response())["AUTH_TYPE"], "Digest");
  // Basic replaces it: preemptive Basic does not answer a Digest challenge.
  h->SetAuthType(tkHTTPAuthType::at_Basic);
  EXPECT_FALSE(h->Write("c"));
  EXPECT_EQ(h->ResponseCode(), 401);
}

TEST_F(HttpTransport, StatusesAndTheirFailures) {
  auto h = Make(gServer->Url("/echo.py"));
  ASSERT_TRUE(h->Write("first")) << h->ErrorMessage();
  const std::string firstResponse = h->Response();
  struct Case {
    int status;
    bool ok;
    std::string error;
  } cases[] = {
      {404, false, "HTTP/1.1 404 Not Found Not Found"},
      {500, false, "HTTP/1.1 500 Internal Server Error Internal Server Error"},
      {401, false, "HTTP/1.1 401 Unauthorized Unauthorized"},
      {302, false, "HTTP/1.1 302 Found Found"},
      {201, true, ""},
      {208, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h->ResetCustomError();
    h->SetURL(gServer->Url("/echo.py?status=" + std::to_string(c.status)));
    EXPECT_EQ(h->Write("x"), c.ok);
    EXPECT_EQ(h->ResponseCode(), c.status);
    EXPECT_EQ(h->ErrorFound(), !c.ok);
    if (!c.ok) {
      EXPECT_EQ(h->ErrorCode(), c.status);
      EXPECT_EQ(h->ErrorMessage(), c.error);
      // A failed POST keeps the body of the last successful one.
      EXPECT_EQ(h->Response(), firstResponse);
    } else {
      EXPECT_EQ(Echo(h->Response())["BODY_HEX"], Hex("x"));
    }
  }
  // 204: success with an empty body; the custom error of an earlier failure stays.
  h->SetURL(gServer->Url("/echo.py?status=404"));
  EXPECT_FALSE(h->Write("x"));
  h->SetURL(gServer->Url("/echo.py?status=204"));
  EXPECT_TRUE(h->Write("x"));
  EXPECT_EQ(h->ResponseCode(), 204);
  EXPECT_EQ(h->Response(), "");
  EXPECT_TRUE(h->ErrorFound());
  EXPECT_EQ(h->ErrorCode(), 404);
  h.reset();
  const auto lines = Lines();
  const auto at =
      std::find(lines.begin(), lines.end(), " - ERROR - Post Error:HTTP/1.1 404 Not Found");
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end());
  EXPECT_EQ(*(at + 1), " - ERROR - Post Error:404 Not Found");
  EXPECT_EQ(*(at + 2), " - Read:ResponseCode:404");
}

TEST_F(HttpTransport, ResponseBodiesDecodedByTheirCharset) {
  struct Case {
    std::string query;
    std::string expected;
  } cases[] = {
      {"text=" + Escape("Grüße €") + "&enc=utf-8", "Grüße €"},
      {"text=" + Escape("Grüße") + "&enc=iso-8859-1", "Grüße"},
      {"text=" + Escape("Ελλάδα") + "&enc=iso-8859-7", "Ελλάδα"},
      {"text=" + Escape("Grüße €") + "&enc=utf-16", "Grüße €"},
      {"text=" + Escape("Grüße €") + "&enc=utf-8&declare=0", "Grüße €"},
      // Bytes that are not UTF-8 and no charset: ISO-8859-1.
      {"text=" + Escape("Grüße") + "&enc=iso-8859-1&declare=0", "Grüße"},
      // Not UTF-8, though a lenient reader takes them for it (a lead byte beyond U+10FFFF,
      // an overlong form, a surrogate): each invalid byte becomes U+FFFD when UTF-8 is
      // declared, and without a charset the body is read as ISO-8859-1.
      {"hex=41f5b6918b42&enc=utf-8", "A\uFFFD\uFFFD\uFFFD\uFFFDB"},
      {"hex=41f5b6918b42&enc=utf-8&declare=0", "A\u00F5\u00B6\u0091\u008BB"},
      {"hex=c0af&enc=utf-8&declare=0", "\u00C0\u00AF"},
      {"hex=eda080&enc=utf-8&declare=0", "\u00ED\u00A0\u0080"},
#ifdef _WIN32
      // Windows' decoder replaces the whole ill-formed sequence after its lead byte once;
      // it knows no UCS-4 code page, so the body is read as the valid UTF-8 it also is.
      {"hex=f4908080&enc=utf-8", "\uFFFD\uFFFD\uFFFD"},
      {"hex=0011000000000041&enc=ucs-4", std::string("\0\x11\0\0\0\0\0A", 8)},
#else
      {"hex=f4908080&enc=utf-8", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      // A charset whose values can lie beyond Unicode: such a value is not passed on.
      {"hex=0011000000000041&enc=ucs-4", "\uFFFD\uFFFD\uFFFD\uFFFDA"},
#endif
  };
  auto h = Make("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    h->SetURL(gServer->Url("/echo.py?" + c.query));
    EXPECT_TRUE(h->Write("x")) << h->ErrorMessage();
    EXPECT_EQ(h->Response(), c.expected);
  }
}

void SetVariable(const char* aName, const std::string& aValue) {
#ifdef _WIN32
  _putenv_s(aName, aValue.c_str());  // an empty value removes the variable
#else
  if (aValue.empty()) {
    unsetenv(aName);
  } else {
    setenv(aName, aValue.c_str(), 1);
  }
#endif
}

TEST_F(HttpTransport, ProxyVariablesOfTheEnvironmentAreIgnored) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(FreePort());
  SetVariable("http_proxy", proxy);
  SetVariable("HTTPS_PROXY", proxy);
  auto h = Make(gServer->Url("/echo.py"));
  const bool sent = h->Write("direct");
  SetVariable("http_proxy", "");
  SetVariable("HTTPS_PROXY", "");
  EXPECT_TRUE(sent) << h->ErrorMessage();
}

TEST_F(HttpTransport, MultiMegabyteBodiesBothWays) {
  std::string big(5 * 1024 * 1024, 'a');
  for (std::size_t i = 0; i < big.size(); i += 1000)
    big[i] = static_cast<char>('a' + i % 26);
  auto h = Make(gServer->Url("/echo.py"));
  ASSERT_TRUE(h->Write(big)) << h->ErrorMessage();
  auto echo = Echo(h->Response());
  EXPECT_EQ(echo["BODY_LEN"], std::to_string(big.size()));
  h->SetURL(gServer->Url("/echo.py?big=6000000"));
  ASSERT_TRUE(h->Write("x")) << h->ErrorMessage();
  EXPECT_EQ(h->Response(), std::string(6000000, 'x'));
}

TEST_F(HttpTransport, TlsVerifiesTheServerCertificate) {
  // The self-signed certificate is not in the system's store: refused with the reason.
  auto h = Make(gServer->TlsUrl("/echo.py"));
  EXPECT_FALSE(h->Write("secret"));
  EXPECT_EQ(h->ResponseCode(), 0);
  EXPECT_TRUE(h->ErrorFound());
  EXPECT_NE(h->ErrorMessage().find("certificate"), std::string::npos) << h->ErrorMessage();
  // Trusted explicitly, the same server answers over TLS.
  h->SetTrustedCAFile(gServer->CertFile());
  ASSERT_TRUE(h->Write("secret")) << h->ErrorMessage();
  EXPECT_EQ(Echo(h->Response())["BODY_HEX"], Hex("secret"));
  // Trust does not cover another name: localhost is not in the certificate.
  h->SetURL("https://localhost:" + gServer->TlsUrl("").substr(gServer->TlsUrl("").rfind(':') + 1) +
            "/echo.py");
  EXPECT_FALSE(h->Write("secret"));
  EXPECT_EQ(h->ResponseCode(), 0);
}

#ifdef _WIN32
// WinHTTP tells an empty reply from a garbled one no better than this.
constexpr const char* kEmptyReply = "invalid or unrecognized response";
#else
constexpr const char* kEmptyReply = "Empty reply";
#endif

// A scripted HTTP/1.1 server on loopback: reads the requests of each connection in turn,
// keeps their bodies, answers each with 200 and keeps the connection alive, except the
// request numbered aDropAt (counted over all connections from 1): that one is read in
// full, then its connection is closed without an answer.
class DroppingHttpServer {
 public:
  explicit DroppingHttpServer(int aDropAt) : fDropAt(aDropAt) {
    fListener.Listen("127.0.0.1", 0);
    fThread = std::thread([this] { Run(); });
  }
  ~DroppingHttpServer() {
    fStop = true;
    fListener.Close();
    fThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(fListener.Port()) + "/"; }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(fLock);
    return fBodies;
  }

 private:
  void Run() {
    while (!fStop) {
      auto client = fListener.Accept(50);
      if (client) Serve(*client);
    }
  }
  void Serve(platform::TcpClient& aClient) {
    aClient.ReadTimeout = 2000;
    try {
      while (!fStop) {
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
          head += static_cast<char>(aClient.ReadByte());
        std::size_t length = 0;
        const std::size_t at = head.find("Content-Length:");
        if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
        std::vector<std::uint8_t> body;
        aClient.ReadBytes(length, body);
        int number = 0;
        {
          std::lock_guard<std::mutex> lock(fLock);
          fBodies.emplace_back(body.begin(), body.end());
          number = static_cast<int>(fBodies.size());
        }
        if (number == fDropAt) {
          aClient.Disconnect();
          return;
        }
        const std::string answer = "answer " + std::to_string(number);
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
            "Content-Length: " +
            std::to_string(answer.size()) + "\r\n\r\n" + answer;
        aClient.Write(reinterpret_cast<const std::uint8_t*>(response.data()), response.size());
      }
    } catch (const std::exception&) {
      // The client closed the connection (or fell silent): wait for the next one.
    }
  }

  int fDropAt;
  platform::TcpListener fListener;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::vector<std::string> fBodies;
  std::thread fThread;
};

// A server that reads a POST and closes the connection without answering may have acted
// on it: the POST is not sent again, and Write fails with the transport's error.
TEST(HttpTransportFailures, APostWhoseAnswerIsLostIsNotSentAgain) {
  DroppingHttpServer server(2);
  kConnection k;
  k.URL = server.Url();
  k.SetConnectTimeOut(1000);
  kIOHandler_HTTP h(&k, "", "");
  h.SetRequestLimit(5000);
  ASSERT_TRUE(h.Write("first")) << h.ErrorMessage();
  EXPECT_EQ(h.Response(), "answer 1");
  EXPECT_FALSE(h.Write("second"));
  EXPECT_EQ(h.ResponseCode(), 0);
  EXPECT_TRUE(h.ErrorFound());
  EXPECT_EQ(h.ErrorCode(), 0);
  EXPECT_NE(h.ErrorMessage().find(kEmptyReply), std::string::npos) << h.ErrorMessage();
  EXPECT_EQ(h.Response(), "answer 1");
  // The next POST is sent, once, and answered.
  ASSERT_TRUE(h.Write("third")) << h.ErrorMessage();
  EXPECT_EQ(h.Response(), "answer 3");
  EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(HttpTransportFailures, BadPeersAndUrlsFailWithinBounds) {
  const std::uint16_t closedPort = FreePort();
  TcpPeer silent({});
  TcpPeer midResponse({TcpPeer::ReadSome(500),
                       TcpPeer::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part"),
                       TcpPeer::Close()});
  TcpPeer garbage(
      {TcpPeer::ReadSome(500), TcpPeer::Send("not http at all\r\n\r\n"), TcpPeer::Close()});
  TcpPeer closesAtOnce({TcpPeer::ReadSome(500), TcpPeer::Close()});
  auto url = [](std::uint16_t p) { return "http://127.0.0.1:" + std::to_string(p) + "/"; };
  struct Case {
    const char* name;
    std::string url;
    int code;
    std::string inMessage;
  } cases[] = {
      {"nothing listens", url(closedPort), 0, "127.0.0.1"},
      {"never answers", url(silent.Port()), 0, "imed out"},
      {"closes mid-response", url(midResponse.Port()), 999, "closed"},
      {"answers no HTTP", url(garbage.Port()), 0, ""},
      {"closes before answering", url(closesAtOnce.Port()), 0, kEmptyReply},
      {"unparsable URL", "http://[::1", 0, "URL"},
      {"another scheme", "file:///etc/hostname", 0, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kConnection k;
    k.URL = c.url;
    k.SetConnectTimeOut(300);
    kIOHandler_HTTP h(&k, "", "");
    // Long enough for a loaded machine (and Wine) to get a request out, short enough to
    // show that a silent server cannot hold the caller.
    h.SetRequestLimit(1000);
    const std::int64_t start = platform::MonotonicMs();
    EXPECT_FALSE(h.Write("<Ping/>"));
    EXPECT_LT(platform::MonotonicMs() - start, 4000);
    EXPECT_EQ(h.ResponseCode(), c.code);
    EXPECT_TRUE(h.ErrorFound());
    EXPECT_EQ(h.ErrorCode(), c.code);
    EXPECT_NE(h.ErrorMessage().find(c.inMessage), std::string::npos) << h.ErrorMessage();
    if (c.code == 0) {
      EXPECT_EQ(h.ErrorMessage().substr(h.ErrorMessage().size() - 8), " Unknown");
      EXPECT_GT(h.ErrorMessage().size(), 9u);
    }
  }
}

// OPEN with an HTTP connection opens a device; the Planet driver refuses it for payments
// without contacting the address.
TEST(HttpTransportExports, OpenWorksAndPlanetRefusesTheConnectionType) {
  LibraryLoad();
  ASSERT_EQ(LibraryLoadError(), "");
  TcpPeer peer({});
  const std::string connection =
      "<Connection><Type>HTTP</Type><URL>http://127.0.0.1:" + std::to_string(peer.Port()) +
      "/</URL></Connection>";
  const auto open = test::Call(
      ExportOperation::OPEN,
      "<Request><Driver>ZPPA_PLANET_10</Driver><LogId>http</LogId>" + connection + "</Request>");
  EXPECT_EQ(open.status, 0) << open.error;
  const std::string handle = test::Element(open.output, "Handle");
  EXPECT_NE(handle, "0");
  const auto pay = test::Call(ExportOperation::PAY,
                              "<Request><Driver>ZPPA_PLANET_10</Driver><Handle>" + handle +
                                  "</Handle><LogId>http</LogId>" + connection +
                                  "<Payment><Amount>1</Amount><Action>PAY</Action></Payment>"
                                  "</Request>");
  EXPECT_EQ(pay.status, -1);
  EXPECT_EQ(pay.error, "Connection Type must be TCPIP.");
  EXPECT_EQ(test::Element(pay.output, "ErrorText"), "Connection Type must be TCPIP.");
  const auto close =
      test::Call(ExportOperation::CLOSE, "<Request><Driver>ZPPA_PLANET_10</Driver><Handle>" +
                                             handle + "</Handle></Request>");
  EXPECT_EQ(close.status, 0) << close.error;
  LibraryUnload();
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace
}  // namespace zp
