// krptUtil: typed readers of request XML, AddNode, NormalizeText and the encoders and
// decoders of the receipt vocabulary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/currency.h"
#include "base/date_time.h"
#include "xml/xml_dom.h"

namespace zp {

// la_none has no word in the alignment table, so it encodes as empty text and no text decodes to
// it.
enum class tkReceiptMessageLineAlignment : std::uint8_t { la_none, la_right, la_center, la_left };
// Text forms are found by word and not by position, so the order of these enumerators does not
// affect the words that are read or written.
enum class tkReceiptMessageBarcodeType : std::uint8_t {
  bt_EAN13,
  bt_EAN8,
  bt_CODE39,
  bt_CODE128,
  bt_QRCODE,
  bt_UPCA,
  bt_UPCE,
  bt_Interleaved2Of5
};
// cid_NA is what both 'na' and empty text read as, and it is written as empty text.
enum class tkReceiptCustomerIdType : std::uint8_t { cid_NA, cid_Passport, cid_NationalId };
enum class tkReceiptLineType : std::uint8_t {
  rlt_ProductSale,
  rlt_ProductReturn,
  rlt_WeightedProductSale,
  rlt_VoucherSale,
  rlt_VoucherRedeem,
  rlt_GiftCardSale,
  rlt_GiftCardRedeem,
  rlt_SubTotal,
  rlt_Text,
  rlt_DiscountAmount,
  rlt_DiscountPercentage,
  rlt_DiscountAmountOnSubtotal,
  rlt_DiscountPercentageOnSubTotal,
  rlt_MarkupAmount,
  rlt_MarkupPercentage,
  rlt_MarkupAmountOnSubtotal,
  rlt_MarkupPercentageOnSubTotal,
  rlt_CollectAmount
};
enum class tkReceiptPaymentType : std::uint8_t {
  rpt_Cash,
  rpt_Cheque,
  rpt_CreditCard,
  rpt_DebitCard,
  rpt_Credit,
  rpt_CreditOnProducts,
  rpt_CreditOnServices,
  Rpt_GiftCard,
  Rpt_Voucher,
  Rpt_MealVoucher,
  Rpt_NHSCard,
  Rpt_Change
};
enum class tkReceiptType : std::uint8_t {
  rt_Sale,
  rt_Refund,
  rt_Void,
  rt_InvoiceSale,
  rt_InvoiceSaleFromReceipt
};
// rrt_OriginalReceipt is what DecodeReferenceType returns for any text it does not list.
enum class tkReceiptReferenceType : std::uint8_t {
  rrt_OriginalReceipt,
  rrt_EFTReceipt,
  rrt_NotAvailable,
  rrt_Empties
};
// The values 0 through 7 are the bit positions in tkReceiptMessageLineEffectSet and also the order
// in which EncodeEffects writes the effects; the set's single byte holds eight effects.
enum class tkReceiptMessageLineEffect : std::uint8_t {
  le_bold,
  le_italic,
  le_underline,
  le_doubleheight,
  le_doublewidth,
  le_doublesize,
  le_invertcolors,
  le_condensed
};
// Empty text reads as is_FileSystem.
enum class tkReceiptMessageImageSource : std::uint8_t { is_Resource, is_FileSystem };
enum class tkEJReportDestination : std::uint8_t { rd_Printer, rd_Memory };
enum class tkEJReportType : std::uint8_t {
  ejrt_ZReport,
  ejrt_FiscalReceipt,
  ejrt_NonFiscalReceipt,
  ejrt_CreditNote,
  ejrt_Invoice
};
enum class tkEJFilesRequestType : std::uint8_t { ej_xml };
enum class tkReceiptTaxType : std::uint8_t { tt_VAT, tt_SalesTax };
// 'product', in any letter case, is the only word; every other text reads as rla_Service.
enum class tkReceiptLineAttribute : std::uint8_t { rla_Product, rla_Service };

// A set of line effects: bit n stands for the effect of value n.
class tkReceiptMessageLineEffectSet {
 public:
  // The empty set, with every bit clear.
  constexpr tkReceiptMessageLineEffectSet() = default;
  // Each listed effect is included in turn; a duplicate sets the same bit again and changes
  // nothing.
  constexpr tkReceiptMessageLineEffectSet(std::initializer_list<tkReceiptMessageLineEffect> aList) {
    for (auto e : aList)
      Include(e);
  }
  // Sets bit e, so le_underline (2) adds 0b100, and a set holding bold and underline holds 5.
  constexpr void Include(tkReceiptMessageLineEffect e) {
    fBits = static_cast<std::uint8_t>(fBits | (1u << static_cast<unsigned>(e)));
  }
  // Reads bit e back; with the bits at 5 it is true for le_bold and le_underline and false for
  // le_italic.
  constexpr bool Contains(tkReceiptMessageLineEffect e) const {
    return (fBits >> static_cast<unsigned>(e)) & 1u;
  }
  constexpr std::uint8_t Bits() const { return fBits; }
  // The byte is the only state, so two sets are equal exactly when they hold the same effects.
  constexpr bool operator==(const tkReceiptMessageLineEffectSet&) const = default;

