// The HTTP client over WinHTTP (synchronous): one session per client; every request is set
// up afresh and goes on a connection of its own, closed after the answer (keep-alive off),
// so that a POST whose answer is lost is never sent again on a new connection.
// Authentication is done here rather than by WinHTTP: Basic goes with the first request
// as a header of its own, and a Digest challenge is answered with a response computed
// here (MD5 or SHA-256, plain or -sess, qop "auth" or none), so both behave alike on every
// Windows version and under Wine.
#include "platform/http_client.h"
#include "platform/shared/http_text.h"

#include "platform/win32/wide_text.h"
// clang-format off
#include <winhttp.h>
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

namespace zp::platform {
namespace {

using http::Lower;
using http::SameName;
using http::Trim;

// WinHTTP's own text for its error codes (12001-12185 live in winhttp.dll, not in the
// system's table); the system's text for the others.
std::string WinHttpMessage(DWORD aCode) {
  // Wine passes some socket errors through as they are: the codes Windows gives for them.
  if (aCode == WSAETIMEDOUT) aCode = ERROR_WINHTTP_TIMEOUT;
  if (aCode == WSAECONNREFUSED) aCode = ERROR_WINHTTP_CANNOT_CONNECT;
  if (aCode == WSAECONNRESET || aCode == WSAECONNABORTED) aCode = ERROR_WINHTTP_CONNECTION_ERROR;
  // Codes 12000-12999 are looked up in winhttp.dll's message table. The socket errors mapped above
  // land here too, so WSAETIMEDOUT is reported with WinHTTP's timeout text.
  if (aCode >= 12000 && aCode < 13000) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), aCode, 0,
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The buffer that FormatMessageW allocated is copied with its returned length and then freed.
    // When the lookup fails, n is 0 and the message stays empty.
    std::wstring message(text != nullptr ? text : L"", n);
    if (text != nullptr) LocalFree(text);
    // The system's texts end in a line break, which is cut so the code in parentheses follows on
    // the same line.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
      message.pop_back();
    if (!message.empty()) return win32::Narrow(message) + " (" + std::to_string(aCode) + ")";
    // Wine's winhttp.dll carries no message table: the texts Windows gives.
    struct Text {
      DWORD code;
      const char* text;
    };
    static constexpr Text kTexts[] = {
        {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
        {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred in the HTTP client"},
        {ERROR_WINHTTP_INVALID_URL, "The URL is invalid"},
        {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
        {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was canceled"},
        {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
        {ERROR_WINHTTP_CONNECTION_ERROR,
         "The connection with the server was terminated abnormally"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
         "The server returned an invalid or unrecognized response"},
        {ERROR_WINHTTP_SECURE_FAILURE,
         "A security error occurred: the server certificate could not be verified"},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
         "The date in the server certificate is invalid or has expired"},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
         "The host name in the server certificate is invalid or does not match"},
        {ERROR_WINHTTP_SECURE_INVALID_CA, "The server certificate's authority is not trusted"},
        {ERROR_WINHTTP_SECURE_INVALID_CERT, "The server certificate is invalid"},
        {ERROR_WINHTTP_SECURE_CERT_REVOKED, "The server certificate has been revoked"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "An error occurred in the secure channel"},
        {ERROR_WINHTTP_HEADER_NOT_FOUND, "The requested header could not be found"},
    };
    for (const Text& t : kTexts)
      if (t.code == aCode) return std::string(t.text) + " (" + std::to_string(aCode) + ")";
    // A code in the WinHTTP range with neither a system text nor a table entry gets only its
    // number.
    return "WinHTTP error " + std::to_string(aCode);
  }
  // Codes outside the WinHTTP range, system and socket errors alike, get the system's text
  // followed by their number.
  return win32::SystemMessage(aCode) + " (" + std::to_string(aCode) + ")";
}

// The Windows code page of a charset name; 0 when it has none here.
UINT CodePageOf(const std::string& aCharset) {
  struct Name {
    const char* name;
    UINT codePage;
  };
  static constexpr Name kNames[] = {
      {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},      {"us-ascii", 20127},
      {"ascii", 20127},       {"iso-8859-1", 28591},  {"latin1", 28591},
      {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
      {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
      {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
      {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
      {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
      {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
      {"windows-1258", 1258}, {"cp1252", 1252},       {"cp850", 850},
      {"ibm850", 850},        {"cp437", 437},         {"ibm437", 437},
      {"koi8-r", 20866},      {"koi8-u", 21866},      {"shift_jis", 932},
      {"euc-jp", 20932},      {"gb2312", 936},        {"gbk", 936},
      {"big5", 950},          {"euc-kr", 949},
  };
  // The match is exact, and DecodeBody lower-cases the name first, so "UTF-8" arrives here as
  // "utf-8". An unlisted name gives 0, and DecodeBody then falls back to detecting the encoding.
  for (const Name& n : kNames)
    if (aCharset == n.name) return n.codePage;
  return 0;
}

// UTF-16 bytes (with a byte-order mark, else in the order the name gives, else big-endian
// as the charset "utf-16" without a mark is) to UTF-8; an odd last byte becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& aCharset, std::string_view aBytes) {
  // Without a mark, "utf-16le" reads the low byte first, while "utf-16" and "utf-16be" read the
  // high byte first.
  bool little = aCharset == "utf-16le";
  // Only the plain "utf-16" name honours a byte-order mark. Under "utf-16le" or "utf-16be" the
  // mark stays in the text as a character.
  if (aBytes.size() >= 2 && aCharset == "utf-16") {
    const auto b0 = static_cast<unsigned char>(aBytes[0]);
    const auto b1 = static_cast<unsigned char>(aBytes[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      little = b0 == 0xFF;
      aBytes.remove_prefix(2);
    }
  }
  std::wstring wide;
  // Each pair of bytes becomes one UTF-16 unit, and the bound i + 1 < size stops before an odd
  // trailing byte. For example, bytes 41 00 read little-endian give lo 0x41 and hi 0, which is
  // L'A'.
  for (std::size_t i = 0; i + 1 < aBytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(aBytes[little ? i : i + 1]);
    const auto hi = static_cast<unsigned char>(aBytes[little ? i + 1 : i]);
    wide += static_cast<wchar_t>(lo | (hi << 8));
  }
  std::string out = win32::Narrow(wide);
  if (aBytes.size() % 2 != 0) out += "\xEF\xBF\xBD";
  return out;
}

// aBytes in code page aCodePage as UTF-8.  Strict: nullopt at an invalid sequence;
// otherwise the system puts U+FFFD in its place.
std::optional<std::string> CodePageToUtf8(UINT aCodePage, std::string_view aBytes, bool aStrict) {
  // An empty input returns at once, because MultiByteToWideChar returns 0 for a zero length and
  // that would read as a failure.
  if (aBytes.empty()) return std::string();
  // MultiByteToWideChar takes an int length, so larger input is refused rather than truncated.
  if (aBytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const DWORD flags = aStrict ? MB_ERR_INVALID_CHARS : 0;
  const int size = static_cast<int>(aBytes.size());
  // The first call only measures the output in UTF-16 units. With MB_ERR_INVALID_CHARS it fails at
  // the first invalid sequence, giving nullopt.
  const int n = MultiByteToWideChar(aCodePage, flags, aBytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(aCodePage, flags, aBytes.data(), size, wide.data(), n);
  return win32::Narrow(wide);
}

std::string Latin1ToUtf8(std::string_view aBytes) {
  std::string out;
  out.reserve(aBytes.size());
  for (const char ch : aBytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Each byte is its own code point: bytes below 0x80 are copied, and the others become two
    // bytes. For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The body as UTF-8 by the charset the response declares; without one (or with one this
// system cannot convert): UTF-8 when the bytes are valid UTF-8, else ISO-8859-1.
std::string DecodeBody(std::string_view aContentType, const std::string& aBody) {
  // The charset parameter of the Content-Type is lower-cased so that each comparison below is
  // exact.
  const std::string charset = Lower(http::CharsetOf(aContentType));
  if (charset == "utf-16" || charset == "utf-16le" || charset == "utf-16be")
    return Utf16ToUtf8(charset, aBody);
  // Latin-1 is converted directly here rather than through the system's code page for it.
  if (charset == "iso-8859-1" || charset == "latin1") return Latin1ToUtf8(aBody);
  if (const UINT codePage = CodePageOf(charset); codePage != 0) {
    // This conversion is not strict, because the charset was declared: invalid bytes become U+FFFD
    // instead of failing.
    if (auto text = CodePageToUtf8(codePage, aBody, false)) return *text;
  }
  // With no charset, or one that is not known here, the body is tried as strict UTF-8. Any invalid
  // sequence sends the whole body to Latin-1, which cannot fail.
  if (auto text = CodePageToUtf8(CP_UTF8, aBody, true)) return *text;
  return Latin1ToUtf8(aBody);
}

std::string Base64(std::string_view aBytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes makes 24 bits, cut into four 6-bit digits. For example, "Man" =
  // 0x4D616E gives 19, 22, 5, 46, which is "TWFu".
  for (; i + 2 < aBytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(aBytes[i]) << 16) |
                       (static_cast<unsigned char>(aBytes[i + 1]) << 8) |
                       static_cast<unsigned char>(aBytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // When one or two bytes are left, the missing bytes count as zero and each absent digit becomes
  // '='. So "M" gives "TQ==", and "Ma" gives "TWE=".
  if (i < aBytes.size()) {
    unsigned v = static_cast<unsigned char>(aBytes[i]) << 16;
    if (i + 1 < aBytes.size()) v |= static_cast<unsigned char>(aBytes[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < aBytes.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Lower-case hexadecimal digest of aText by the system's hash provider (BCrypt names:
// "MD5", "SHA256").
std::string HexDigest(const wchar_t* aAlgorithm, std::string_view aText) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, aAlgorithm, nullptr, 0) != 0)
    throw HttpError("The system offers no " + win32::Narrow(aAlgorithm) + " hash");
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[64] = {};
  DWORD length = 0;
  DWORD got = 0;
  // The digest length comes from the provider (16 bytes for MD5, 32 for SHA-256) and must fit the
  // 64-byte buffer. The chained && skips every later step after the first failure.
  bool ok = BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                              sizeof length, &got, 0) == 0 &&
            length <= sizeof digest &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok &&
       BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(aText.data())),
                      static_cast<ULONG>(aText.size()), 0) == 0 &&
       BCryptFinishHash(hash, digest, length, 0) == 0;
  // Both handles are released before the failure check, so the throw below leaks neither of them.
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw HttpError("Hashing with " + win32::Narrow(aAlgorithm) + " failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lower-case hex digits, high nibble first: 32 characters for MD5, 64 for
  // SHA-256.
  for (DWORD i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The parameters of one challenge ("Digest realm="x", nonce="y", qop="auth"").
std::vector<std::pair<std::string, std::string>> ChallengeParameters(std::string_view aText) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  while (i < aText.size()) {
    // Spaces, tabs and commas between parameters are skipped. The text up to the next '=' is the
    // name, trimmed and lower-cased.
    while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t' || aText[i] == ','))
      ++i;
    const std::size_t eq = aText.find('=', i);
    // A part with no '=' ends the parse, so trailing text without a value is dropped.
    if (eq == std::string_view::npos) break;
    const std::string name = Lower(Trim(aText.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    // In a quoted value, a backslash takes the next character literally, so the input "a\"b"
    // yields a"b. The closing quote is stepped over after the loop.
    if (i < aText.size() && aText[i] == '"') {
      for (++i; i < aText.size() && aText[i] != '"'; ++i) {
        if (aText[i] == '\\' && i + 1 < aText.size()) ++i;
        value += aText[i];
      }
      ++i;
    } else {
      // An unquoted value runs to the next comma or to the end, and is trimmed.
      const std::size_t end = std::min(aText.find(',', i), aText.size());
      value = Trim(aText.substr(i, end - i));
      i = end;
    }
    out.emplace_back(name, value);
  }
  return out;
}

// Two hex digits are produced per random byte, so 16 bytes give a 32-character cnonce.
std::string RandomHex(std::size_t aBytes) {
  std::vector<unsigned char> random(aBytes);
  BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : random) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The Authorization value answering a Digest challenge for POST aUri; nullopt when the
// challenge asks for what is not supported here (another algorithm, only qop auth-int).
std::optional<std::string> DigestAnswer(std::string_view aChallenge, const std::string& aUser,
                                        const std::string& aPassword, const std::string& aUri) {
  // The algorithm defaults to MD5 when the challenge names none. A repeated parameter overwrites
  // the earlier one.
  std::string realm, nonce, opaque, qopOffered, algorithm = "MD5";
  // Tracked on its own so that an empty opaque="" is still echoed back.
  bool hasOpaque = false;
  for (const auto& [name, value] : ChallengeParameters(aChallenge)) {
    if (name == "realm") realm = value;
    if (name == "nonce") nonce = value;
    if (name == "opaque") {
      opaque = value;
      hasOpaque = true;
    }
    if (name == "qop") qopOffered = Lower(value);
    if (name == "algorithm") algorithm = value;
  }
  const std::string algo = Lower(algorithm);
  // The "-sess" suffix is split off. For example, "SHA-256-sess" lower-cases to "sha-256-sess",
  // which sets session to true with base "sha-256".
  const bool session = algo.size() > 5 && algo.substr(algo.size() - 5) == "-sess";
  const std::string base = session ? algo.substr(0, algo.size() - 5) : algo;
  const wchar_t* hashName = base == "md5"       ? BCRYPT_MD5_ALGORITHM
                            : base == "sha-256" ? BCRYPT_SHA256_ALGORITHM
                                                : nullptr;
  // An unknown algorithm or a missing nonce gives no answer, and the caller then tries the next
  // WWW-Authenticate header.
  if (hashName == nullptr || nonce.empty()) return std::nullopt;
  bool qopAuth = false;
  // Scans the comma-separated qop list for "auth", so "auth-int,auth" finds it in its second
  // token. An empty list runs the loop once with one empty token, which does not match.
  for (std::size_t i = 0; i <= qopOffered.size();) {
    std::size_t end = std::min(qopOffered.find(',', i), qopOffered.size());
    if (Trim(qopOffered.substr(i, end - i)) == "auth") qopAuth = true;
    i = end + 1;
  }
  // A list without "auth" is refused. When no qop is offered at all, the older form of the
  // response, without nc and cnonce, is used.
  if (!qopOffered.empty() && !qopAuth) return std::nullopt;
  const auto H = [&](const std::string& aText) { return HexDigest(hashName, aText); };
  const std::string cnonce = RandomHex(16);
  const std::string nc = "00000001";
  // HA1 is hashed over user, realm and password. For the -sess variants it is hashed again
  // together with the nonce and this request's cnonce.
  std::string ha1 = H(aUser + ":" + realm + ":" + aPassword);
  if (session) ha1 = H(ha1 + ":" + nonce + ":" + cnonce);
  // HA2 always names POST, the only method this client sends, with the path and query exactly as
  // they are sent.
  const std::string ha2 = H("POST:" + aUri);
  // With qop auth, the response also binds nc, cnonce and the qop. nc stays 00000001 because Post
  // answers a challenge only on its first attempt.
  const std::string response = qopAuth
                                   ? H(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                   : H(ha1 + ":" + nonce + ":" + ha2);
  // Escapes each value for the header as a quoted string, the reverse of ChallengeParameters'
  // unescaping.
  const auto quoted = [](const std::string& aValue) {
    std::string out = "\"";
    for (char c : aValue) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  // The algorithm is echoed unquoted and spelled as the server gave it.
  std::string answer = "Digest username=" + quoted(aUser) + ", realm=" + quoted(realm) +
                       ", nonce=" + quoted(nonce) + ", uri=" + quoted(aUri) +
                       ", algorithm=" + algorithm + ", response=" + quoted(response);
  if (qopAuth) answer += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
  if (hasOpaque) answer += ", opaque=" + quoted(opaque);
  return answer;
}

// The certificates of a PEM file; raises HttpError when it cannot be read or holds none.
std::vector<PCCERT_CONTEXT> ReadCertificates(const std::string& aPath) {
  // The whole file is read as bytes. A file that cannot be opened yields empty text, and so ends
  // in the "no certificate" error below.
  std::ifstream in(std::filesystem::path(win32::Widen(aPath)), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<PCCERT_CONTEXT> out;
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  // Each BEGIN/END block is decoded on its own. A BEGIN with no END stops the scan, and a block
  // that fails to decode is skipped rather than failing the whole file.
  for (std::size_t at = text.find(kBegin); at != std::string::npos;) {
    const std::size_t end = text.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string block = text.substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    // The first call only measures the DER size, and the second fills the buffer.
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        // Each created context is owned by the returned list, and Post's FreeCertificates releases
        // them.
        if (PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size))
          out.push_back(c);
      }
    }
    at = text.find(kBegin, end);
  }
  if (out.empty())
    throw HttpError("No certificate could be read from the trusted CA file \"" + aPath + "\"");
  return out;
}

// Owns one WinHTTP request handle and closes it when it leaves scope, so every throw inside Post's
// attempt loop releases the request. Copies are deleted so the handle is closed only once.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET aHandle) : fHandle(aHandle) {}
  ~RequestHandle() {
    if (fHandle != nullptr) WinHttpCloseHandle(fHandle);
  }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET Get() const { return fHandle; }

 private:
  HINTERNET fHandle;
};

// A header of the response as UTF-8 (aIndex: which one of several of that name).
std::optional<std::string> ResponseHeader(HINTERNET aRequest, DWORD aQuery,
                                          DWORD* aIndex = nullptr) {
  DWORD size = 0;
  DWORD index = aIndex != nullptr ? *aIndex : 0;
  // The first query passes no buffer, to learn the size in bytes. Any error other than
  // ERROR_INSUFFICIENT_BUFFER means the header is absent.
  WinHttpQueryHeaders(aRequest, aQuery, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, &index);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  // The size is in bytes, and one spare wchar_t holds the terminator WinHTTP writes. The index is
  // reset because the first call may have moved it.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  index = aIndex != nullptr ? *aIndex : 0;
  if (!WinHttpQueryHeaders(aRequest, aQuery, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           &index))
    return std::nullopt;
  // On success WinHTTP advances the index to the next header of the same name, which lets Post
  // walk through every WWW-Authenticate header.
  if (aIndex != nullptr) *aIndex = index;
  // After the second call, size counts only the characters, not the terminator.
  value.resize(size / sizeof(wchar_t));
  return win32::Narrow(value);
}

// The parts of a URL that WinHTTP needs for the connection and for the request line.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;  // as sent in the request line
  std::string uri;            // the same in UTF-8, for the Digest answer
};

// Splits aUrl (no scheme: http://) into what WinHTTP needs; raises HttpError with the
// reason for a URL it cannot use.
Target ParseUrl(const std::string& aUrl) {
  std::string url = aUrl;
  const std::size_t schemeEnd = url.find("://");
  // A URL without a scheme is taken as plain http. Any scheme other than http or https is refused
  // before WinHTTP sees it.
  if (schemeEnd == std::string::npos) {
    url = "http://" + url;
  } else {
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
      throw HttpError("Protocol \"" + url.substr(0, schemeEnd) + "\" not supported in URL \"" +
                      aUrl + "\"");
  }
  std::wstring wide = win32::Widen(url);
  // A fragment is never sent, so it is cut off before cracking.
  const std::size_t fragment = wide.find(L'#');
  if (fragment != std::wstring::npos) wide.resize(fragment);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl point into wide instead of copying, so wide must outlive
  // the assign calls below.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  // Refused when cracking fails, when there is no host, or when an IPv6 literal opened with '['
  // has no ']'.
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      parts.dwHostNameLength == 0 ||
      (wide.find(L'[') != std::wstring::npos && wide.find(L']') == std::wstring::npos))
    throw HttpError("Malformed URL \"" + aUrl + "\"");
  Target t;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  // nPort is the URL's own port, or the scheme's default when the URL gives none.
  t.port = parts.nPort;
  t.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.dwExtraInfoLength > 0)
    t.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.pathAndQuery.empty() || t.pathAndQuery[0] != L'/') t.pathAndQuery.insert(0, L"/");
  t.uri = win32::Narrow(t.pathAndQuery);
  return t;
}

}  // namespace

// Holds the session and the connection handle for the last host and port. Both are reused across
// Post calls while the target stays the same.
struct HttpClient::Impl {
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;  // of host and port below
  std::wstring host;
  INTERNET_PORT port = 0;
  // The reason WinHTTP gave for refusing the server's certificate (status callback).
  DWORD secureFailure = 0;

  ~Impl() { Close(); }
  // The connection is closed before the session that made it. Both handles are nulled so Close can
  // run twice, from Disconnect and then from the destructor.
  void Close() {
    if (connection != nullptr) WinHttpCloseHandle(connection);
    if (session != nullptr) WinHttpCloseHandle(session);
    connection = nullptr;
    session = nullptr;
  }

  // Registered on the session for secure failures only. The context is the Impl pointer set on
  // each request, so a refused certificate's flags land in secureFailure for fail's message. Calls
  // without a context are ignored.
  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR aContext, DWORD aStatus, LPVOID aInfo,
                                DWORD aLength) {
    if (aStatus != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || aContext == 0) return;
    if (aInfo != nullptr && aLength >= sizeof(DWORD))
      reinterpret_cast<Impl*>(aContext)->secureFailure = *static_cast<DWORD*>(aInfo);
  }
};

HttpClient::HttpClient() : fImpl(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

namespace {

// The detail of a refused certificate from the flags of WinHTTP's secure-failure status.
std::string CertificateReason(DWORD aFlags) {
  // Each set flag adds its text, joined by commas. The flags for an untrusted authority and a
  // wrong host give "issued by an authority that is not trusted, issued for another host name".
  std::string out;
  const auto add = [&](DWORD aFlag, const char* aText) {
    if ((aFlags & aFlag) == 0) return;
    if (!out.empty()) out += ", ";
    out += aText;
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "issued by an authority that is not trusted");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "issued for another host name");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "out of its validity period");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "of unknown revocation status");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error");
  return out;
}

// The codes that mean the certificate itself was refused. Post's fail lambda words these as
// "server certificate refused".
bool IsCertificateError(DWORD aCode) {
  switch (aCode) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return true;
    default:
      return false;
  }
}

// Ordinal, case-insensitive comparison for host names. Unequal lengths are false without calling
// the system.
bool SameText(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether aCertificate names aHost: its subject alternative names (DNS names, a leading
// "*." standing for one label, and IP addresses), else its common name.  Done here because
// Wine's check does not know IP addresses among the alternative names.
bool NamesHost(PCCERT_CONTEXT aCertificate, std::wstring aHost) {
  // A bracketed IPv6 host such as "[::1]" loses its brackets so that it can be parsed as an
  // address.
  if (aHost.size() > 2 && aHost.front() == L'[' && aHost.back() == L']')
    aHost = aHost.substr(1, aHost.size() - 2);
  unsigned char address[16] = {};
  DWORD addressSize = 0;
  // addressSize stays 0 for a DNS name and is 4 or 16 for an IP address. It decides which kind of
  // alternative name may match.
  if (InetPtonW(AF_INET, aHost.c_str(), address) == 1) {
    addressSize = 4;
  } else if (InetPtonW(AF_INET6, aHost.c_str(), address) == 1) {
    addressSize = 16;
  }
  const CERT_INFO* info = aCertificate->pCertInfo;
  PCERT_EXTENSION extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension != nullptr) {
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    // An extension that is present but cannot be decoded fails the match, with no fallback to the
    // common name.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size))
      return false;
    bool match = false;
    for (DWORD i = 0; i < names->cAltEntry && !match; ++i) {
      const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
      // An IP host matches only IP entries, byte for byte, and a DNS host matches only DNS
      // entries.
      if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && addressSize != 0) {
        match = e.IPAddress.cbData == addressSize &&
                std::equal(address, address + addressSize, e.IPAddress.pbData);
      } else if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && addressSize == 0 &&
                 e.pwszDNSName != nullptr) {
        const std::wstring_view name(e.pwszDNSName);
        // A wildcard covers one leading label. For host "a.example.org", ".example.org" is
        // compared with the name minus its "*"; "example.org" and "b.a.example.org" do not match.
        if (name.size() > 2 && name.substr(0, 2) == L"*.") {
          const std::size_t dot = aHost.find(L'.');
          match = dot != std::wstring::npos && dot > 0 &&
                  SameText(std::wstring_view(aHost).substr(dot), name.substr(1));
        } else {
          match = SameText(name, aHost);
        }
      }
    }
    // The structure CryptDecodeObjectEx allocated is released with LocalFree on both outcomes.
    LocalFree(names);
    return match;
  }
  // Only when there is no alternative-name extension does the common name decide, read into a
  // 256-character buffer.
  wchar_t common[256] = {};
  CertGetNameStringW(aCertificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                     common, 256);
  return SameText(common, aHost);
}

// Whether the server's certificate chains up to one of aTrusted (an anchor anywhere in
// the chain, as a CA file's certificates are) and is valid for aHost; the reason if not.
std::string CheckAgainst(HINTERNET aRequest, const std::vector<PCCERT_CONTEXT>& aTrusted,
                         const std::wstring& aHost) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  // The server certificate's context is owned here and freed at the end on every path.
  if (!WinHttpQueryOption(aRequest, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) ||
      server == nullptr)
    return "the server showed no certificate";
  // A memory store of the CA file's certificates, handed to chain building as extra certificates.
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  for (PCCERT_CONTEXT c : aTrusted)
    CertAddCertificateContextToStore(extra, c, CERT_STORE_ADD_ALWAYS, nullptr);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  std::string reason;
  if (!CertGetCertificateChain(nullptr, server, nullptr, extra, &para, 0, nullptr, &chain) ||
      chain == nullptr || chain->cChain == 0) {
    reason = "its chain could not be built";
  } else {
    // Only the first simple chain is examined.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    bool anchored = false;
    // Any element, the server's own certificate included, that equals a certificate of the file
    // anchors the chain.
    for (DWORD i = 0; i < simple->cElement && !anchored; ++i)
      for (PCCERT_CONTEXT t : aTrusted)
        anchored = anchored || CertCompareCertificate(
                                   X509_ASN_ENCODING,
                                   simple->rgpElement[i]->pCertContext->pCertInfo, t->pCertInfo);
    // Errors from a root missing in the system's store, from revocation data that cannot be
    // reached, or from a partial chain are ignored. Any other status bit refuses the certificate.
    const DWORD ignored = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_PARTIAL_CHAIN;
    if (!anchored) {
      reason = "issued by an authority that is not trusted";
    } else if ((chain->TrustStatus.dwErrorStatus & ~ignored) != 0) {
      reason = "its chain is not valid (status " +
               std::to_string(chain->TrustStatus.dwErrorStatus) + ")";
    } else if (!NamesHost(server, aHost)) {
      reason = "issued for another host name";
    }
  }
  // Chain, store and server context are all released, whichever reason was set.
  if (chain != nullptr) CertFreeCertificateChain(chain);
  CertCloseStore(extra, 0);
  CertFreeCertificateContext(server);
  return reason;
}

}  // namespace

std::string HttpClient::Post(const std::string& aUrl, std::string_view aBody) {
  // Reset so that a failing call leaves no status code from an earlier one.
  fResponseCode = 0;
  Impl& impl = *fImpl;
  const Target target = ParseUrl(aUrl);
  const ULONGLONG start = GetTickCount64();
  // The time left of the whole-request limit, for each step's own timeout.
  const auto remaining = [&]() -> int {
    // RequestLimit is the whole call's budget in milliseconds. A limit of 30000 with 12000 spent
    // leaves 18000, and once the budget is spent the lambda throws.
    if (RequestLimit <= 0) return 0;  // no limit: WinHTTP's own timeouts
    const ULONGLONG spent = GetTickCount64() - start;
    if (spent >= static_cast<ULONGLONG>(RequestLimit))
      throw HttpError("Operation timed out after " + std::to_string(spent) + " milliseconds");
    return RequestLimit - static_cast<int>(spent);
  };
  // The failure of the WinHTTP call just made: aWhat (built by the caller from the error
  // code, which is read first, before anything else can change it) and WinHTTP's reason.
  const auto fail = [&](const std::function<std::string(DWORD)>& aWhat) -> HttpError {
    const DWORD code = GetLastError();
    std::string message = aWhat(code) + ": " + WinHttpMessage(code);
    // This wording applies only when no secure-failure status arrived; with one, the branch below
    // names the certificate's reasons.
    if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && impl.secureFailure == 0) {
      // Wine reports a refused certificate as a failure of the secure channel.
      message = aWhat(code) +
                ": secure connection failed (the server certificate was refused or the TLS "
                "handshake failed): " +
                WinHttpMessage(code);
    } else if (IsCertificateError(code) || impl.secureFailure != 0) {
      const std::string reason = CertificateReason(impl.secureFailure);
      message = aWhat(code) + ": server certificate refused" +
                (reason.empty() ? "" : " (" + reason + ")") + ": " + WinHttpMessage(code);
    }
    // Cleared so that this failure's certificate flags cannot colour a later error.
    impl.secureFailure = 0;
    return HttpError(message);
  };
  // Names the target in every failure text, for example "example.org port 443".
  const std::string where = win32::Narrow(target.host) + " port " + std::to_string(target.port);

  // The session is created once per client and kept until Disconnect. Its status callback is set
  // with it, so every request's secure failures are seen.
  if (impl.session == nullptr) {
    // The URL is reached directly: no proxy of the system's or the environment's settings.
    impl.session = WinHttpOpen(L"ZPPA_PLANET_10", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (impl.session == nullptr)
      throw fail([](DWORD) { return std::string("The HTTP client could not be created"); });
    WinHttpSetStatusCallback(impl.session, &Impl::OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);
  }
  // The connection handle is replaced only when host or port change; otherwise it is reused for
  // the next request.
  if (impl.connection == nullptr || impl.host != target.host || impl.port != target.port) {
    if (impl.connection != nullptr) WinHttpCloseHandle(impl.connection);
    impl.connection = WinHttpConnect(impl.session, target.host.c_str(), target.port, 0);
    if (impl.connection == nullptr) throw fail([&](DWORD) { return "Could not reach " + where; });
    impl.host = target.host;
    impl.port = target.port;
  }
  std::vector<PCCERT_CONTEXT> trusted;
  // Frees the certificates read from the CA file when Post returns or throws.
  struct FreeCertificates {
    std::vector<PCCERT_CONTEXT>& list;
    ~FreeCertificates() {
      for (PCCERT_CONTEXT c : list)
        CertFreeCertificateContext(c);
    }
  } freeTrusted{trusted};
  // The CA file is read again for each secure request. A file without certificates raises
  // HttpError before anything is sent.
  if (target.secure && !TrustedCAFile.empty()) trusted = ReadCertificates(TrustedCAFile);

  // Digest is answered only when a user name or a password is set.
  const bool credentials = !UserName.empty() || !Password.empty();
  bool customContentType = false;
  bool customAuthorization = false;
  // Header names are compared without case. A caller's Content-Type replaces the default one, and
  // a caller's Authorization suppresses both Basic and Digest.
  for (const auto& header : fHeaders) {
    customContentType = customContentType || SameName(header.first, "Content-Type");
    customAuthorization = customAuthorization || SameName(header.first, "Authorization");
  }
  std::string headerText;
  if (!customContentType && !ContentType.empty())
    headerText += "Content-Type: " + ContentType + "\r\n";
  for (const auto& [name, value] : fHeaders)
    headerText += name + ": " + value + "\r\n";
  // Empty unless Basic applies; after a Digest challenge it holds the computed answer for the
  // second pass.
  std::string authorization;
  // Basic goes with the request even with an empty user name and password.
  if (AuthScheme == HttpAuthScheme::Basic && !customAuthorization)
    authorization = "Basic " + Base64(UserName + ":" + Password);

  // At most two passes: the second follows only a Digest 401 on the first, and every other path
  // returns or throws.
  for (int attempt = 0;; ++attempt) {
    // Each pass gets a fresh request handle, closed by RequestHandle when the pass ends.
    RequestHandle request(WinHttpOpenRequest(
        impl.connection, L"POST", target.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.Get() == nullptr) throw fail([&](DWORD) { return "Could not reach " + where; });
    HINTERNET r = request.Get();
    // Redirects, cookies, WinHTTP's own authentication and keep-alive are switched off, so a 3xx
    // or a 401 reaches the code below unchanged.
    DWORD option = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &option, sizeof option);
    option = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION |
             WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &option, sizeof option);
    // The high autologon level keeps WinHTTP from sending the user's Windows credentials by
    // itself.
    option = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(r, WINHTTP_OPTION_AUTOLOGON_POLICY, &option, sizeof option);
    // Only with certificates read from a CA file.
    if (!trusted.empty()) {
      // The authority and the host name are checked below against the file's
      // certificates instead of the system's store; WinHTTP still checks the validity
      // period.
      option = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &option, sizeof option);
    }
    // Impl's address is the context the status callback receives. Impl outlives the request, which
    // ends within this call.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&impl);
    WinHttpSetOption(r, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // Gives each step the time left of the budget, or 60 s when there is no limit. The connect
    // timeout is capped by that: with 10000 ms left and ConnectTimeout 15000, both are 10000.
    const auto setTimeouts = [&] {
      const int left = remaining();
      const int limit = left > 0 ? left : 60000;
      const int connect = ConnectTimeout > 0 ? std::min(ConnectTimeout, limit) : limit;
      WinHttpSetTimeouts(r, limit, connect, limit, limit);
      // The wait for the answer's headers has a timeout of its own (WinHTTP's default: 90 s,
      // Wine's: none).
      DWORD wait = static_cast<DWORD>(limit);
      WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    };
    // Called again before each write, the response wait and each read, so the budget shrinks step
    // by step and throws once it is spent.
    setTimeouts();
    std::string headers = headerText;
    // Added per pass: the Basic value from the start, or the Digest answer on the second pass.
    if (!authorization.empty()) headers += "Authorization: " + authorization + "\r\n";
    const std::wstring wideHeaders = win32::Widen(headers);
    // Cleared so only this request's flags are seen. The send below announces the body's total
    // length but sends no data, so the connection and TLS handshake complete before any byte of it
    // is written.
    impl.secureFailure = 0;
    // The headers first, the body once the server's certificate has been checked.
    if (!WinHttpSendRequest(
            r, wideHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideHeaders.c_str(),
            static_cast<DWORD>(wideHeaders.size()), WINHTTP_NO_REQUEST_DATA, 0,
            static_cast<DWORD>(aBody.size()), 0))
      throw fail([&](DWORD aCode) {
        // Failures before a connection exists are reported as "Failed to connect to", and all
        // others as "Sending to ... failed".
        return aCode == ERROR_WINHTTP_CANNOT_CONNECT || aCode == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                       aCode == ERROR_WINHTTP_TIMEOUT || aCode == WSAETIMEDOUT ||
                       aCode == WSAECONNREFUSED
                   ? "Failed to connect to " + where
                   : "Sending to " + where + " failed";
      });
    if (!trusted.empty()) {
      // The check made here takes the place of the two that WinHTTP was told to ignore. A refusal
      // throws before any byte of the body is sent.
      const std::string reason = CheckAgainst(r, trusted, target.host);
      if (!reason.empty()) throw HttpError("Server certificate refused: " + reason);
    }
    // The body goes in pieces of at most 64 KiB, each with fresh timeouts. A write that takes
    // nothing throws rather than looping forever.
    for (std::size_t sent = 0; sent < aBody.size();) {
      setTimeouts();
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(aBody.size() - sent, 65536));
      DWORD written = 0;
      if (!WinHttpWriteData(r, aBody.data() + sent, chunk, &written) || written == 0)
        throw fail([&](DWORD) { return "Sending to " + where + " failed"; });
      sent += written;
    }
    setTimeouts();
    if (!WinHttpReceiveResponse(r, nullptr))
      throw fail([&](DWORD) { return "No answer from " + where; });

    DWORD status = 0;
    DWORD size = sizeof status;
    // The status is queried as a number, and it stays 0 if the query fails.
    WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    fResponseCode = static_cast<int>(status);
    const std::string version = ResponseHeader(r, WINHTTP_QUERY_VERSION).value_or("HTTP/1.1");
    // The status line is rebuilt from its parts, for example "HTTP/1.1 404 Not Found". Trim drops
    // the trailing space when the reason text is empty. It becomes the error text for any non-2xx
    // status.
    const std::string statusLine = Trim(version + " " + std::to_string(status) + " " +
                                        ResponseHeader(r, WINHTTP_QUERY_STATUS_TEXT).value_or(""));
    const std::string contentType = ResponseHeader(r, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
    std::optional<unsigned long long> contentLength;
    // A Content-Length that does not parse is ignored, as if none had been sent.
    if (auto text = ResponseHeader(r, WINHTTP_QUERY_CONTENT_LENGTH)) {
      try {
        contentLength = std::stoull(*text);
      } catch (const std::exception&) {
      }
    }
    // A declared length above the cap is refused before reading. The read loop checks again for
    // bodies that declare no length.
    if (contentLength && *contentLength > kMaxResponseSize)
      throw HttpError("Response larger than " + std::to_string(kMaxResponseSize) + " bytes");

    std::string body;
    for (;;) {
      setTimeouts();
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(r, &available))
        throw fail([&](DWORD) { return "Receiving from " + where + " failed"; });
      // Nothing more available means the body is complete.
      if (available == 0) break;
      if (body.size() + available > kMaxResponseSize)
        throw HttpError("Response larger than " + std::to_string(kMaxResponseSize) + " bytes");
      const std::size_t at = body.size();
      body.resize(at + available);
      DWORD got = 0;
      if (!WinHttpReadData(r, body.data() + at, available, &got))
        throw fail([&](DWORD) { return "Receiving from " + where + " failed"; });
      // The body is trimmed to what was actually read, which can be less than was available.
      body.resize(at + got);
      if (got == 0) break;
    }
    // Fewer bytes than the declared length means the connection closed early.
    if (contentLength && body.size() < *contentLength)
      throw HttpError("Transfer closed with " + std::to_string(*contentLength - body.size()) +
                      " bytes remaining to read");
    // A Digest challenge is answered once (on a new connection).
    if (status == 401 && attempt == 0 && AuthScheme == HttpAuthScheme::Digest && credentials &&
        !customAuthorization) {
      std::optional<std::string> answer;
      // Walks the WWW-Authenticate headers in order and takes the first Digest challenge that
      // DigestAnswer can answer; challenges of other schemes are skipped.
      for (DWORD index = 0; !answer;) {
        const DWORD before = index;
        auto challenge = ResponseHeader(r, WINHTTP_QUERY_WWW_AUTHENTICATE, &index);
        if (!challenge) break;
        // The first 7 characters, "Digest ", are compared without case, and the rest is the
        // parameter list.
        if (challenge->size() > 7 && SameName(challenge->substr(0, 7), "Digest "))
          answer =
              DigestAnswer(std::string_view(*challenge).substr(7), UserName, Password, target.uri);
        // Moves on by hand if the index did not advance, so the same header is never read forever.
        if (index == before) ++index;
      }
      if (answer) {
        authorization = *answer;
        // The next pass sends the answer in a new request. When no challenge could be answered,
        // the 401 falls through to the error below.
        continue;
      }
    }
    // Any status outside 200-299 raises HttpError with the status line, after the whole body has
    // been read.
    if (status < 200 || status > 299) throw HttpError(statusLine);
    return DecodeBody(contentType, body);
  }
}

// Always false, since keep-alive is switched off on every request.
bool HttpClient::Connected() {
  return false;  // no connection outlives its request
}

void HttpClient::Disconnect() {
  // Closing the session closes the connections of its pool; a new one serves the next
  // request.
  fImpl->Close();
}

}  // namespace zp::platform
