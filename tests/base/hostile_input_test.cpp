// Random and malformed input through every text reader: nothing crashes, reads out of
// bounds or loops; failures are the system's error.
#include <gtest/gtest.h>

#include <random>

#include "base/currency.h"
#include "base/date_time.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/text.h"
#include "receipt/zp_receipt.h"
#include "xml/xml_dom.h"

namespace zp {
namespace {

// The length ranges from 0 to aMax-1. About one character in four is an arbitrary byte and the
// rest come from the alphabet; sizeof minus 1 leaves out the terminating NUL.
std::string RandomText(std::mt19937& aRng, std::size_t aMax) {
  static const char kAlphabet[] =
      "<>/&;=\"' abc0123456789.,-:TR\x03\x16\xC3\xA8\xE2\x82\xAC\xFF\xED\xA0\x80";
  std::string s(aRng() % aMax, ' ');
  for (char& c : s)
    c = (aRng() % 4 == 0) ? static_cast<char>(aRng()) : kAlphabet[aRng() % (sizeof kAlphabet - 1)];
  return s;
}

TEST(HostileInput, TextReadersNeverMisbehave) {
  // A fixed seed makes every run feed the same inputs, so any failure can be reproduced.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    const std::string t = RandomText(rng, 64);
    const std::u16string u = text::Utf8ToUtf16(t);
    // Whatever Utf8ToUtf16 produces must survive a round trip, and Utf16Length must agree with it.
    EXPECT_EQ(text::Utf8ToUtf16(text::Utf16ToUtf8(u)), u);
    EXPECT_EQ(text::Utf16Length(t), u.size());
    // Results are discarded; these calls only have to return.
    text::TextToHex(t);
    text::Utf16Left(t, rng() % 10);
    krptUtil::NormalizeText(t);
    Currency::TryParse(t);
    TryParseInt32(t);
    ExtractField(t, static_cast<int>(rng() % 5), ';', rng() % 2 == 0);
    TryParseRegionalDateTime(t, platform::RegionalSettings{});
    // EZPError is the expected failure; any other exception escapes the try and fails the test.
    for (auto* parse : {&ParseXmlDate, &ParseXmlDateTime}) {
      try {
        parse(t);
      } catch (const EZPError&) {
      }
    }
    try {
      krptUtil::DecodeEffects(t);
    } catch (const EZPError&) {
    }
  }
}

TEST(HostileInput, XmlDocumentsAndReaders) {
  std::mt19937 rng(777);
  const std::string seeds[] = {"<R><A>1</A><B>x</B></R>", "<R><A><B/></A></R>", "<R a='1'>t</R>"};
  for (int i = 0; i < 3000; ++i) {
    std::string doc = seeds[rng() % 3];
    // Mutate a few bytes.
    for (int m = 0; m < 3; ++m)
      doc[rng() % doc.size()] = static_cast<char>(rng());
    try {
      const xml::XmlDocument d = xml::XmlDocument::Parse(doc);
      const xml::XmlNode root = d.Root();
      for (const char* name : {"A", "B"}) {
        // Each name gets its own try, so a throw on "A" still leaves "B" to be read.
        try {
          krptUtil::GetNodeValueAsString(root, name);
          krptUtil::GetNodeValueAsInteger(root, name);
          krptUtil::GetNodeValueAsCurrency(root, name);
          krptUtil::GetNodeValueAsBoolean(root, name, false);
          krptUtil::GetNodeValueAsDateTime(root, name);
        } catch (const EZPError&) {
        }
      }
      // Serialize runs on every document that parsed, whatever the readers did.
      d.Serialize();
    } catch (const EZPError&) {
    }
  }
}

}  // namespace
}  // namespace zp
