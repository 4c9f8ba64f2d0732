/*
 * Tests the krptUtil receipt helpers. The readers fetch a named child element's text as a string,
 * integer, amount, flag, date or datetime; they give a default for an absent element and raise an
 * EZPError naming the element otherwise. AddNode and the attribute reader build and read nodes,
 * NormalizeText rewrites printable text, and the Decode and Encode pairs map each receipt
 * vocabulary to its words. The Readers fixture parses one document whose children give each reader
 * a good, an empty and a bad value. Error texts are compared through test::Message.
 */
#include "receipt/zp_receipt.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/errors.h"
#include "support/error_message.h"
#include "support/locale_guard.h"

namespace zp {
namespace {

using xml::XmlDocument;
using xml::XmlNode;

using test::Message;

// Each test gets a fresh parse; fRoot is declared after fDoc so that it is initialized from an
// already parsed document.
class Readers : public ::testing::Test {
 protected:
  XmlDocument fDoc = XmlDocument::Parse(
      "<R><S> keep </S><Empty/><Nested><x>1</x></Nested>"
      "<I>-42</I><IBad>12a</IBad><IEmpty></IEmpty><IBig>2147483648</IBig>"
      "<C>12.5</C><CComma>12,50</CComma><CEmpty/>"
      "<B1>TRUE</B1><B2>1</B2><B3>false</B3><B4>0</B4><BYes>yes</BYes><BEmpty/>"
      "<D>2024-03-01</D><DBad>2024-02-30</DBad><DT>2024-03-01T14:05:09</DT>"
      "<DTShort>2024-03-01</DTShort><DTEmpty/></R>");
  XmlNode fRoot = fDoc.Root();
};

TEST_F(Readers, StringsIntegersAmounts) {
  // Text comes back as stored, surrounding spaces included.
  EXPECT_EQ(krptUtil::GetNodeValueAsString(fRoot, "S"), " keep ");
  EXPECT_EQ(krptUtil::GetNodeValueAsString(fRoot, "Empty"), "");
  // An empty element and an absent one both read as "", and lookup matches the exact letter case
  // of the name.
  EXPECT_EQ(krptUtil::GetNodeValueAsString(fRoot, "Absent"), "");
  EXPECT_EQ(krptUtil::GetNodeValueAsString(fRoot, "s"), "");  // exact letter case
  EXPECT_EQ(krptUtil::GetNodeValueAsInteger(fRoot, "I"), -42);
  // Integers read 0 for an empty element as well as an absent one.
  EXPECT_EQ(krptUtil::GetNodeValueAsInteger(fRoot, "IEmpty"), 0);
  EXPECT_EQ(krptUtil::GetNodeValueAsInteger(fRoot, "Absent"), 0);
  // Amounts are held scaled by 10000, so 12.5 is 12.5 * 10000 = 125000 raw; empty and absent read
  // 0.
  EXPECT_EQ(krptUtil::GetNodeValueAsCurrency(fRoot, "C").Raw(), 125000);
  EXPECT_EQ(krptUtil::GetNodeValueAsCurrency(fRoot, "CEmpty").Raw(), 0);
  EXPECT_EQ(krptUtil::GetNodeValueAsCurrency(fRoot, "Absent").Raw(), 0);
}

TEST_F(Readers, FlagsAndDates) {
  // TRUE and 1 read true, false and 0 read false, and only an absent element falls back to the
  // given default.
  EXPECT_TRUE(krptUtil::GetNodeValueAsBoolean(fRoot, "B1", false));
  EXPECT_TRUE(krptUtil::GetNodeValueAsBoolean(fRoot, "B2", false));
  EXPECT_FALSE(krptUtil::GetNodeValueAsBoolean(fRoot, "B3", true));
  EXPECT_FALSE(krptUtil::GetNodeValueAsBoolean(fRoot, "B4", true));
  EXPECT_TRUE(krptUtil::GetNodeValueAsBoolean(fRoot, "Absent", true));
  EXPECT_FALSE(krptUtil::GetNodeValueAsBoolean(fRoot, "Absent", false));
  // Dates are read as yyyy-mm-dd and compared with EncodeDate; an absent element gives 0.
  EXPECT_EQ(krptUtil::GetNodeValueAsDate(fRoot, "D"), EncodeDate(2024, 3, 1));
  EXPECT_EQ(krptUtil::GetNodeValueAsDate(fRoot, "Absent"), 0);
  // The time adds a fraction of a day: 14:05:09 is 50709 s, and 50709 / 86400 is about 0.58691 on
  // top of the date.
  EXPECT_NEAR(krptUtil::GetNodeValueAsDateTime(fRoot, "DT"),
              EncodeDate(2024, 3, 1) + (14 * 3600 + 5 * 60 + 9) / 86400.0, 1e-9);
  EXPECT_EQ(krptUtil::GetNodeValueAsDateTime(fRoot, "Absent"), 0);
  // The Try form gives 0 where the plain reader raises: date-only text, or an element holding
  // elements.
  EXPECT_EQ(krptUtil::TryGetNodeValueAsDateTime(fRoot, "DTShort"), 0);
  EXPECT_EQ(krptUtil::TryGetNodeValueAsDateTime(fRoot, "Nested"), 0);
  // An empty element still counts as present; the name is matched by exact case.
  EXPECT_TRUE(krptUtil::HasNode(fRoot, "Empty"));
  EXPECT_FALSE(krptUtil::HasNode(fRoot, "empty"));
}

// Numeric text as a flag is false only when its value is zero. Text beyond the range of an
// integer, or below the smallest double as with 1e-400, still counts as nonzero. Spaces around the
// number and a leading sign are allowed, while inf, nan, hex, a lone sign and an exponent without
// digits raise.
TEST(ReadersFlags, NumbersAreFalseOnlyWhenZero) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"0.00001", true}, {"1e3", true},     {"99999999999999999999999", true},
      {"1e-400", true},  {" -0.0 ", false}, {"+0", false},
      {"0e5", false},    {"-2", true},      {".5", true},
      {"inf", {}},       {"nan", {}},       {"1 2", {}},
      {"0x1", {}},       {"-", {}},         {"e3", {}}};
  // A nullopt expectation means the read must raise EZPError; got then stays empty, and any other
  // exception fails the test.
  for (const auto& [text, expected] : cases) {
    const XmlDocument doc = XmlDocument::Parse(std::string("<R><B>") + text + "</B></R>");
    std::optional<bool> got;
    try {
      got = krptUtil::GetNodeValueAsBoolean(doc.Root(), "B", false);
    } catch (const EZPError&) {
    }
    EXPECT_EQ(got, expected) << text;
  }
}

