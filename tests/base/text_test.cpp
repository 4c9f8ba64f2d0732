/*
 * Tests the text helpers: conversion between UTF-8 and UTF-16, where invalid input becomes U+FFFD;
 * lengths and prefixes measured in UTF-16 code units; hex dumps; single-byte conversions; case
 * mapping and substitution; and one-megabyte inputs.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace zp::text {
namespace {

TEST(Text, Utf8AndUtf16RoundTripAndRepairInvalidInput) {
  EXPECT_EQ(Utf8ToUtf16("A\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::u16string{u'A', 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(u"A\u20AC\U0001F600"), "A\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Invalid UTF-8: stray continuation, truncated sequence, overlong form, surrogate.
  EXPECT_EQ(Utf8ToUtf16("\x80"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
  // The overlong form is rejected byte by byte, so each of its two bytes gives its own replacement
  // character.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  // An encoded surrogate gives three replacements, one for each of its three bytes.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // Unpaired surrogates in UTF-16.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
  // SanitizeUtf8 stays UTF-8 but replaces the invalid byte with the UTF-8 form of U+FFFD.
  EXPECT_EQ(SanitizeUtf8("ok\xFF"), "ok\xEF\xBF\xBD");
}

TEST(Text, LengthsAndCutsCountUtf16CodeUnits) {
  EXPECT_EQ(Utf16Length("\xC3\xA8"), 1u);          // è
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);  // emoji: a surrogate pair
  EXPECT_EQ(Utf16Left("ABCDEFGHIJKLMN", 10), "ABCDEFGHIJ");
  // The count is in code units, not bytes: 2 keeps two 2-byte characters, so 4 bytes.
  EXPECT_EQ(Utf16Left("\xC3\xA8\xC3\xA8\xC3\xA8", 2), "\xC3\xA8\xC3\xA8");
  EXPECT_EQ(Utf16Left("ab", 0), "");
}

TEST(Text, HexFormOfEachCodeUnit) {
  // Each code unit is written in lowercase hex, separated by single spaces.
  EXPECT_EQ(TextToHex("A\r\xE2\x82\xAC"), "41 0d 20ac");
  EXPECT_EQ(TextToHex(""), "");
  EXPECT_EQ(TextToHex("AB"), "41 42");
  EXPECT_EQ(TextToHex("\xC3\xA8"), "e8");
  EXPECT_EQ(TextToHex("\xF0\x9F\x98\x80"), "d83d de00");
  // Units get at least two digits and more when needed, so 0x100 is written as "100".
  EXPECT_EQ(TextToHex("\xC4\x80"), "100");
}

TEST(Text, BytesAndCharacters) {
  const Bytes b{0x41, 0xC3, 0xA9};
  EXPECT_EQ(BytesToAsciiText(b), "A\xEF\xBF\xBD\xEF\xBF\xBD");
  // Latin-1 maps each byte to the code point of the same value, so each byte above 0x7F becomes
  // two UTF-8 bytes.
  EXPECT_EQ(BytesToLatin1Text(b.data(), b.size()), "A\xC3\x83\xC2\xA9");
  // A character with no single-byte form becomes '?'.
  EXPECT_EQ(TextToSingleBytes("A\xE2\x82\xAC\xC3\xA9"), (Bytes{0x41, '?', 0xE9}));
}

TEST(Text, CaseMappingAndReplace) {
  EXPECT_EQ(LowerCase("TCP"), "tcp");
  EXPECT_EQ(LowerCase("\xC3\x80X"), "\xC3\xA0x");  // À -> à
  EXPECT_EQ(UpperCase("last"), "LAST");
  EXPECT_EQ(AsciiUpperCase("l\xC3\xA0st"), "L\xC3\xA0ST");
  EXPECT_EQ(ReplaceAll("a&b&&", "&", "&amp;"), "a&amp;b&amp;&amp;");
  // An empty pattern leaves the input unchanged rather than matching everywhere.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(Text, MegabyteInputs) {
  const std::string big(1 << 20, '\xE2');  // a megabyte of truncated sequences
  // Each lone lead byte gives one U+FFFD, so the output has as many units as the input has bytes.
  EXPECT_EQ(Utf8ToUtf16(big).size(), big.size());
  const std::string ascii(1 << 20, 'a');
  EXPECT_EQ(Utf16Length(ascii), ascii.size());
  // Two digits per unit plus a space between units: n units give 2n + (n - 1) = 3n - 1 characters.
  EXPECT_EQ(TextToHex(ascii).size(), ascii.size() * 3 - 1);
}

}  // namespace
}  // namespace zp::text
