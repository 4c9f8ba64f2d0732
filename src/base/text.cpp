/*
 * Converts between UTF-8, UTF-16 and byte encodings, and provides the character-wise helpers built
 * on them. DecodeUtf8 is the one UTF-8 decoder, and the conversions that read UTF-8 go through it,
 * so each bad byte becomes U+FFFD. AsciiRun scans eight bytes at a time, which lets the converters
 * copy plain ASCII without decoding. IsWellFormedUtf8 uses the same scan, so SanitizeUtf8 rebuilds
 * only damaged text. Case mapping and code pages other than the built-in ones are handed to the
 * platform layer.
 */
#include "base/text.h"

#include <cstring>

#include "base/errors.h"
#include "platform/codepage.h"
#include "platform/locale.h"

namespace zp::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at aPos, advancing aPos; invalid input yields U+FFFD and
// consumes one byte (the maximal-subpart rule is not needed here).
char32_t DecodeUtf8(std::string_view s, std::size_t& aPos) {
  const auto b0 = static_cast<std::uint8_t>(s[aPos]);
  if (b0 < 0x80) {
    ++aPos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte fixes the length and the payload bits: 110xxxxx for two bytes, 1110xxxx for
  // three, 11110xxx for four; a stray continuation byte and bytes from 0xF8 up are rejected.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++aPos;
    return kReplacement;
  }
  // A sequence that would run past the end of the text counts as one bad byte.
  if (aPos + static_cast<std::size_t>(len) > s.size()) {
    ++aPos;
    return kReplacement;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(s[aPos + static_cast<std::size_t>(i)]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed on failure, so the byte that broke the sequence is read
      // again as the start of the next one.
      ++aPos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogate code points and
  // values above U+10FFFF are rejected too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return kReplacement;
  }
  aPos += static_cast<std::size_t>(len);
  return cp;
}

// Assumes a code point no greater than U+10FFFF, which DecodeUtf8 and the surrogate join in
// Utf16ToUtf8 both ensure.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving D83D
    // (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200).
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Length of the run of ASCII bytes that starts at aPos (eight bytes at a time).
std::size_t AsciiRun(const char* aData, std::size_t aSize, std::size_t aPos) {
  std::size_t i = aPos;
  while (i + 8 <= aSize) {
    std::uint64_t word;
    // memcpy reads the word without any alignment requirement; a nonzero masked result means some
    // byte has its high bit set.
    std::memcpy(&word, aData + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
    i += 8;
  }
  // The byte loop finishes the tail, and also the word that stopped the fast loop, so the run ends
  // exactly at the first non-ASCII byte.
  while (i < aSize && static_cast<std::uint8_t>(aData[i]) < 0x80)
    ++i;
  return i - aPos;
}

bool IsAscii(std::string_view s) {
  return AsciiRun(s.data(), s.size(), 0) == s.size();
}

// Whether the text is UTF-8 that DecodeUtf8 reads without a replacement: every
// multi-byte sequence well formed, not overlong, no surrogate, nothing above U+10FFFF.
bool IsWellFormedUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    pos += AsciiRun(s.data(), s.size(), pos);
    if (pos == s.size()) break;
    const std::size_t start = pos;
    DecodeUtf8(s, pos);
    if (pos - start == 1) return false;  // a lead byte that did not start a sequence
  }
  return true;
}

