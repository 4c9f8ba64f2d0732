#include "xml/xml_dom.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace zp::xml {
namespace {

TEST(XmlDom, ParseFailuresCarryAReadableMessage) {
  const char* bad[] = {
      "", "   ", "not xml", "<a><b></a>", "<a>", "<?xml version=\"1.0\"?>", "<a></a><b></b>"};
  for (const char* text : bad) {
    try {
      XmlDocument::Parse(text);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const EZPError& e) {
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
  EXPECT_THROW(XmlDocument::Parse(""), EZPError);
  try {
    XmlDocument::Parse("");
  } catch (const EZPError& e) {
    EXPECT_STREQ(e.what(), "XML document has no root element");
  }
}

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
  const XmlDocument doc = XmlDocument::Parse(
      "<R><empty/><empty2></empty2><t> a &amp; b </t><mixed>x<!--c-->y</mixed>"
      "<nested><c>1</c></nested><cd><![CDATA[<raw>]]></cd><ml>l1\r\nl2</ml></R>");
  const XmlNode r = doc.Root();
  EXPECT_FALSE(r.Child("empty").Text().has_value());
  EXPECT_FALSE(r.Child("empty2").Text().has_value());
  EXPECT_EQ(r.Child("t").Text(), " a & b ");
  EXPECT_EQ(r.Child("mixed").Text(), "xy");
  EXPECT_EQ(r.Child("cd").Text(), "<raw>");
  EXPECT_EQ(r.Child("ml").Text(), "l1\nl2");
  EXPECT_THROW(r.Child("nested").Text(), EZPError);
}

TEST(XmlDom, BuildsAndSerialises) {
  XmlDocument doc;
  XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "A\"<&>");
  root.SetAttribute("Empty", "");
  root.AppendElement("Amount").SetText("12.50");
  root.AppendElement("None");
  EXPECT_EQ(doc.Serialize(),
            "<Request Type=\"A&quot;&lt;&amp;>\" Empty=\"\"><Amount>12.50</Amount>"
            "<None></None></Request>");
  const XmlDocument back = XmlDocument::Parse(doc.Serialize());
  EXPECT_EQ(back.Root().Attribute("Type"), "A\"<&>");
  EXPECT_FALSE(back.Root().Attribute("Missing").has_value());
  XmlDocument withDecl;
  withDecl.AddDeclaration();
  withDecl.CreateRoot("X");
  EXPECT_EQ(withDecl.Serialize(), "<?xml version=\"1.0\" encoding=\"utf-8\"?><X></X>");
}

TEST(XmlDom, SurvivesHostileInput) {
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<a>";
  EXPECT_THROW(XmlDocument::Parse(deep), EZPError);
  std::string big = "<R><t>" + std::string(1 << 20, 'x') + "</t></R>";
  EXPECT_EQ(XmlDocument::Parse(big).Root().Child("t").Text()->size(), 1u << 20);
  // Invalid UTF-8 inside a text: parsed, carried as bytes.
  EXPECT_EQ(XmlDocument::Parse("<R>\xFF\xFE</R>").Root().Text()->size(), 2u);
  // External entities are never fetched.
  EXPECT_EQ(XmlDocument::Parse("<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/passwd\">]><r>&e;</r>")
                .Root()
                .Text(),
            "&e;");
}

}  // namespace
}  // namespace zp::xml
