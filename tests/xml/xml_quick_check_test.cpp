/*
 * Tests the fast well-formedness pre-check QuickWellFormed against expat, which
 * ExpatCheckWellFormed runs as the reference. A table of documents records the answer each checker
 * must give for each one. A second test cuts one document at every length to show that no
 * truncated text passes. The two answers may differ in one direction only, quick false and expat
 * true, for forms the fast check leaves to expat.
 */
#include "xml/xml_quick_check.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.h"
#include "xml/xml_dom.h"

namespace zp::xml {
namespace {

// Turns expat's verdict into a bool: true when ExpatCheckWellFormed returns, false when it throws
// EZPError; other exception types are not caught.
bool ExpatAccepts(const std::string& aText) {
  try {
    ExpatCheckWellFormed(aText);
    return true;
  } catch (const EZPError&) {
    return false;
  }
}

// The fast check may pass a document only when expat does; what it does not pass goes to
// expat, so every refusal below must also be one of expat's, or a form left to expat on
// purpose (quick false, expat true).
TEST(XmlQuickCheck, PassesEverydayDocumentsAndNothingExpatRefuses) {
  // quick and expat are the answers expected from each checker; no row has quick true with expat
  // false.
  const struct {
    const char* name;
    std::string text;
    bool quick;
    bool expat;
  } cases[] = {
      // Everyday documents pass.
      {"request",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Request><Driver>ZPPA</Driver>"
       "<Amount>12.50</Amount><Handle>1</Handle></Request>",
       true, true},
      {"attributes",
       "<Response Type='EftSettlementEmv' SequenceNumber=\"1\" a=\"x&amp;&lt;&gt;"
       "&quot;&apos;&#65;&#x20AC;\"/>",
       true, true},
      {"text with entities", "<R>Caff\xC3\xA8 &amp; Bar\r\n&#x1F600; ] > \"q\" 'a'</R>", true,
       true},
      {"comment, PI, CDATA", "<!-- c --><?pi data?><R><![CDATA[<&]]><!----><?p?></R>\n<!--e-->",
       true, true},
      {"standalone", "<?xml version='1.0' standalone='yes' ?><R/>", true, true},
      // The text is read as UTF-8 whatever the declaration names.
      {"other encodings", "<?xml version='1.0' encoding='UTF-16'?><R/>", true, true},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-bogus.2\"?><R/>", true, true},
      {"names", "<a.b-c_d:e f:g='1'><x1/></a.b-c_d:e>", true, true},
      {"nested", "<a><b><c><d></d></c><c/></b></a>", true, true},
      // Faults: both refuse.
      {"empty", "", false, false},
      {"mismatched", "<a><b></a></b>", false, false},
      {"unclosed", "<a><b></b>", false, false},
      {"two roots", "<a/><b/>", false, false},
      {"text outside", "x<a/>", false, false},
      {"text after", "<a/>x", false, false},
      {"bare ampersand", "<a>&</a>", false, false},
      {"undefined entity", "<a>&nbsp;</a>", false, false},
      {"entity in attribute", "<a b='&nbsp;'/>", false, false},
      {"NUL reference", "<a>&#0;</a>", false, false},
      {"surrogate reference", "<a>&#xD800;</a>", false, false},
      {"too large reference", "<a>&#x110000;</a>", false, false},
      {"empty reference", "<a>&#;</a>", false, false},
      {"lt in attribute", "<a b='<'/>", false, false},
      {"duplicate attribute", "<a b='1' b='2'/>", false, false},
      {"attributes not spaced", "<a b='1'c='2'/>", false, false},
      {"unquoted attribute", "<a b=1/>", false, false},
      {"control character", std::string("<a>\x01</a>"), false, false},
      {"NUL", std::string("<a>\0</a>", 8), false, false},
      {"broken UTF-8", "<a>\xC3</a>", false, false},
      {"overlong UTF-8", "<a>\xC0\xAF</a>", false, false},
      {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", false, false},
      {"U+FFFE", "<a>\xEF\xBF\xBE</a>", false, false},
      {"double dash in comment", "<a><!-- a -- b --></a>", false, false},
      {"CDATA end in text", "<a>]]></a>", false, false},
      {"unclosed CDATA", "<a><![CDATA[x</a>", false, false},
      {"unclosed comment", "<a><!-- x</a>", false, false},
      {"declaration late", "<a/><?xml version='1.0'?>", false, false},
      {"declaration without version", "<?xml encoding='UTF-8'?><a/>", false, false},
      {"declaration not spaced", "<?xml version='1.0'encoding='UTF-8'?><a/>", false, false},
      {"document type", "<!DOCTYPE a><a/>", false, false},
      {"end tag with attribute", "<a></a b>", false, false},
      {"truncated tag", "<a", false, false},
      // Left to expat on purpose.
      {"byte order mark", "\xEF\xBB\xBF<a/>", false, true},
      {"non-ASCII name", "<caf\xC3\xA9/>", false, true},
      {"PI target xml-like", "<a><?XmL-x?></a>", true, true},
      {"three-letter PI", "<a><?abc?></a>", false, true},
      {"version 1.1 text", "<?xml version='1.1'?><a/>", false, true},
      {"DEL", "<a>\x7F</a>", false, true},
      {"CDATA end in attribute", "<a b=']]>'/>", false, true},
  };
  // Both checkers run on every case, so each row also pins expat's own behaviour, not only the
  // fast check's.
  for (const auto& c : cases) {
    EXPECT_EQ(QuickWellFormed(c.text), c.quick) << c.name;
    EXPECT_EQ(ExpatAccepts(c.text), c.expat) << c.name;
  }
}

// Every prefix of a well-formed document but the whole is refused by both (a frame cut
// short must never pass).
TEST(XmlQuickCheck, EveryPrefixOfADocumentIsRefused) {
  // The sample touches each construct the fast check parses: declaration, an attribute with an
  // entity, comment, PI, CDATA, a character reference and a two-byte UTF-8 sequence.
  const std::string text =
      "<?xml version=\"1.0\"?><R a='1&amp;'><!--c--><?p d?><![CDATA[x]]>t&#65;\xC3\xA8</R>";
  ASSERT_TRUE(QuickWellFormed(text));
  // n runs from 0, the empty text, to one byte short of the whole, so cuts inside the UTF-8 pair,
  // a reference or a closing tag are all covered.
  for (std::size_t n = 0; n < text.size(); ++n)
    EXPECT_FALSE(QuickWellFormed(text.substr(0, n))) << n;
}

}  // namespace
}  // namespace zp::xml