// Each message is "Error in processing node NAME as KIND." and CRLF, then the inner reason quoting
// the text. 2147483648 is one past the 32-bit signed maximum, so it fails as an integer. An empty
// flag element raises, unlike an empty integer.
TEST_F(Readers, EveryFailureNamesTheElement) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { krptUtil::GetNodeValueAsInteger(fRoot, "IBad"); },
       "Error in processing node IBad as integer.\r\n'12a' is not a valid integer value"},
      {[&] { krptUtil::GetNodeValueAsInteger(fRoot, "IBig"); },
       "Error in processing node IBig as integer.\r\n'2147483648' is not a valid integer value"},
      {[&] { krptUtil::GetNodeValueAsCurrency(fRoot, "CComma"); },
       "Error in processing node CComma as currency.\r\n'12,50' is not a valid currency value"},
      {[&] { krptUtil::GetNodeValueAsBoolean(fRoot, "BYes", false); },
       "Error in processing node BYes as boolean.\r\n'yes' is not a valid boolean value"},
      {[&] { krptUtil::GetNodeValueAsBoolean(fRoot, "BEmpty", false); },
       "Error in processing node BEmpty as boolean.\r\n'' is not a valid boolean value"},
      {[&] { krptUtil::GetNodeValueAsDate(fRoot, "DBad"); },
       "Error in processing node DBad as date.\r\nDate Format invalid: [2024-02-30]"},
      {[&] { krptUtil::GetNodeValueAsDateTime(fRoot, "DTShort"); },
       "Error in processing node DTShort as datetime.\r\nDateTime Format invalid: [2024-03-01]"},
      {[&] { krptUtil::GetNodeValueAsDateTime(fRoot, "DTEmpty"); },
       "Error in processing node DTEmpty as datetime.\r\nDateTime Format invalid: []"},
      {[&] { krptUtil::GetNodeValueAsString(fRoot, "Nested"); },
       "Error in processing node Nested as string.\r\nElement Nested holds elements and has no "
       "text value"},
  };
  for (const auto& [call, expected] : cases)
    EXPECT_EQ(Message(call), expected);
}

