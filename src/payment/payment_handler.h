// kPaymentHandler: the request envelope plus the body the operation asks for (payment,
// day close or totals), read and validated.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
#include "payment/device_handler.h"

namespace zp {

// Each value's position is used as a bit index by tkPaymentHandlerDocumentTypes, so reordering or
// inserting values changes which bits existing masks test.
enum class tkPaymentHandlerDocumentType : std::uint8_t {
  dt_Open,
  dt_Pay,
  dt_PayReprint,
  dt_DayClose,
  dt_GetTotals,
  dt_VerifyTran
};

class tkPaymentHandlerDocumentTypes {
 public:
  // Not explicit, so a brace list converts to a set. Each listed type sets its bit: {dt_Pay,
  // dt_DayClose} sets bits 1 and 3, giving 10. A repeated type sets the same bit again, and an
  // empty list leaves the mask at 0.
  tkPaymentHandlerDocumentTypes(std::initializer_list<tkPaymentHandlerDocumentType> aTypes) {
    for (auto t : aTypes)
      fBits |= 1u << static_cast<unsigned>(t);
  }
  // Shifts the mask down by the type's position and keeps the lowest bit: with mask 10,
  // dt_GetTotals (position 4) gives 0, so false.
  bool Contains(tkPaymentHandlerDocumentType t) const {
    return (fBits >> static_cast<unsigned>(t)) & 1u;
  }

 private:
  // Bit n set means the type at position n is in the set, so the width of unsigned bounds how many
  // types can fit.
  unsigned fBits = 0;
};

enum class TkPrintLocation : std::uint8_t { pl_ECR, pl_EFT };
enum class TkPaymentChannel : std::uint8_t {
  pc_Standard,
  pc_MealVoucherProvider,
  pc_NationalHealthService
};
enum class tkPaymentAction : std::uint8_t { Pay, Refund, Void };
enum class tkPaymentPhase : std::uint8_t { None, Begin, Do, Commit, Rollback };

struct tkPaymentRefundReference {
  TDateTime PaymentDateTime = 0;
  std::string PaymentNumber;
};

class kPaymentReceipt {
 public:
  // Reads the first Payment, else Reprint, else VerifyTran element of the root.
  void ReadFromDocument(const xml::XmlDocument& aDocument);

  TkPaymentChannel PaymentChannel = TkPaymentChannel::pc_Standard;
  tkPaymentAction Action = tkPaymentAction::Pay;
  tkPaymentPhase Phase = tkPaymentPhase::None;
  std::string MerchantCode;
  std::string StoreCode;
  std::string TillCode;
  std::string Reference;
  std::string ReceiptSubType;
  ::zp::Currency Amount;
  std::string Currency;
  ::zp::Currency TipAmount;
  bool RequestTipAmount = false;
  std::string Attributes;
  ::zp::Currency MaxAmount;
  std::int32_t MaxItems = 0;
  bool TokenizeCard = false;
  std::string TokenReference;
  TkPrintLocation PrintLocation = TkPrintLocation::pl_ECR;
  std::int32_t ReceiptColCount = 32;
  tkPaymentRefundReference RefundReference;
  std::string OperatorId;
  std::string ReceiptId;
};

// The body of a day close (element DayClose) or of a totals query (element GetTotals).
class kPaymentDayCloseBase {
 public:
  // Only the pointer is kept, so the text must outlive the object; both subclasses pass string
  // literals, which do.
  explicit kPaymentDayCloseBase(const char* aElement) : fElement(aElement) {}
  void ReadFromDocument(const xml::XmlDocument& aDocument);

  std::string StoreCode;
  std::string TillCode;
  TkPrintLocation PrintLocation = TkPrintLocation::pl_ECR;
  std::string Reference;

 private:
  const char* fElement;
};

class kPaymentDayClose : public kPaymentDayCloseBase {
 public:
  kPaymentDayClose() : kPaymentDayCloseBase("DayClose") {}
};

class kPaymentTotals : public kPaymentDayCloseBase {
 public:
  kPaymentTotals() : kPaymentDayCloseBase("GetTotals") {}
};

class kPaymentHandler : public kDeviceHandler {
 public:
  // The envelope, then the body chosen by the document types.
  void Deserialize(const std::string& aXml, tkPaymentHandlerDocumentTypes aDocumentTypes);

  // These return references to members the handler owns, so the references stay valid only while
  // the handler does.
  kPaymentReceipt& PaymentReceipt() { return fPaymentReceipt; }
  kPaymentDayClose& DayClose() { return fDayClose; }
  kPaymentTotals& Totals() { return fTotals; }

 private:
  // One body object per kind, each a plain member, so all three exist even when a request uses
  // only one of them.
  kPaymentReceipt fPaymentReceipt;
  kPaymentDayClose fDayClose;
  kPaymentTotals fTotals;
};

}  // namespace zp
