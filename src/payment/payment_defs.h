// Result records of the payment operations and the card-scheme and entry-mode vocabulary
// that results carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/currency.h"
#include "base/date_time.h"

namespace zp {

// The order is the index into kNetworkNames in payment_defs.cpp. A member added here needs its
// name at the same position there, and the static_assert on the table size must change with it.
enum class tkPaymentNetwork : std::uint8_t {
  Bank,
  Cheque,
  Visa,
  Amex,
  Mastercard,
  JCB,
  CUP,
  Diners,
  Maestro,
  NHS,
  Edenred,
  Day,
  Sodexo,
  Pellegrini,
  BluTicket,
  Jakala,
  MIGLunch,
  AliPay,
  Discover,
  Doku,
  DragonPay,
  MolPay,
  VPay,
  AmazonPay,
  ApplePay,
  SamsungPay,
  Paypal,
  Yandex,
  QuiTicket,
  Repas,
  Ristomat,
  Agape,
  LunchTime,
  QuiWelfare,
  EP,
  CIR,
  Gemeaz,
  Satispay,
  Jiffy,
  Bitcoin,
  Tinaba,
  Scalapay,
  Nexi,
  Other
};

enum class tkPaymentTransactionType : std::uint8_t {
  ptt_Chip,
  ptt_MagStripe,
  ptt_Manual,
  ptt_Cless,
  ptt_ClessMagStripe,
  ptt_ClessChip,
  ptt_RFID,
  ptt_Other
};

// Filled by kPaymentDevice's public operations. Before the driver runs, PresetPayment sets
// LogFileName and PaymentDateTime, and sets TransactionType and PaymentNetwork to Other,
// overriding the defaults below. Afterwards MaskedPAN is masked, and a pending transport error
// replaces ErrorText.
struct _int_PAY_result {
  std::string DeviceId;
  TDateTime PaymentDateTime = 0;
  std::string PaymentNumber;
  Currency PaymentAmount;
  std::string PaymentCurrency;
  std::string MaskedPAN;
  std::string SerialNumber;
  tkPaymentTransactionType TransactionType = tkPaymentTransactionType::ptt_Chip;
  tkPaymentNetwork PaymentNetwork = tkPaymentNetwork::Bank;
  std::string AuthCode;
  std::string TraceAuditId;
  Currency ExchangeRate;
  Currency PaymentAmountCurrency;
  std::string PaymentCurrencyCurrency;
  Currency TippedAmount;
  Currency RemainingBalance;
  std::int32_t NumberOfItems = 0;
  Currency SingleItemAmount;
  bool SignatureRequested = false;
  std::string CustomerCountryCode;
  std::string CardToken;
  std::string RefundReference;
  std::string ReceiptText;
  std::string CashierReceiptText;
  std::string RawResponse;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;

  // The fragment text of a network: its name in lower case, "NHS", or "unrecognized"
  // for Nexi.
  static std::string DecodeNetwork(tkPaymentNetwork aPN);
  // Returns the upper-case word for an entry mode; ptt_RFID and any value outside the enum give an
  // empty string.
  static std::string DecodeTransactionType(tkPaymentTransactionType aTT);
  // A terminal's scheme name (any letter case, no trimming) to one of the networks Bank
  // to MIGLunch; every other name gives Other.
  static tkPaymentNetwork EncodeNetwork(std::string_view aPN);
};

// Pub_Reprint sets neither LogFileName nor a time stamp; only the driver's Reprint fills these
// fields.
struct _int_REPRINT_result {
  std::string ReceiptText;
  std::string CashierReceiptText;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_DAYCLOSE_result {
  std::string DeviceId;
  TDateTime ClosureDateTime = 0;
  std::string ClosureNumber;
  std::int32_t TransactionsCount = 0;
  ::zp::Currency TotalAmount;
  std::string Currency;
  std::string ReceiptText;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_GETTOTALS_result {
  std::string DeviceId;
  TDateTime DateTime = 0;
  std::int32_t TransactionsCount = 0;
  ::zp::Currency TotalAmount;
  std::string Currency;
  std::string ReceiptText;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_OPEN_result {
  std::int32_t Handle = 0;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_CLOSE_result {
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

struct _int_GETSTATUS_result {
  bool DayOpened = false;
  TDateTime DateTime = 0;
  bool PaperEnd = false;
  bool PaperNearEnd = false;
  bool CoverOpen = false;
  bool FiscalReceiptOpen = false;
  bool ReceiptOpen = false;
  bool TrainingMode = false;
  std::string FirmwareVersion;
  std::string SerialNumber;
  std::string FiscalMode;
  bool Error = false;
  std::string ErrorText;
  std::string LogFileName;
};

}  // namespace zp
