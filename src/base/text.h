// Text rules of the system.  Text is UTF-8 std::string inside; wherever behaviour is
// defined per character (lengths, positions, hex dumps, single-byte encodings, bytes
// mapped to characters) it counts UTF-16 code units, and those rules live here only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zp::text {

using Bytes = std::vector<std::uint8_t>;

// UTF-8 to UTF-16 code units.  Invalid or truncated UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view aText);
// UTF-16 code units to UTF-8.  Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view aText);
// Replaces invalid UTF-8 sequences by U+FFFD; valid text comes back unchanged.
std::string SanitizeUtf8(std::string_view aText);
// The same, appended to aOut (no copy of its own for text that is already valid).
void AppendSanitizedUtf8(std::string& aOut, std::string_view aText);

// Number of UTF-16 code units the text occupies.
std::size_t Utf16Length(std::string_view aText);
// The first aCount UTF-16 code units of the text (a surrogate pair cut in half leaves
// its lone high half, which converts to U+FFFD).
std::string Utf16Left(std::string_view aText, std::size_t aCount);

// Lower-case and upper-case forms.  The letters of every script the locale knows are
// converted; the result has the same number of characters.
std::string LowerCase(std::string_view aText);
std::string UpperCase(std::string_view aText);
// Only the ASCII letters A-Z / a-z change.
std::string AsciiUpperCase(std::string_view aText);
std::string AsciiLowerCase(std::string_view aText);
// The text without blanks, tabs, CRs and LFs at either end.
std::string_view TrimBlanks(std::string_view aText);

// Hexadecimal form used by hex logging: each UTF-16 code unit in lower-case hex with at
// least two digits, separated by one blank ("A\r€" -> "41 0d 20ac").
std::string TextToHex(std::string_view aText);

// Bytes as 7-bit ASCII text: bytes below 128 map to themselves, others to U+FFFD.
std::string BytesToAsciiText(const std::uint8_t* aData, std::size_t aSize);
inline std::string BytesToAsciiText(const Bytes& aBytes) {
  return BytesToAsciiText(aBytes.data(), aBytes.size());
}
// Each byte becomes the character of the same value (0 to 255).
std::string BytesToLatin1Text(const std::uint8_t* aData, std::size_t aSize);
// One byte per UTF-16 code unit: the unit when below 256, otherwise '?'.
Bytes TextToSingleBytes(std::string_view aText);

Bytes ToBytes(std::string_view aText);

// Replaces every occurrence of aFrom by aTo.
std::string ReplaceAll(std::string aText, std::string_view aFrom, std::string_view aTo);

// Encodes text for a transport by Windows code page number: 0 one byte per UTF-16 code
// unit ('?' above 255), 1200 UTF-16LE, 1201 UTF-16BE, 20127 ASCII ('?' above 127), 65000
// UTF-7, 65001 UTF-8, other numbers through the system's converter.  Raises
// "Code page N is not supported" for a number the system does not know.
Bytes EncodeCodePage(int aCodePage, std::string_view aText);

}  // namespace zp::text