// Under a locale whose decimal separator is a comma, amounts still take only the point: 12.5 reads
// as before and 12,50 still raises.
TEST_F(Readers, AmountsIgnoreTheDecimalComma) {
  test::ScopedLocale it("it_IT.UTF-8");
  ZP_REQUIRE_LOCALE(it);
  EXPECT_EQ(krptUtil::GetNodeValueAsCurrency(fRoot, "C").Raw(), 125000);
  EXPECT_THROW(krptUtil::GetNodeValueAsCurrency(fRoot, "CComma"), EZPError);
}

TEST(Receipt, AddNodeAndAttributes) {
  XmlDocument doc;
  XmlNode root = doc.CreateRoot("R");
  // AddNode returns the new child and escapes the text, so & is written as &amp;.
  XmlNode added = krptUtil::AddNode(root, "Amount", "1 & 2");
  // An empty value is written as an open and close tag pair, not as a self-closing element.
  krptUtil::AddNode(root, "Last", "");
  EXPECT_EQ(added.Name(), "Amount");
  EXPECT_EQ(doc.Serialize(), "<R><Amount>1 &amp; 2</Amount><Last></Last></R>");
  root.SetAttribute("Type", "T");
  EXPECT_EQ(krptUtil::GetAttributeValueAsString(root, "Type"), "T");
  // A missing attribute reads as "".
  EXPECT_EQ(krptUtil::GetAttributeValueAsString(root, "Missing"), "");
  // A name that is not an XML element name raises instead of writing a document that
  // is not well formed; the document stays as it was.
  const struct {
    const char* name;
    const char* message;
  } bad[] = {{"", "Invalid XML element name: []"},
             {"Two Words", "Invalid XML element name: [Two Words]"},
             {"1st", "Invalid XML element name: [1st]"},
             {"a<b", "Invalid XML element name: [a<b]"},
             {"a&b", "Invalid XML element name: [a&b]"},
             {"-x", "Invalid XML element name: [-x]"}};
  // Each invalid name raises with the name in brackets. The checks that follow show that nothing
  // was added and that the output still parses.
  for (const auto& b : bad)
    EXPECT_EQ(test::Message([&] { krptUtil::AddNode(root, b.name, "v"); }), b.message);
  EXPECT_EQ(doc.Serialize(), "<R Type=\"T\"><Amount>1 &amp; 2</Amount><Last></Last></R>");
  EXPECT_NO_THROW(XmlDocument::Parse(doc.Serialize()));
}

// Upper-case TOTALE becomes TOT. wherever it appears, even inside a longer word, while lower-case
// totale is left alone. Tab, CR and LF each become one space and 0x7F is kept.
TEST(Receipt, NormalizeText) {
  EXPECT_EQ(krptUtil::NormalizeText("TOTALE \xE2\x82\xAC 5 \xC3\xA8 \xC3\x88\xC3\x80\xC3\x87"),
            "TOT. E 5   EAC");
  EXPECT_EQ(krptUtil::NormalizeText("xTOTALEy totale"), "xTOT.y totale");
  EXPECT_EQ(krptUtil::NormalizeText("a\tb\r\n\x7F"), "a b  \x7F");
  // A four-byte sequence gives two spaces, one per UTF-16 code unit, and a lone invalid byte gives
  // one.
  EXPECT_EQ(krptUtil::NormalizeText("\xF0\x9F\x98\x80"), "  ");  // two code units
  EXPECT_EQ(krptUtil::NormalizeText("\xFF"), " ");
}

template <typename E>
struct Codec {
  const char* word;
  std::optional<E> value;  // nullopt: the decode fails
};