template <typename F>
std::string MapCodePoints(std::string_view aText, F aMap) {
  std::string out;
  out.reserve(aText.size());
  std::size_t pos = 0;
  while (pos < aText.size())
    AppendUtf8(out, aMap(DecodeUtf8(aText, pos)));
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out;
  // Each byte yields at most one code unit (a four-byte sequence gives two), so reserving the byte
  // count is enough.
  out.reserve(aText.size());
  std::size_t pos = 0;
  while (pos < aText.size()) {
    const std::size_t run = AsciiRun(aText.data(), aText.size(), pos);
    const std::size_t start = out.size();
    out.resize(start + run);
    for (std::size_t i = 0; i < run; ++i)
      out[start + i] = static_cast<char16_t>(aText[pos + i]);
    pos += run;
    // After each ASCII run, one non-ASCII sequence is decoded before scanning starts again.
    if (pos < aText.size()) AppendUtf16(out, DecodeUtf8(aText, pos));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    char32_t cp = aText[i];
    if (cp < 0x80) {
      // A run of ASCII is copied in one step (requests are mostly ASCII).
      std::size_t end = i + 1;
      while (end < aText.size() && aText[end] < 0x80)
        ++end;
      const std::size_t at = out.size();
      out.resize(at + (end - i));
      char* dst = out.data() + at;
      for (std::size_t k = i; k < end; ++k)
        *dst++ = static_cast<char>(aText[k]);
      i = end - 1;
      continue;
    }
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string SanitizeUtf8(std::string_view aText) {
  // Well-formed text is copied as it is; only damaged text is rebuilt code point by code point.
  if (IsWellFormedUtf8(aText)) return std::string(aText);
  return MapCodePoints(aText, [](char32_t c) { return c; });
}

void AppendSanitizedUtf8(std::string& aOut, std::string_view aText) {
  // Uses the same check as SanitizeUtf8, but valid text is appended directly, with no intermediate
  // string.
  if (IsWellFormedUtf8(aText)) {
    aOut.append(aText);
  } else {
    aOut += MapCodePoints(aText, [](char32_t c) { return c; });
  }
}

std::size_t Utf16Length(std::string_view aText) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < aText.size())
    n += DecodeUtf8(aText, pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Utf16Left(std::string_view aText, std::size_t aCount) {
  std::u16string units = Utf8ToUtf16(aText);
  // When the text already fits, nothing is cut and only sanitising is done, which gives the same
  // result as the round trip.
  if (units.size() <= aCount) return SanitizeUtf8(aText);
  units.resize(aCount);
  return Utf16ToUtf8(units);
}

std::string LowerCase(std::string_view aText) {
  // Pure ASCII takes the fast path; other text is mapped one code point at a time by the platform,
  // and damaged bytes come out as U+FFFD.
  if (IsAscii(aText)) return AsciiLowerCase(aText);
  return MapCodePoints(aText, platform::ToLowerCodePoint);
}

std::string UpperCase(std::string_view aText) {
  if (IsAscii(aText)) return AsciiUpperCase(aText);
  return MapCodePoints(aText, platform::ToUpperCodePoint);
}

std::string AsciiUpperCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string AsciiLowerCase(std::string_view aText) {
  std::string out(aText);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns a view into aText, so the caller's text must outlive the result.
std::string_view TrimBlanks(std::string_view aText) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!aText.empty() && blank(aText.front()))
    aText.remove_prefix(1);
  while (!aText.empty() && blank(aText.back()))
    aText.remove_suffix(1);
  return aText;
}

std::string TextToHex(std::string_view aText) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const std::u16string units = Utf8ToUtf16(aText);
  out.reserve(units.size() * 3);
  for (char16_t u : units) {
    if (!out.empty()) out.push_back(' ');
    // Units up to 0xFF always get two digits, with a leading zero; larger ones get three or four,
    // e.g. 0x100 gives "100". buf holds at most the four digits of a 16-bit unit.
    if (u > 0xFF) {
      // More than two digits, without leading zeros.
      char buf[4];
      int n = 0;
      for (unsigned v = u; v != 0; v >>= 4)
        buf[n++] = kDigits[v & 0xF];
      while (n > 0)
        out.push_back(buf[--n]);
    } else {
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 0xF]);
    }
  }
  return out;
}

