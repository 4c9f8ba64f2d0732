/*
 * Maps payment networks to and from text through one name table indexed by the enum value, and
 * maps transaction types to fixed upper-case words.
 */
#include "payment/payment_defs.h"

#include "base/text.h"

namespace zp {
namespace {

constexpr const char* kNetworkNames[] = {
    "bank",         "cheque",  "visa",      "amex",     "mastercard", "jcb",        "cup",
    "diners",       "maestro", "NHS",       "edenred",  "day",        "sodexo",     "pellegrini",
    "bluticket",    "jakala",  "miglunch",  "alipay",   "discover",   "doku",       "dragonpay",
    "molpay",       "vpay",    "amazonpay", "applepay", "samsungpay", "paypal",     "yandex",
    "quiticket",    "repas",   "ristomat",  "agape",    "lunchtime",  "quiwelfare", "ep",
    "cir",          "gemeaz",  "satispay",  "jiffy",    "bitcoin",    "tinaba",     "scalapay",
    "unrecognized", "other"};
// This ties the table to the enum: 44 names for Bank through Other. Index 42 (Nexi) reads
// "unrecognized" and 43 reads "other".
static_assert(std::size(kNetworkNames) == 44);

// Only the networks Bank to MIGLunch are produced from a scheme name.
constexpr int kEncodableNetworks = 17;

}  // namespace

std::string _int_PAY_result::DecodeNetwork(tkPaymentNetwork aPN) {
  const auto i = static_cast<std::size_t>(aPN);
  // A value outside the table gives an empty string instead of reading past its end.
  return i < std::size(kNetworkNames) ? kNetworkNames[i] : "";
}

std::string _int_PAY_result::DecodeTransactionType(tkPaymentTransactionType aTT) {
  switch (aTT) {
    case tkPaymentTransactionType::ptt_Chip:
      return "CHIP";
    case tkPaymentTransactionType::ptt_MagStripe:
      return "MAGSTRIPE";
    case tkPaymentTransactionType::ptt_Manual:
      return "MANUAL";
    case tkPaymentTransactionType::ptt_Cless:
      return "CLESS";
    case tkPaymentTransactionType::ptt_ClessMagStripe:
      return "CLESSMAGSTRIPE";
    case tkPaymentTransactionType::ptt_ClessChip:
      return "CLESSCHIP";
    case tkPaymentTransactionType::ptt_RFID:
      return "";
    case tkPaymentTransactionType::ptt_Other:
      return "OTHER";
  }
  return {};
}

tkPaymentNetwork _int_PAY_result::EncodeNetwork(std::string_view aPN) {
  const std::string lower = text::LowerCase(aPN);
  // Both sides are lower-cased, so "VISA" matches index 2 and "nhs" matches "NHS" at index 9.
  // "AliPay" is entry 17, past the limit, and gives Other.
  for (int i = 0; i < kEncodableNetworks; ++i)
    if (text::AsciiLowerCase(kNetworkNames[i]) == lower) return static_cast<tkPaymentNetwork>(i);
  return tkPaymentNetwork::Other;
}

}  // namespace zp