// Decoding ignores letter case and matches whole words, so credit and CreditCard are different
// values. The same word can map differently by family: Goods is OriginalReceipt as a reference
// type but Service as a line attribute. An empty word is accepted for the reference type, image
// source and customer id type, giving the value each asserts.
TEST(Receipt, DecodesVocabularyInAnyCase) {
  using LT = tkReceiptLineType;
  EXPECT_EQ(krptUtil::DecodeLineType("ProductSale"), LT::rlt_ProductSale);
  EXPECT_EQ(krptUtil::DecodeLineType("PRODUCTSALE"), LT::rlt_ProductSale);
  EXPECT_EQ(krptUtil::DecodeLineType("collectamount"), LT::rlt_CollectAmount);
  EXPECT_EQ(krptUtil::DecodePaymentType("CreditCard"), tkReceiptPaymentType::rpt_CreditCard);
  EXPECT_EQ(krptUtil::DecodePaymentType("credit"), tkReceiptPaymentType::rpt_Credit);
  EXPECT_EQ(krptUtil::DecodeReceiptType("InvoiceSaleFromReceipt"),
            tkReceiptType::rt_InvoiceSaleFromReceipt);
  EXPECT_EQ(krptUtil::DecodeReferenceType("Goods"), tkReceiptReferenceType::rrt_OriginalReceipt);
  EXPECT_EQ(krptUtil::DecodeReferenceType("EFTReceipt"), tkReceiptReferenceType::rrt_EFTReceipt);
  EXPECT_EQ(krptUtil::DecodeReferenceType(""), tkReceiptReferenceType::rrt_OriginalReceipt);
  EXPECT_EQ(krptUtil::DecodeLineAttribute("Goods"), tkReceiptLineAttribute::rla_Service);
  EXPECT_EQ(krptUtil::DecodeLineAttribute("PRODUCT"), tkReceiptLineAttribute::rla_Product);
  EXPECT_EQ(krptUtil::DecodeImageSource(""), tkReceiptMessageImageSource::is_FileSystem);
  EXPECT_EQ(krptUtil::DecodeImageSource("Resource"), tkReceiptMessageImageSource::is_Resource);
  EXPECT_EQ(krptUtil::DecodeCustomerIdType(""), tkReceiptCustomerIdType::cid_NA);
  EXPECT_EQ(krptUtil::DecodeCustomerIdType("NA"), tkReceiptCustomerIdType::cid_NA);
  EXPECT_EQ(krptUtil::DecodeBarcodeType("Interleaved2of5"),
            tkReceiptMessageBarcodeType::bt_Interleaved2Of5);
  EXPECT_EQ(krptUtil::DecodeEJReportType("CreditNote"), tkEJReportType::ejrt_CreditNote);
  EXPECT_EQ(krptUtil::DecodeEJReportDestination("Memory"), tkEJReportDestination::rd_Memory);
  EXPECT_EQ(krptUtil::DecodeEJRequestType("XML"), tkEJFilesRequestType::ej_xml);
  EXPECT_EQ(krptUtil::DecodeTaxType("SalesTax"), tkReceiptTaxType::tt_SalesTax);
  EXPECT_EQ(krptUtil::DecodeAlignment("Center"), tkReceiptMessageLineAlignment::la_center);
}

// The message repeats the input in lower case after the family's label, so an empty input leaves
// two spaces between label and "is".
TEST(Receipt, DecodeFailuresQuoteTheLowerCaseInput) {
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { krptUtil::DecodeLineType("product sale"); }, "LineType product sale is invalid"},
      {[] { krptUtil::DecodeAlignment("Middle"); }, "Alignment middle is invalid"},
      {[] { krptUtil::DecodeAlignment(""); }, "Alignment  is invalid"},
      {[] { krptUtil::DecodeBarcodeType("PDF417"); }, "BarcodeType pdf417 is invalid"},
      {[] { krptUtil::DecodeCustomerIdType("X"); }, "CustomerIdType x is invalid"},
      {[] { krptUtil::DecodePaymentType("Bitcoin"); }, "PaymentType bitcoin is invalid"},
      {[] { krptUtil::DecodeReceiptType("Quote"); }, "ReceiptType quote is invalid"},
      {[] { krptUtil::DecodeEffect("Blink"); }, "Effect blink is invalid"},
      {[] { krptUtil::DecodeImageSource("Web"); }, "Image Source web is invalid"},
      {[] { krptUtil::DecodeEJReportDestination("Disk"); }, "ReportDestination disk is invalid"},
      {[] { krptUtil::DecodeEJReportType("X"); }, "ReportType x is invalid"},
      {[] { krptUtil::DecodeEJRequestType("PDF"); }, "EJ files RequestType pdf is invalid"},
      {[] { krptUtil::DecodeTaxType(""); }, "TaxType  is invalid"},
  };
  for (const auto& [call, expected] : cases)
    EXPECT_EQ(Message(call), expected);
}

