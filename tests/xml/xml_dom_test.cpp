/*
 * Checks the XML document layer through its public calls. Parse must refuse malformed text with an
 * EZPError whose message gives the fault with its line and column, must refuse any document type
 * declaration, and must read well-formed text. The later tests cover child lookup, the rules of
 * Text, building and serialising a document, name checks, and very large or deeply nested input.
 * ParseError is the shared helper that turns one parse into the message it threw.
 */
#include "xml/xml_dom.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace zp::xml {
namespace {

// Returns the what() text of the EZPError that Parse throws, or "(parsed)" when Parse succeeds, so
// an unexpected success shows up as a mismatch against the expected message; any other exception
// type escapes and fails the test.
std::string ParseError(std::string_view aText) {
  try {
    XmlDocument::Parse(aText);
  } catch (const EZPError& e) {
    return e.what();
  }
  return "(parsed)";
}

TEST(XmlDom, TextThatIsNotWellFormedIsRefusedWithTheFaultAndItsPosition) {
  const struct {
    const char* name;
    // A std::string rather than a pointer so that the literal NUL case can carry its embedded zero
    // byte, built with an explicit length of 9.
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "XML document has no root element"},
      {"blanks", "   ", "XML document has no root element"},
      {"declaration only", "<?xml version=\"1.0\"?>", "XML document has no root element"},
      {"unclosed root", "<a>", "XML parse error: no element found at line 1, column 4"},
      {"crossed tags", "<a><b></a>", "XML parse error: mismatched tag at line 1, column 9"},
      {"text after the root", "<R/>tail",
       "XML parse error: junk after document element at line 1, column 5"},
      {"second root", "<R></R>\r\n<S/>",
       "XML parse error: junk after document element at line 2, column 1"},
      {"text before the root", "not xml<R/>", "XML parse error: syntax error at line 1, column 1"},
      {"bare ampersand", "<R>\n  a & b</R>",
       "XML parse error: not well-formed (invalid token) at line 2, column 6"},
      {"undeclared entity", "<R>&nbsp;</R>",
       "XML parse error: undefined entity at line 1, column 4"},
      {"reference to NUL", "<R>&#0;</R>",
       "XML parse error: reference to invalid character number at line 1, column 4"},
      {"reference to U+0001", "<R>&#x1;</R>",
       "XML parse error: reference to invalid character number at line 1, column 4"},
      {"literal U+0001", "<R>a\x01</R>",
       "XML parse error: not well-formed (invalid token) at line 1, column 5"},
      {"literal NUL", std::string("<R>a\0</R>", 9),
       "XML parse error: not well-formed (invalid token) at line 1, column 5"},
      {"literal ESC in an attribute", "<R a=\"\x1B\"/>",
       "XML parse error: not well-formed (invalid token) at line 1, column 7"},
      {"< in an attribute", "<R a=\"x<y\"/>",
       "XML parse error: not well-formed (invalid token) at line 1, column 8"},
      {"duplicate attribute", "<R a=\"1\" a=\"2\"/>",
       "XML parse error: duplicate attribute at line 1, column 10"},
      {"unclosed comment", "<R><!-- open</R>",
       "XML parse error: unclosed token at line 1, column 4"},
      {"unclosed processing instruction", "<R/><?pi open",
       "XML parse error: unclosed token at line 1, column 5"},
      {"blank before the declaration", " <?xml version=\"1.0\"?><R/>",
       "XML parse error: XML or text declaration not at start of entity at line 1, column 2"},
      {"invalid UTF-8", "<R>\xFF\xFE</R>",
       "XML parse error: not well-formed (invalid token) at line 1, column 4"},
      {"U+FFFE", "<R>\xEF\xBF\xBE</R>",
       "XML parse error: not well-formed (invalid token) at line 1, column 4"},
  };
  // The case name is streamed into the failure message so a mismatch shows which case broke.
  for (const auto& c : cases)
    EXPECT_EQ(ParseError(c.text), c.message) << c.name;
}

