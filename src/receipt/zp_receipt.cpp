/*
 * Reads typed values out of request XML elements and converts the receipt enumerations to and from
 * their text forms. Each reader looks up the first child of the given name, returns a default when
 * that child is missing, and otherwise runs its conversion inside Guarded, which re-raises an
 * EZPError with the element's name and the kind of value being read. The vocabularies are constant
 * tables of word and enumerator pairs that are searched in order: Decode lower-cases its input and
 * throws on an unknown word, and Encode returns the first word listed for a value. Some types keep
 * separate read and write tables, so the words they write differ in letter case from the words
 * they read.
 */
#include "receipt/zp_receipt.h"

#include <cctype>
#include <charconv>
#include <utility>

#include "base/errors.h"
#include "base/text.h"

namespace zp {
namespace {

// Runs a conversion of the child's text; a failure is raised again with the reader's
// prefix naming the element, a line break and the original message.
template <typename F>
auto Guarded(const char* aKind, std::string_view aNodeName, F&& aConvert) {
  // Only EZPError is wrapped; any other exception passes through unchanged. Example: reading node
  // Qty as an integer with text 'x' raises 'Error in processing node Qty as integer.', then CRLF,
  // then the inner message.
  try {
    return aConvert();
  } catch (const EZPError& e) {
    throw EZPError("Error in processing node " + std::string(aNodeName) + " as " + aKind + ".\r\n" +
                   e.what());
  }
}

// One entry of a vocabulary table, pairing a word with its enumerator; a value may appear more
// than once, and Encode then returns the first entry listed for it.
template <typename E>
struct Word {
  const char* word;
  E value;
};

// Looks the lower-cased input up in the table, in table order.
template <typename E, std::size_t N>
const E* Find(const Word<E> (&aTable)[N], const std::string& aLower) {
  // A linear scan where the first match wins; the input must already be lower case, because the
  // tables used for reading hold only lower-case words.
  for (const auto& w : aTable)
    if (aLower == w.word) return &w.value;
  return nullptr;
}

template <typename E, std::size_t N>
E Decode(const Word<E> (&aTable)[N], std::string_view aValue, const char* aPattern) {
  // Matching ignores letter case, so 'LEFT' and 'Left' both decode to la_left; the error text
  // shows the lower-cased input, for example 'Alignment top is invalid'.
  const std::string lower = text::LowerCase(aValue);
  if (const E* v = Find(aTable, lower)) return *v;
  throw EZPError(text::ReplaceAll(aPattern, "%s", lower));
}

template <typename E, std::size_t N>
std::string Encode(const Word<E> (&aTable)[N], E aValue) {
  // The reverse lookup, by value; an enumerator that has no entry in the table, such as la_none,
  // encodes as empty text.
  for (const auto& w : aTable)
    if (w.value == aValue) return w.word;
  return {};
}

using LA = tkReceiptMessageLineAlignment;
// Reading and writing share this one table, so every listed word round-trips, while la_none has no
// word at all.
constexpr Word<LA> kAlignment[] = {
    {"left", LA::la_left}, {"right", LA::la_right}, {"center", LA::la_center}};

using BT = tkReceiptMessageBarcodeType;
constexpr Word<BT> kBarcode[] = {{"ean13", BT::bt_EAN13},
                                 {"ean8", BT::bt_EAN8},
                                 {"code39", BT::bt_CODE39},
                                 {"code128", BT::bt_CODE128},
                                 {"interleaved2of5", BT::bt_Interleaved2Of5},
                                 {"qrcode", BT::bt_QRCODE},
                                 {"upca", BT::bt_UPCA},
                                 {"upce", BT::bt_UPCE}};

using CID = tkReceiptCustomerIdType;
// Both 'na' and empty text decode to cid_NA; EncodeCustomerIdType handles cid_NA before it
// consults this table, so the 'na' entry is never written.
constexpr Word<CID> kCustomerId[] = {{"passport", CID::cid_Passport},
                                     {"nationalid", CID::cid_NationalId},
                                     {"na", CID::cid_NA},
                                     {"", CID::cid_NA}};

using LT = tkReceiptLineType;
constexpr Word<LT> kLineType[] = {
    {"productsale", LT::rlt_ProductSale},
    {"productreturn", LT::rlt_ProductReturn},
    {"weightedproductsale", LT::rlt_WeightedProductSale},
    {"collectamount", LT::rlt_CollectAmount},
    {"vouchersale", LT::rlt_VoucherSale},
    {"voucherredeem", LT::rlt_VoucherRedeem},
    {"giftcardsale", LT::rlt_GiftCardSale},
    {"giftcardredeem", LT::rlt_GiftCardRedeem},
    {"subtotal", LT::rlt_SubTotal},
    {"text", LT::rlt_Text},
    {"discountamount", LT::rlt_DiscountAmount},
    {"discountpercentage", LT::rlt_DiscountPercentage},
    {"discountamountonsubtotal", LT::rlt_DiscountAmountOnSubtotal},
    {"discountpercentageonsubtotal", LT::rlt_DiscountPercentageOnSubTotal},
    {"markupamount", LT::rlt_MarkupAmount},
    {"markuppercentage", LT::rlt_MarkupPercentage},
    {"markupamountonsubtotal", LT::rlt_MarkupAmountOnSubtotal},
    {"markuppercentageonsubtotal", LT::rlt_MarkupPercentageOnSubTotal}};

using PT = tkReceiptPaymentType;
constexpr Word<PT> kPaymentType[] = {{"cash", PT::rpt_Cash},
                                     {"cheque", PT::rpt_Cheque},
                                     {"credit", PT::rpt_Credit},
                                     {"creditonproducts", PT::rpt_CreditOnProducts},
                                     {"creditonservices", PT::rpt_CreditOnServices},
                                     {"creditcard", PT::rpt_CreditCard},
                                     {"debitcard", PT::rpt_DebitCard},
                                     {"giftcard", PT::Rpt_GiftCard},
                                     {"voucher", PT::Rpt_Voucher},
                                     {"mealvoucher", PT::Rpt_MealVoucher},
                                     {"nhscard", PT::Rpt_NHSCard},
                                     {"change", PT::Rpt_Change}};

using RT = tkReceiptType;
// Reading takes lower-case words and writing emits mixed-case ones such as 'InvoiceSale'; because
// Decode lower-cases its input first, a written word reads back as the same value.
constexpr Word<RT> kReceiptTypeRead[] = {{"sale", RT::rt_Sale},
                                         {"refund", RT::rt_Refund},
                                         {"void", RT::rt_Void},
                                         {"invoicesale", RT::rt_InvoiceSale},
                                         {"invoicesalefromreceipt", RT::rt_InvoiceSaleFromReceipt}};
constexpr Word<RT> kReceiptTypeWrite[] = {
    {"Sale", RT::rt_Sale},
    {"Refund", RT::rt_Refund},
    {"Void", RT::rt_Void},
    {"InvoiceSale", RT::rt_InvoiceSale},
    {"InvoiceSaleFromReceipt", RT::rt_InvoiceSaleFromReceipt}};

using RRT = tkReceiptReferenceType;
// rrt_OriginalReceipt has no word here because DecodeReferenceType returns it for any text that is
// not listed, empty text and 'originalreceipt' included.
constexpr Word<RRT> kReferenceRead[] = {{"eftreceipt", RRT::rrt_EFTReceipt},
                                        {"empties", RRT::rrt_Empties},
                                        {"notavailable", RRT::rrt_NotAvailable}};
// This table covers all four values, so every reference type can be written; 'OriginalReceipt'
// does not match on reading but falls to the default, which is the same value.
constexpr Word<RRT> kReferenceWrite[] = {{"OriginalReceipt", RRT::rrt_OriginalReceipt},
                                         {"EFTReceipt", RRT::rrt_EFTReceipt},
                                         {"NotAvailable", RRT::rrt_NotAvailable},
                                         {"Empties", RRT::rrt_Empties}};

using LE = tkReceiptMessageLineEffect;
constexpr Word<LE> kEffect[] = {{"bold", LE::le_bold},
                                {"italic", LE::le_italic},
                                {"underline", LE::le_underline},
                                {"doubleheight", LE::le_doubleheight},
                                {"doublewidth", LE::le_doublewidth},
                                {"doublesize", LE::le_doublesize},
                                {"invertcolors", LE::le_invertcolors},
                                {"condensed", LE::le_condensed}};

using IS = tkReceiptMessageImageSource;
// Empty text decodes to is_FileSystem, so an empty source attribute means the file system.
constexpr Word<IS> kImageRead[] = {
    {"filesystem", IS::is_FileSystem}, {"", IS::is_FileSystem}, {"resource", IS::is_Resource}};
constexpr Word<IS> kImageWrite[] = {{"resource", IS::is_Resource},
                                    {"filesystem", IS::is_FileSystem}};

// The EJ destination, report type and request type vocabularies are only decoded, never encoded.
constexpr Word<tkEJReportDestination> kEJDestination[] = {
    {"printer", tkEJReportDestination::rd_Printer}, {"memory", tkEJReportDestination::rd_Memory}};

using EJ = tkEJReportType;
constexpr Word<EJ> kEJReportType[] = {{"zreport", EJ::ejrt_ZReport},
                                      {"fiscalreceipt", EJ::ejrt_FiscalReceipt},
                                      {"nonfiscalreceipt", EJ::ejrt_NonFiscalReceipt},
                                      {"invoice", EJ::ejrt_Invoice},
                                      {"creditnote", EJ::ejrt_CreditNote}};

constexpr Word<tkEJFilesRequestType> kEJRequest[] = {{"xml", tkEJFilesRequestType::ej_xml}};

// Tax types are read in lower case and written as 'VAT' and 'SalesTax'.
constexpr Word<tkReceiptTaxType> kTaxRead[] = {{"vat", tkReceiptTaxType::tt_VAT},
                                               {"salestax", tkReceiptTaxType::tt_SalesTax}};
constexpr Word<tkReceiptTaxType> kTaxWrite[] = {{"VAT", tkReceiptTaxType::tt_VAT},
                                                {"SalesTax", tkReceiptTaxType::tt_SalesTax}};

// A flag: true or false in any letter case, or a number in decimal or exponent notation
// with blanks around it ("1", "-0.5", "1e3"): zero is false, any other value true. The
// number is not rounded first, so "0.00001" is true, and no value is too large.
std::optional<bool> TryParseBoolean(std::string_view aText) {
  const std::string lower = text::AsciiLowerCase(aText);
  if (lower == "true") return true;
  if (lower == "false") return false;
  std::string_view s = text::TrimBlanks(aText);
  // from_chars accepts a leading '-' but not a '+', so either sign is dropped before parsing;
  // since only zero against non-zero matters, the sign cannot change the result.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  // from_chars also reads "inf" and "nan", which are no numbers here.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.'))
    return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole trimmed text must be a number, so trailing text such as '1x' or '1 2' makes the
  // value invalid instead of reading its leading number.
  if (end != s.data() + s.size()) return std::nullopt;
  // Out of range: too large, or too small to be told from zero but not zero.
  if (ec == std::errc::result_out_of_range) return true;
  // Traces: '-0.5' becomes '0.5', which is non-zero and gives true; ' 0e5 ' becomes '0e5', which
  // is zero and gives false; '1e999' is out of range and gives true.
  return ec == std::errc() && value != 0;
}

}  // namespace

std::string krptUtil::GetNodeValueAsString(const xml::XmlNode& aParentNode,
                                           std::string_view aNodeName) {
  const xml::XmlNode node = aParentNode.Child(aNodeName);
  // A missing child reads as empty text, the same as an empty element, and neither case throws.
  if (!node) return {};
  return GetElementValueAsString(node);
}

std::string krptUtil::GetElementValueAsString(const xml::XmlNode& aNode) {
  // An element without text reads as empty text; the error prefix here uses the element's own
  // name.
  return Guarded("string", aNode.Name(), [&] { return aNode.Text().value_or(std::string()); });
}

std::int32_t krptUtil::GetNodeValueAsInteger(const xml::XmlNode& aParentNode,
                                             std::string_view aNodeName) {
  const xml::XmlNode node = aParentNode.Child(aNodeName);
  // A missing element and empty text both read as 0; any other text must parse as a 32-bit integer
  // or the read throws.
  if (!node) return 0;
  return Guarded("integer", aNodeName, [&]() -> std::int32_t {
    const std::string t = node.Text().value_or(std::string());
    if (t.empty()) return 0;
    const auto v = TryParseInt32(t);
    if (!v) throw EZPError("'" + t + "' is not a valid integer value");
    return *v;
  });
}

Currency krptUtil::GetNodeValueAsCurrency(const xml::XmlNode& aParentNode,
                                          std::string_view aNodeName) {
  const xml::XmlNode node = aParentNode.Child(aNodeName);
  // A missing element or empty text gives a default Currency; any other text goes to
  // Currency::Parse, and an EZPError from it is wrapped.
  if (!node) return {};
  return Guarded("currency", aNodeName, [&]() -> Currency {
    const std::string t = node.Text().value_or(std::string());
    return t.empty() ? Currency() : Currency::Parse(t);
  });
}

bool krptUtil::GetNodeValueAsBoolean(const xml::XmlNode& aParentNode, std::string_view aNodeName,
                                     bool aDefaultValue) {
  const xml::XmlNode node = aParentNode.Child(aNodeName);
  // Only a missing element gets the default; an empty one is still parsed and then throws, because
  // empty text is neither a word nor a number.
  if (!node) return aDefaultValue;
  return Guarded("boolean", aNodeName, [&]() -> bool {
    const std::string t = node.Text().value_or(std::string());
    const auto v = TryParseBoolean(t);
    if (!v) throw EZPError("'" + t + "' is not a valid boolean value");
    return *v;
  });
}

TDateTime krptUtil::GetNodeValueAsDate(const xml::XmlNode& aParentNode,
                                       std::string_view aNodeName) {
  const xml::XmlNode node = aParentNode.Child(aNodeName);
  // A missing element reads as 0, while an element that is present but empty passes its empty text
  // to the parser.
  if (!node) return 0;
  return Guarded("date", aNodeName,
                 [&] { return ParseXmlDate(node.Text().value_or(std::string())); });
}

TDateTime krptUtil::GetNodeValueAsDateTime(const xml::XmlNode& aParentNode,
                                           std::string_view aNodeName) {
  const xml::XmlNode node = aParentNode.Child(aNodeName);
  if (!node) return 0;
  return Guarded("datetime", aNodeName,
                 [&] { return ParseXmlDateTime(node.Text().value_or(std::string())); });
}

TDateTime krptUtil::TryGetNodeValueAsDateTime(const xml::XmlNode& aParentNode,
                                              std::string_view aNodeName) {
  // A present element whose text fails to parse also reads as 0, so this returns the same value
  // for bad text as for a missing element.
  try {
    return GetNodeValueAsDateTime(aParentNode, aNodeName);
  } catch (const EZPError&) {
    return 0;
  }
}

bool krptUtil::HasNode(const xml::XmlNode& aParentNode, std::string_view aNodeName) {
  // Only presence counts here, so an empty element still returns true.
  return static_cast<bool>(aParentNode.Child(aNodeName));
}

std::string krptUtil::GetAttributeValueAsString(const xml::XmlNode& aNode,
                                                std::string_view aAttrName) {
  // A missing attribute reads as empty text.
  return aNode.Attribute(aAttrName).value_or(std::string());
}

xml::XmlNode krptUtil::AddNode(xml::XmlNode aParentNode, std::string_view aNodeName,
                               std::string_view aNodeValue) {
  // Always appends a new element, even when one of that name already exists, and returns it so
  // that children can be added to it.
  xml::XmlNode node = aParentNode.AppendElement(aNodeName);
  node.SetText(aNodeValue);
  return node;
}

std::string krptUtil::NormalizeText(std::string_view aText) {
  // Each UTF-16 unit is compared against these capitals and replaced by a plain letter; the euro
  // sign becomes 'E'.
  static constexpr std::pair<char16_t, char16_t> kLetters[] = {
      {u'À', u'A'}, {u'Ù', u'U'}, {u'È', u'E'}, {u'É', u'E'}, {u'Ò', u'O'},
      {u'Ö', u'O'}, {u'Ç', u'C'}, {u'Ï', u'I'}, {u'Ì', u'I'}, {u'€', u'E'}};
  std::u16string units = text::Utf8ToUtf16(aText);
  for (char16_t& u : units)
    for (const auto& [from, to] : kLetters)
      if (u == from) u = to;
  std::string ascii = text::Utf16ToUtf8(units);
  // The abbreviation is applied after the letter swaps, so a spelling that only becomes 'TOTALE'
  // after them is shortened too. Example: 'TOTALE È 5€' gives 'TOTALE E 5E', then 'TOT. E 5E'.
  ascii = text::ReplaceAll(std::move(ascii), "TOTALE", "TOT.");
  // Converting back to UTF-16 makes each remaining unit outside 32..127 one space, so a character
  // stored as a surrogate pair becomes two spaces.
  units = text::Utf8ToUtf16(ascii);
  std::string out;
  out.reserve(units.size());
  for (char16_t u : units)
    out.push_back(u < 32 || u > 127 ? ' ' : static_cast<char>(u));
  return out;
}

tkReceiptMessageLineAlignment krptUtil::DecodeAlignment(std::string_view v) {
  return Decode(kAlignment, v, "Alignment %s is invalid");
}
std::string krptUtil::EncodeAlignment(tkReceiptMessageLineAlignment v) {
  return Encode(kAlignment, v);
}

tkReceiptMessageBarcodeType krptUtil::DecodeBarcodeType(std::string_view v) {
  return Decode(kBarcode, v, "BarcodeType %s is invalid");
}
std::string krptUtil::EncodeBarcodeType(tkReceiptMessageBarcodeType v) {
  return Encode(kBarcode, v);
}

tkReceiptCustomerIdType krptUtil::DecodeCustomerIdType(std::string_view v) {
  return Decode(kCustomerId, v, "CustomerIdType %s is invalid");
}
std::string krptUtil::EncodeCustomerIdType(tkReceiptCustomerIdType v) {
  // cid_NA is written as empty text, which the empty table entry decodes back to cid_NA.
  return v == CID::cid_NA ? std::string() : Encode(kCustomerId, v);
}

tkReceiptLineType krptUtil::DecodeLineType(std::string_view v) {
  return Decode(kLineType, v, "LineType %s is invalid");
}
std::string krptUtil::EncodeLineType(tkReceiptLineType v) {
  return Encode(kLineType, v);
}

tkReceiptPaymentType krptUtil::DecodePaymentType(std::string_view v) {
  return Decode(kPaymentType, v, "PaymentType %s is invalid");
}
std::string krptUtil::EncodePaymentType(tkReceiptPaymentType v) {
  return Encode(kPaymentType, v);
}

tkReceiptType krptUtil::DecodeReceiptType(std::string_view v) {
  return Decode(kReceiptTypeRead, v, "ReceiptType %s is invalid");
}
std::string krptUtil::EncodeReceiptType(tkReceiptType v) {
  return Encode(kReceiptTypeWrite, v);
}

tkReceiptReferenceType krptUtil::DecodeReferenceType(std::string_view v) {
  // Unlike the other table decoders this one never throws: any unknown text yields
  // rrt_OriginalReceipt.
  const RRT* found = Find(kReferenceRead, text::LowerCase(v));
  return found ? *found : RRT::rrt_OriginalReceipt;
}
std::string krptUtil::EncodeReferenceType(tkReceiptReferenceType v) {
  return Encode(kReferenceWrite, v);
}

tkReceiptMessageLineEffect krptUtil::DecodeEffect(std::string_view v) {
  return Decode(kEffect, v, "Effect %s is invalid");
}
std::string krptUtil::EncodeEffect(tkReceiptMessageLineEffect v) {
  return Encode(kEffect, v);
}

tkReceiptMessageLineEffectSet krptUtil::DecodeEffects(std::string_view aEffects) {
  // Fields 1, 2, 3 ... split on ",", up to the first empty one (one pass over the text).
  tkReceiptMessageLineEffectSet result;
  while (true) {
    const auto comma = aEffects.find(',');
    const std::string_view field = aEffects.substr(0, comma);
    // An empty field ends the list: 'bold,,italic' gives only bold, 'bold,' gives bold, and empty
    // text gives the empty set; an unknown word throws from DecodeEffect.
    if (field.empty()) break;
    result.Include(DecodeEffect(field));
    if (comma == std::string_view::npos) break;
    aEffects.remove_prefix(comma + 1);
  }
  return result;
}

std::string krptUtil::EncodeEffects(tkReceiptMessageLineEffectSet aEffects) {
  std::string out;
  // Walks the eight effects in enumerator order, so the output order is fixed: a set holding
  // italic and bold encodes as 'bold,italic'. Each word is added with a leading comma, and the
  // first comma is removed afterwards.
  for (unsigned i = 0; i < 8; ++i) {
    const auto e = static_cast<LE>(i);
    if (aEffects.Contains(e)) out += "," + EncodeEffect(e);
  }
  if (!out.empty()) out.erase(0, 1);
  return out;
}

tkReceiptMessageImageSource krptUtil::DecodeImageSource(std::string_view v) {
  return Decode(kImageRead, v, "Image Source %s is invalid");
}
std::string krptUtil::EncodeImageSource(tkReceiptMessageImageSource v) {
  return Encode(kImageWrite, v);
}

tkEJReportDestination krptUtil::DecodeEJReportDestination(std::string_view v) {
  return Decode(kEJDestination, v, "ReportDestination %s is invalid");
}

tkEJReportType krptUtil::DecodeEJReportType(std::string_view v) {
  return Decode(kEJReportType, v, "ReportType %s is invalid");
}

tkEJFilesRequestType krptUtil::DecodeEJRequestType(std::string_view v) {
  return Decode(kEJRequest, v, "EJ files RequestType %s is invalid");
}

tkReceiptTaxType krptUtil::DecodeTaxType(std::string_view v) {
  return Decode(kTaxRead, v, "TaxType %s is invalid");
}
std::string krptUtil::EncodeTaxType(tkReceiptTaxType v) {
  return Encode(kTaxWrite, v);
}

tkReceiptLineAttribute krptUtil::DecodeLineAttribute(std::string_view v) {
  // Any text other than 'product', in any letter case and empty text included, makes a service
  // line.
  return text::LowerCase(v) == "product" ? tkReceiptLineAttribute::rla_Product
                                         : tkReceiptLineAttribute::rla_Service;
}

}  // namespace zp