TEST(Receipt, EncodesVocabulary) {
  EXPECT_EQ(krptUtil::EncodeReceiptType(tkReceiptType::rt_InvoiceSaleFromReceipt),
            "InvoiceSaleFromReceipt");
  EXPECT_EQ(krptUtil::EncodeTaxType(tkReceiptTaxType::tt_VAT), "VAT");
  // Some values encode to an empty word, and the image source is written in lower case.
  EXPECT_EQ(krptUtil::EncodeAlignment(tkReceiptMessageLineAlignment::la_none), "");
  EXPECT_EQ(krptUtil::EncodeCustomerIdType(tkReceiptCustomerIdType::cid_NA), "");
  EXPECT_EQ(krptUtil::EncodeReferenceType(tkReceiptReferenceType::rrt_OriginalReceipt),
            "OriginalReceipt");
  EXPECT_EQ(krptUtil::EncodeImageSource(tkReceiptMessageImageSource::is_FileSystem), "filesystem");
  // Every encoded word decodes back to its value where the family reads it.
  for (unsigned i = 0; i <= 17; ++i) {
    const auto v = static_cast<tkReceiptLineType>(i);
    EXPECT_EQ(krptUtil::DecodeLineType(krptUtil::EncodeLineType(v)), v);
  }
  for (unsigned i = 0; i <= 11; ++i) {
    const auto v = static_cast<tkReceiptPaymentType>(i);
    EXPECT_EQ(krptUtil::DecodePaymentType(krptUtil::EncodePaymentType(v)), v);
  }
  for (unsigned i = 0; i <= 7; ++i) {
    const auto v = static_cast<tkReceiptMessageBarcodeType>(i);
    EXPECT_EQ(krptUtil::DecodeBarcodeType(krptUtil::EncodeBarcodeType(v)), v);
  }
  for (unsigned i = 0; i <= 4; ++i) {
    const auto v = static_cast<tkReceiptType>(i);
    EXPECT_EQ(krptUtil::DecodeReceiptType(krptUtil::EncodeReceiptType(v)), v);
  }
}

TEST(Receipt, EffectSets) {
  using LE = tkReceiptMessageLineEffect;
  using Set = tkReceiptMessageLineEffectSet;
  // Effects are comma separated. Encoding lists them in a fixed order whatever order the set was
  // built in, so bold comes before condensed.
  EXPECT_EQ(krptUtil::DecodeEffects("bold,underline"), (Set{LE::le_bold, LE::le_underline}));
  EXPECT_EQ(krptUtil::EncodeEffects(Set{LE::le_bold, LE::le_underline}), "bold,underline");
  EXPECT_EQ(krptUtil::EncodeEffects(Set{LE::le_condensed, LE::le_bold}), "bold,condensed");
  EXPECT_EQ(krptUtil::EncodeEffects(Set{}), "");
  // Decoding stops at the first empty item, so nothing after ",," or a leading comma is read.
  EXPECT_EQ(krptUtil::DecodeEffects("bold,,italic"), (Set{LE::le_bold}));
  EXPECT_EQ(krptUtil::DecodeEffects(",bold"), Set{});
  EXPECT_EQ(krptUtil::DecodeEffects(""), Set{});
  // Items are not trimmed: " italic" is invalid and its leading space shows in the message.
  EXPECT_EQ(Message([] { krptUtil::DecodeEffects("bold, italic"); }), "Effect  italic is invalid");
  std::string many;
  for (int i = 0; i < 100000; ++i)
    many += "bold,";
  // 100000 repeats of "bold," collapse to one bold, and the trailing empty item ends the decode.
  EXPECT_EQ(krptUtil::DecodeEffects(many), (Set{LE::le_bold}));
}

}  // namespace
}  // namespace zp