 private:
  std::uint8_t fBits = 0;
};

// Every member is static, and the deleted constructor keeps the class from being instantiated.
class krptUtil {
 public:
  krptUtil() = delete;

  // Readers: the first direct child of aParentNode named aNodeName.
  static std::string GetNodeValueAsString(const xml::XmlNode& aParentNode,
                                          std::string_view aNodeName);
  // The same reading of an element already found (no second search among its siblings).
  static std::string GetElementValueAsString(const xml::XmlNode& aNode);
  // A missing node or empty text reads as 0; text that does not parse throws an EZPError that
  // names the node.
  static std::int32_t GetNodeValueAsInteger(const xml::XmlNode& aParentNode,
                                            std::string_view aNodeName);
  // A missing node or empty text reads as a default Currency.
  static Currency GetNodeValueAsCurrency(const xml::XmlNode& aParentNode,
                                         std::string_view aNodeName);
  // aDefaultValue applies only when the element is missing; an empty element throws.
  static bool GetNodeValueAsBoolean(const xml::XmlNode& aParentNode, std::string_view aNodeName,
                                    bool aDefaultValue);
  // A missing element reads as 0.
  static TDateTime GetNodeValueAsDate(const xml::XmlNode& aParentNode, std::string_view aNodeName);
  static TDateTime GetNodeValueAsDateTime(const xml::XmlNode& aParentNode,
                                          std::string_view aNodeName);
  // Behaves like GetNodeValueAsDateTime, except that a parse failure also reads as 0 instead of
  // throwing.
  static TDateTime TryGetNodeValueAsDateTime(const xml::XmlNode& aParentNode,
                                             std::string_view aNodeName);
  // True when a child of that name exists, even if it is empty.
  static bool HasNode(const xml::XmlNode& aParentNode, std::string_view aNodeName);
  static std::string GetAttributeValueAsString(const xml::XmlNode& aNode,
                                               std::string_view aAttrName);

  // Appends a new child whose text is aNodeValue and returns it.
  static xml::XmlNode AddNode(xml::XmlNode aParentNode, std::string_view aNodeName,
                              std::string_view aNodeValue);
  // Reduces a text to printable ASCII for devices that print nothing else.
  static std::string NormalizeText(std::string_view aText);

  // Decoders ignore letter case and throw EZPError on unknown text, except DecodeReferenceType and
  // DecodeLineAttribute, which fall back to a default; encoders return empty text for a value that
  // has no word.
  static tkReceiptMessageLineAlignment DecodeAlignment(std::string_view aValue);
  static std::string EncodeAlignment(tkReceiptMessageLineAlignment aValue);
  static tkReceiptMessageBarcodeType DecodeBarcodeType(std::string_view aValue);
  static std::string EncodeBarcodeType(tkReceiptMessageBarcodeType aValue);
  static tkReceiptCustomerIdType DecodeCustomerIdType(std::string_view aValue);
  static std::string EncodeCustomerIdType(tkReceiptCustomerIdType aValue);
  static tkReceiptLineType DecodeLineType(std::string_view aValue);
  static std::string EncodeLineType(tkReceiptLineType aValue);
  static tkReceiptPaymentType DecodePaymentType(std::string_view aValue);
  static std::string EncodePaymentType(tkReceiptPaymentType aValue);
  static tkReceiptType DecodeReceiptType(std::string_view aValue);
  static std::string EncodeReceiptType(tkReceiptType aValue);
  static tkReceiptReferenceType DecodeReferenceType(std::string_view aValue);
  static std::string EncodeReferenceType(tkReceiptReferenceType aValue);
  static tkReceiptMessageLineEffect DecodeEffect(std::string_view aValue);
  static std::string EncodeEffect(tkReceiptMessageLineEffect aValue);
  static tkReceiptMessageLineEffectSet DecodeEffects(std::string_view aEffects);
  static std::string EncodeEffects(tkReceiptMessageLineEffectSet aEffects);
  static tkReceiptMessageImageSource DecodeImageSource(std::string_view aValue);
  static std::string EncodeImageSource(tkReceiptMessageImageSource aValue);
  static tkEJReportDestination DecodeEJReportDestination(std::string_view aValue);
  static tkEJReportType DecodeEJReportType(std::string_view aValue);
  static tkEJFilesRequestType DecodeEJRequestType(std::string_view aValue);
  static tkReceiptTaxType DecodeTaxType(std::string_view aValue);
  static std::string EncodeTaxType(tkReceiptTaxType aValue);
  static tkReceiptLineAttribute DecodeLineAttribute(std::string_view aValue);
};

}  // namespace zp
