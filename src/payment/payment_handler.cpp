/*
 * Reads the body of a request after the envelope: the first of Payment, Reprint or VerifyTran for
 * receipts, or the element named in fElement for the day-close types. Coded fields such as
 * PrintLocation, PaymentChannel, Action and Phase accept exact upper-case words. They take a
 * default when absent and throw on anything else. kPaymentHandler::Deserialize parses once through
 * kDeviceHandler, then reads only the body its document types select.
 */
#include "payment/payment_handler.h"

#include "base/errors.h"
#include "receipt/zp_receipt.h"

namespace zp {
namespace {

using xml::XmlNode;

TkPrintLocation ReadPrintLocation(const XmlNode& aBody, TkPrintLocation aCurrent) {
  const std::string t = krptUtil::GetNodeValueAsString(aBody, "PrintLocation");
  // An absent or empty element keeps the current value, so a location set before reading stays.
  if (t.empty()) return aCurrent;
  if (t == "ECR") return TkPrintLocation::pl_ECR;
  if (t == "EFT") return TkPrintLocation::pl_EFT;
  // Matching is case-sensitive, so "ecr" throws.
  throw EZPError("Payment Location " + t + " invalid. Allowed values are: ECR,EFT.");
}

TkPaymentChannel ReadPaymentChannel(const XmlNode& aBody) {
  const std::string t = krptUtil::GetNodeValueAsString(aBody, "PaymentChannel");
  if (t.empty() || t == "STD") return TkPaymentChannel::pc_Standard;
  if (t == "MVP") return TkPaymentChannel::pc_MealVoucherProvider;
  if (t == "NHS") return TkPaymentChannel::pc_NationalHealthService;
  throw EZPError("Payment Channel " + t + " invalid. Allowed values are: STD,MVP,NHS.");
}

tkPaymentAction ReadAction(const XmlNode& aBody) {
  const std::string t = krptUtil::GetNodeValueAsString(aBody, "Action");
  // An omitted Action means Pay; "pay" in lower case throws.
  if (t.empty() || t == "PAY") return tkPaymentAction::Pay;
  if (t == "REFUND") return tkPaymentAction::Refund;
  if (t == "VOID") return tkPaymentAction::Void;
  throw EZPError("Action " + t + " invalid. Allowed values are: PAY,REFUND.");
}

tkPaymentPhase ReadPhase(const XmlNode& aBody) {
  const std::string t = krptUtil::GetNodeValueAsString(aBody, "Phase");
  if (t.empty() || t == "NONE") return tkPaymentPhase::None;
  if (t == "BEGIN") return tkPaymentPhase::Begin;
  if (t == "DO") return tkPaymentPhase::Do;
  if (t == "COMMIT") return tkPaymentPhase::Commit;
  if (t == "ROLLBACK") return tkPaymentPhase::Rollback;
  throw EZPError("Phase " + t + " invalid. Allowed values are: BEGIN,DO,COMMIT,ROLLBACK.");
}

}  // namespace

void kPaymentReceipt::ReadFromDocument(const xml::XmlDocument& aDocument) {
  const XmlNode root = aDocument.Root();
  // The first element present wins: a request with both Payment and Reprint is read from Payment.
  XmlNode body = root.Child("Payment");
  if (!body) body = root.Child("Reprint");
  if (!body) body = root.Child("VerifyTran");
  if (!body) throw EZPError("Payment/Reprint/VerifyTran node not found");

  MerchantCode = krptUtil::GetNodeValueAsString(body, "MerchantCode");
  StoreCode = krptUtil::GetNodeValueAsString(body, "StoreCode");
  TillCode = krptUtil::GetNodeValueAsString(body, "TillCode");
  Reference = krptUtil::GetNodeValueAsString(body, "Reference");
  ReceiptSubType = krptUtil::GetNodeValueAsString(body, "ReceiptSubType");
  Amount = krptUtil::GetNodeValueAsCurrency(body, "Amount");
  Currency = krptUtil::GetNodeValueAsString(body, "Currency");
  TipAmount = krptUtil::GetNodeValueAsCurrency(body, "TipAmount");
  RequestTipAmount = krptUtil::GetNodeValueAsBoolean(body, "RequestTipAmount", false);
  Attributes = krptUtil::GetNodeValueAsString(body, "Attributes");
  MaxItems = krptUtil::GetNodeValueAsInteger(body, "MaxItems");
  MaxAmount = krptUtil::GetNodeValueAsCurrency(body, "MaxAmount");
  TokenizeCard = krptUtil::GetNodeValueAsBoolean(body, "TokenizeCard", false);
  TokenReference = krptUtil::GetNodeValueAsString(body, "TokenReference");
  const std::int32_t cols = krptUtil::GetNodeValueAsInteger(body, "ReceiptColCount");
  // Only a positive value replaces the column count.
  if (cols > 0) ReceiptColCount = cols;
  PrintLocation = ReadPrintLocation(body, PrintLocation);
  PaymentChannel = ReadPaymentChannel(body);
  Action = ReadAction(body);
  Phase = ReadPhase(body);
  OperatorId = krptUtil::GetNodeValueAsString(body, "OperatorId");
  // The refund fields change only when this element is present; otherwise earlier values remain.
  if (const XmlNode ref = body.Child("RefundReference")) {
    RefundReference.PaymentNumber = krptUtil::GetNodeValueAsString(ref, "PaymentId");
    RefundReference.PaymentDateTime = krptUtil::GetNodeValueAsDateTime(ref, "PaymentDateTime");
  }
  ReceiptId = krptUtil::GetNodeValueAsString(body, "ReceiptId");
}

void kPaymentDayCloseBase::ReadFromDocument(const xml::XmlDocument& aDocument) {
  const XmlNode body = aDocument.Root().Child(fElement);
  if (!body) throw EZPError(std::string(fElement) + " node not found");
  StoreCode = krptUtil::GetNodeValueAsString(body, "StoreCode");
  TillCode = krptUtil::GetNodeValueAsString(body, "TillCode");
  PrintLocation = ReadPrintLocation(body, PrintLocation);
  Reference = krptUtil::GetNodeValueAsString(body, "Reference");
}

void kPaymentHandler::Deserialize(const std::string& aXml,
                                  tkPaymentHandlerDocumentTypes aDocumentTypes) {
  using DT = tkPaymentHandlerDocumentType;
  const xml::XmlDocument doc = kDeviceHandler::Deserialize(aXml);
  // Receipt types take precedence over DayClose, which takes precedence over GetTotals; with none
  // of them, only the envelope is read.
  if (aDocumentTypes.Contains(DT::dt_Pay) || aDocumentTypes.Contains(DT::dt_PayReprint) ||
      aDocumentTypes.Contains(DT::dt_VerifyTran)) {
    fPaymentReceipt.ReadFromDocument(doc);
  } else if (aDocumentTypes.Contains(DT::dt_DayClose)) {
    fDayClose.ReadFromDocument(doc);
  } else if (aDocumentTypes.Contains(DT::dt_GetTotals)) {
    fTotals.ReadFromDocument(doc);
  }
}

}  // namespace zp