TEST(XmlDom, DocumentTypeDeclarationsAreRefused) {
  // Every document that carries a DOCTYPE must fail with the DTD prohibition, whether it declares
  // nothing, an external entity, a value-changing entity or nested expanding entities.
  const char* cases[] = {
      "<!DOCTYPE r><r/>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/passwd\">]><r>&e;</r>",
      // An entity that would change a value, and one that would expand without bound.
      "<!DOCTYPE Response [<!ENTITY r \"R\">]><Response><Result>&r;</Result></Response>",
      "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><l>&c;&c;&c;&c;</l>",
  };
  // rfind with start 0 tests only for the message prefix; the second ParseError call in the
  // streamed text prints the full message when the prefix is missing.
  for (const char* text : cases)
    EXPECT_EQ(ParseError(text).rfind("XML parse error: DTD is prohibited at line ", 0), 0u)
        << text << ": " << ParseError(text);
  EXPECT_EQ(ParseError("<?xml version=\"1.0\"?>\n<!DOCTYPE r><r/>"),
            "XML parse error: DTD is prohibited at line 2, column 12");
}

TEST(XmlDom, WellFormedTextIsRead) {
  // CR LF inside content reads back as LF alone, so "\t\r\n" yields "\t\n", and &#x10FFFF; becomes
  // its four UTF-8 bytes.
  const struct {
    const char* name;
    std::string text;
    const char* value;  // the root's text
  } cases[] = {
      {"declaration naming UTF-16 (text converted from the host's string)",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><R>x</R>", "x"},
      {"byte-order mark", "\xEF\xBB\xBF<R>x</R>", "x"},
      {"blanks, comments and instructions around the root",
       "<!-- c -->\r\n<?pi x?>\t<R>x</R>\r\n<!-- d -->\n", "x"},
      {"allowed control characters", "<R>\t\r\n</R>", "\t\n"},
      {"character references", "<R>&#9;&#x41;&#x10FFFF;&lt;&amp;</R>", "\tA\xF4\x8F\xBF\xBF<&"},
      {"markup characters in a CDATA section", "<R><![CDATA[a & <b>]]></R>", "a & <b>"},
      {"> and quotes in text and attributes", "<R a='\"&gt;'>a > \"b\"</R>", "a > \"b\""},
      {"non-ASCII names and text", "<Prezzo>\xE2\x82\xAC 1</Prezzo>", "\xE2\x82\xAC 1"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels every failure in this iteration with the case name.
    SCOPED_TRACE(c.name);
    XmlDocument doc;
    // The document is declared first and assigned inside ASSERT_NO_THROW, so a throw ends the test
    // with the case named.
    ASSERT_NO_THROW(doc = XmlDocument::Parse(c.text));
    EXPECT_EQ(doc.Root().Text(), c.value);
  }
}

// Child matches names case-sensitively, so a and A differ. It returns the first match among direct
// children only, so the nested b yields a null node. ChildElements lists every element child, so
// both a elements count toward the 4.
TEST(XmlDom, ChildLookupIsExactAndDirect) {
  const XmlDocument doc =
      XmlDocument::Parse("<R><a>1</a><A>2</A><x><b>deep</b></x><a>second</a></R>");
  const XmlNode root = doc.Root();
  EXPECT_EQ(root.Name(), "R");
  EXPECT_EQ(root.Child("a").Text(), "1");
  EXPECT_EQ(root.Child("A").Text(), "2");
  EXPECT_TRUE(root.Child("b").IsNull());
  EXPECT_EQ(root.ChildElements().size(), 4u);
}

TEST(XmlDom, TextRules) {
  // Text has three outcomes. It gives no value for an element with no character data, and a
  // comment alone counts as none. It gives the joined character data, with entities and CDATA
  // resolved and CR LF read as LF. It throws EZPError when the element holds child elements.
  const XmlDocument doc = XmlDocument::Parse(
      "<R><empty/><empty2></empty2><t> a &amp; b </t><mixed>x<!--c-->y</mixed>"
      "<nested><c>1</c></nested><cd><![CDATA[<raw>]]></cd><ml>l1\r\nl2</ml></R>");
  const XmlNode r = doc.Root();
  EXPECT_FALSE(r.Child("empty").Text().has_value());
  EXPECT_FALSE(r.Child("empty2").Text().has_value());
  EXPECT_EQ(r.Child("t").Text(), " a & b ");
  // The comment splits the text but is dropped, so the two pieces join as "xy".
  EXPECT_EQ(r.Child("mixed").Text(), "xy");
  EXPECT_EQ(r.Child("cd").Text(), "<raw>");
  EXPECT_EQ(r.Child("ml").Text(), "l1\nl2");
  // Whitespace-only text is kept; only an element without content reads as empty.
  const XmlDocument blanks =
      XmlDocument::Parse("<R><a> </a><b>\r\n\t</b><c>   </c><d/><e><!--x--></e><f> <x/> </f></R>");
  EXPECT_EQ(blanks.Root().Child("a").Text(), " ");
  EXPECT_EQ(blanks.Root().Child("b").Text(), "\n\t");
  EXPECT_EQ(blanks.Root().Child("c").Text(), "   ");
  EXPECT_FALSE(blanks.Root().Child("d").Text().has_value());
  EXPECT_FALSE(blanks.Root().Child("e").Text().has_value());
  // f throws even though the text around its child is blank, because any child element makes Text
  // refuse.
  EXPECT_THROW(blanks.Root().Child("f").Text(), EZPError);
  // All six children are counted, including d and e, which read as empty.
  EXPECT_EQ(blanks.Root().ChildElements().size(), 6u);
  EXPECT_THROW(r.Child("nested").Text(), EZPError);
}

TEST(XmlDom, BuildsAndSerialises) {
  XmlDocument doc;
  XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "A\"<&>");
  root.SetAttribute("Empty", "");
  root.AppendElement("Amount").SetText("12.50");
  root.AppendElement("None");
  // Attribute values escape the quote, < and &, but leave > as it is. An element with no content
  // is written as a start and end tag pair, not as a self-closing tag.
  EXPECT_EQ(doc.Serialize(),
            "<Request Type=\"A&quot;&lt;&amp;>\" Empty=\"\"><Amount>12.50</Amount>"
            "<None></None></Request>");
  // Parsing the serialised text restores the original attribute value; an absent attribute reads
  // as no value rather than an empty string.
  const XmlDocument back = XmlDocument::Parse(doc.Serialize());
  EXPECT_EQ(back.Root().Attribute("Type"), "A\"<&>");
  EXPECT_FALSE(back.Root().Attribute("Missing").has_value());
  // Names that are not XML names are refused instead of written.
  const char* badNames[] = {"", "1a", "a b", "a<b", "-a", ".a", "a&", "a\"", "\xFF", "a/b"};
  // Every refused name must throw from all three builders: child element, attribute and root.
  for (const char* n : badNames) {
    EXPECT_THROW(root.AppendElement(n), EZPError) << n;
    EXPECT_THROW(root.SetAttribute(n, "v"), EZPError) << n;
    EXPECT_THROW(XmlDocument().CreateRoot(n), EZPError) << n;
  }
  // The refusals leave the document unchanged, so serialising again gives the same text as before
  // the loop.
  EXPECT_EQ(doc.Serialize(),
            "<Request Type=\"A&quot;&lt;&amp;>\" Empty=\"\"><Amount>12.50</Amount>"
            "<None></None></Request>");
  // Letters, underscore, hyphen, dot, colon, digits after the first character and a non-ASCII
  // letter in UTF-8 are all accepted.
  for (const char* n : {"a", "_a", "a-b.c", "x:y", "\xC3\xA0", "A1"})
    EXPECT_TRUE(IsValidName(n)) << n;
  XmlDocument withDecl;
  // The declaration is added before the root and comes out first, with the encoding written in
  // lower case.
  withDecl.AddDeclaration();
  withDecl.CreateRoot("X");
  EXPECT_EQ(withDecl.Serialize(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><X></X>");
}

TEST(XmlDom, SurvivesHostileInput) {
  // 100000 unclosed nested elements must end in an EZPError and not in any other failure.
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<a>";
  EXPECT_THROW(XmlDocument::Parse(deep), EZPError);
  // 1 << 20 is 1048576 characters, which must be read back whole.
  std::string big = "<R><t>" + std::string(1 << 20, 'x') + "</t></R>";
  // "<R><t>" (6 bytes) and "</t></R>" (8 bytes) around the text make big 1048590 bytes on one
  // line, so an appended & sits at column 1048591.
  EXPECT_EQ(XmlDocument::Parse(big).Root().Child("t").Text()->size(), 1u << 20);
  // The check reads long texts in pieces: a fault beyond the first one is still found.
  EXPECT_EQ(ParseError(big + "&"),
            "XML parse error: not well-formed (invalid token) at line 1, column 1048591");
}

}  // namespace
}  // namespace zp::xml
