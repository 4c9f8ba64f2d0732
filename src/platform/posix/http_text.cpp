// The text side of the HTTP client, apart from the transfer: the custom request headers
// and the decoding of an answer's body by its charset (iconv).  The fuzz builds keep this
// file while an in-memory client replaces the transfer, so both meet real answers.
#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "platform/http_client.h"
#include "platform/shared/http_text.h"

namespace zp::platform {
namespace {

using http::CharsetOf;

// The length of the well-formed UTF-8 sequence at aText[aPos]: no overlong form, no
// surrogate, nothing above U+10FFFF; 0 when none starts there.
std::size_t Utf8SequenceAt(std::string_view aText, std::size_t aPos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(aText[i]); };
  const unsigned char lead = at(aPos);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (aText.size() - aPos < n || at(aPos + 1) < low || at(aPos + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (at(aPos + i) < 0x80 || at(aPos + i) > 0xBF) return 0;
  return n;
}

bool IsUtf8(std::string_view aText) {
  for (std::size_t pos = 0; pos < aText.size();) {
    const std::size_t n = Utf8SequenceAt(aText, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

// aText with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string RepairedUtf8(std::string aText) {
  if (IsUtf8(aText)) return aText;
  std::string out;
  out.reserve(aText.size() + 16);
  for (std::size_t pos = 0; pos < aText.size();) {
    const std::size_t n = Utf8SequenceAt(aText, pos);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++pos;
    } else {
      out.append(aText, pos, n);
      pos += n;
    }
  }
  return out;
}

// aBytes converted from aCharset to UTF-8, each invalid byte as U+FFFD; nullopt when the
// charset is unknown.  The result is iconv's: see DecodeHttpBody for what it lets through.
std::optional<std::string> ToUtf8(const std::string& aCharset, std::string_view aBytes) {
  iconv_t cd = iconv_open("UTF-8", aCharset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(aBytes.data());
  std::size_t inLeft = aBytes.size();
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end: the byte is not text.
    out.append("\xEF\xBF\xBD");
    ++in;
    --inLeft;
  }
  char* dst = buffer;
  std::size_t dstLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);  // the end of a stateful encoding
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string DecodeHttpBody(std::string_view aContentType, std::string_view aBody) {
  const std::string charset = CharsetOf(aContentType);
  // iconv's UTF-8 reader takes lead bytes F5-F7 as code points above U+10FFFF and writes
  // them out again, and other charsets can decode to such values too: the caller is
  // promised UTF-8, so the result is checked here rather than trusted.
  if (!charset.empty()) {
    if (auto text = ToUtf8(charset, aBody)) return RepairedUtf8(std::move(*text));
  }
  if (IsUtf8(aBody)) return std::string(aBody);
  return ToUtf8("ISO-8859-1", aBody).value_or(std::string());
}

}  // namespace zp::platform