std::string BytesToAsciiText(const std::uint8_t* aData, std::size_t aSize) {
  std::string out;
  out.reserve(aSize);
  const char* data = reinterpret_cast<const char*>(aData);
  std::size_t i = 0;
  while (i < aSize) {
    const std::size_t run = AsciiRun(data, aSize, i);
    out.append(data + i, run);
    i += run;
    if (i < aSize) {
      // Each byte from 0x80 up becomes one U+FFFD, written as its three UTF-8 bytes.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string BytesToLatin1Text(const std::uint8_t* aData, std::size_t aSize) {
  std::string out;
  out.reserve(aSize);
  for (std::size_t i = 0; i < aSize; ++i)
    AppendUtf8(out, aData[i]);
  return out;
}

Bytes TextToSingleBytes(std::string_view aText) {
  Bytes out;
  out.reserve(aText.size());
  // Works on UTF-16 units, so a character above U+FFFF gives two '?' bytes.
  for (char16_t u : Utf8ToUtf16(aText))
    out.push_back(u < 0x100 ? static_cast<std::uint8_t>(u) : std::uint8_t{'?'});
  return out;
}

Bytes ToBytes(std::string_view aText) {
  return Bytes(aText.begin(), aText.end());
}

std::string ToString(const Bytes& aBytes) {
  return std::string(aBytes.begin(), aBytes.end());
}

std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo) {
  // An empty pattern would match at every position without end, so the text is returned unchanged.
  if (aFrom.empty()) return aText;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = aText.find(aFrom, pos)) != std::string::npos;
       pos = hit + aFrom.size()) {
    out.append(aText, pos, hit - pos);
    out.append(aTo);
  }
  // pos stays 0 only when nothing matched, so the text is returned without building a copy.
  if (pos == 0) return aText;
  out.append(aText, pos, std::string::npos);
  return out;
}

namespace {

Bytes EncodeUtf7(std::string_view aText) {
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Characters in this set are written as themselves; '+' is escaped as "+-"; any other character
  // starts a base64 run.
  auto direct = [](char16_t u) {
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
           std::u16string_view(u"'(),-./:? \t\r\n").find(u) != std::u16string_view::npos;
  };
  Bytes out;
  const std::u16string units = Utf8ToUtf16(aText);
  for (std::size_t i = 0; i < units.size();) {
    const char16_t u = units[i];
    if (direct(u)) {
      out.push_back(static_cast<std::uint8_t>(u));
      ++i;
    } else if (u == '+') {
      out.push_back('+');
      out.push_back('-');
      ++i;
    } else {
      // A run of other characters as modified base64 of their UTF-16BE code units.
      out.push_back('+');
      std::uint32_t bits = 0;
      int nbits = 0;
      for (; i < units.size() && !direct(units[i]) && units[i] != '+'; ++i) {
        // Only the low bits still pending matter: at most five are left before the next 16 are
        // shifted in, so 32 bits are enough.
        bits = (bits << 16) | units[i];
        nbits += 16;
        while (nbits >= 6) {
          nbits -= 6;
          out.push_back(static_cast<std::uint8_t>(kBase64[(bits >> nbits) & 0x3F]));
        }
      }
      // Leftover bits are padded with zeros to make one more digit, and every run is closed by
      // '-': "£" (U+00A3) encodes as "+AKM-".
      if (nbits > 0)
        out.push_back(static_cast<std::uint8_t>(kBase64[(bits << (6 - nbits)) & 0x3F]));
      out.push_back('-');
    }
  }
  return out;
}

}  // namespace

Bytes EncodeCodePage(int aCodePage, std::string_view aText) {
  switch (aCodePage) {
    case 0:
      return TextToSingleBytes(aText);
    case 1200:
    case 1201: {
      Bytes out;
      for (char16_t u : Utf8ToUtf16(aText)) {
        // 1200 writes each unit low byte first and 1201 high byte first; no byte-order mark is
        // added.
        const auto lo = static_cast<std::uint8_t>(u & 0xFF);
        const auto hi = static_cast<std::uint8_t>(u >> 8);
        out.push_back(aCodePage == 1200 ? lo : hi);
        out.push_back(aCodePage == 1200 ? hi : lo);
      }
      return out;
    }
    case 20127: {
      Bytes out;
      for (char16_t u : Utf8ToUtf16(aText))
        out.push_back(u < 0x80 ? static_cast<std::uint8_t>(u) : std::uint8_t{'?'});
      return out;
    }
    case 65000:
      return EncodeUtf7(aText);
    case 65001:
      return ToBytes(SanitizeUtf8(aText));
    default:
      break;
  }
  // Any other number is passed, with its text sanitised, to the platform converter; when it gives
  // no result the number is reported as unsupported.
  if (auto bytes = platform::EncodeWithCodePage(aCodePage, SanitizeUtf8(aText))) return *bytes;
  throw EZPError("Code page " + std::to_string(aCodePage) + " is not supported");
}

}  // namespace zp::text
