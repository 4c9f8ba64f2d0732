#include "planet/planet_driver.h"

#include <array>

#include "base/errors.h"
#include "base/helpers.h"
#include "base/text.h"
#include "payment/payment_registry.h"
#include "platform/locale.h"
#include "receipt/zp_receipt.h"
#include "xml/xml_dom.h"

namespace zp {
namespace {

constexpr auto let_info = tZP_MessageType::let_info;

// CRC-16/ARC: polynomial 8005 reflected (A001), initial 0, no final exclusive-or.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int b = 0; b < 8; ++b)
      r = (r & 1u) ? (r >> 1) ^ 0xA001u : r >> 1;
    t[i] = static_cast<std::uint16_t>(r);
  }
  return t;
}
constexpr auto kCrcTable = MakeCrcTable();

// A child element's text; absent elements read as empty text.
std::string ChildText(const xml::XmlNode& aParent, const char* aName) {
  const xml::XmlNode n = aParent.Child(aName);
  return n ? n.Text().value_or(std::string()) : std::string();
}

xml::XmlNode ResponseRoot(const xml::XmlDocument& aDoc) {
  const xml::XmlNode root = aDoc.Root();
  if (root.Name() != "Response") throw EZPError("Response node not found");
  return root;
}

// "." becomes the regional decimal separator, then the regional rules read the amount;
// text that does not convert gives 0.
Currency RegionalAmount(const std::string& aText) {
  const std::string sep = platform::Regional()->decimalSeparator;
  return Currency::TryParse(text::ReplaceAll(aText, ".", sep), sep).value_or(Currency());
}

// Result letter: A accepted; R, E, W failed; anything else leaves Error as it was.
void ApplyResult(const std::string& aResult, bool& aError) {
  if (aResult == "A") {
    aError = false;
  } else if (aResult == "R" || aResult == "E" || aResult == "W") {
    aError = true;
  }
}

struct TransactionKey {
  std::string sequence;
  std::string reference;
};

TransactionKey SplitKey(const std::string& aKey) {
  return {ExtractField(aKey, 1, ';', false), ExtractField(aKey, 2, ';', false)};
}

}  // namespace

kPayment_PLANET::kPayment_PLANET(kPaymentHandler& aHandler) : kPaymentDevice(aHandler) {
  // Optional parameters that shorten (or lengthen) the read timeouts of the exchanges.
  auto timeout = [&](const char* aName, std::int32_t aDefault) {
    const auto v = TryParseInt32(aHandler.GetParameter(aName));
    return v && *v > 0 ? *v : aDefault;
  };
  fSettlementTimeout = timeout("SettlementTimeout", kSettlementTimeout);
  fDataTimeout = timeout("DataTimeout", kDataTimeout);
}

kPayment_PLANET::~kPayment_PLANET() = default;

// ---- link framing ----

std::uint16_t kPayment_PLANET::Crc16Arc(const std::uint8_t* aData, std::size_t aSize) {
  std::uint16_t r = 0;
  for (std::size_t i = 0; i < aSize; ++i)
    r = static_cast<std::uint16_t>(kCrcTable[(r ^ aData[i]) & 0xFF] ^ (r >> 8));
  return r;
}

kPayment_PLANET::Bytes kPayment_PLANET::ComputeCrc(const Bytes& aBytes) {
  const std::uint16_t crc = Crc16Arc(aBytes.data(), aBytes.size());
  return {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF)};
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildFrame(const std::string& aMessage) {
  // 255 -> 0, 2 -> 4 (3 is ETX), otherwise + 1.
  if (fSequenceNumber == 255) {
    fSequenceNumber = 0;
  } else if (fSequenceNumber == 2) {
    fSequenceNumber = 4;
  } else {
    ++fSequenceNumber;
  }
  const std::string utf8 = text::SanitizeUtf8(aMessage);
  Bytes body;
  body.reserve(utf8.size() + 2);
  body.push_back(static_cast<std::uint8_t>(fSequenceNumber));
  body.insert(body.end(), utf8.begin(), utf8.end());
  body.push_back(ETX);
  const Bytes crc = ComputeCrc(body);
  Bytes frame{SYN, SYN, SYN, STX};
  frame.reserve(body.size() + 6);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.insert(frame.end(), crc.begin(), crc.end());
  return frame;
}

bool kPayment_PLANET::IsFinalResponse(const std::string& aResponse) {
  const xml::XmlDocument doc = xml::XmlDocument::Parse(aResponse);
  const xml::XmlNode root = ResponseRoot(doc);
  return root.Attribute("Type").value_or("") != "EftTerminalStatus";
}

kIOHandler_TCP& kPayment_PLANET::Tcp() {
  auto* tcp = dynamic_cast<kIOHandler_TCP*>(fIOHandler.get());
  if (tcp == nullptr) throw EZPError("Connection Type must be TCPIP.");
  return *tcp;
}

void kPayment_PLANET::SendControl(std::initializer_list<std::uint8_t> aBytes) {
  Tcp().WriteBytes(Bytes(aBytes));
}

bool kPayment_PLANET::ReceiveResponse(bool aWaitFinal, std::string& aResponse) {
  aResponse.clear();
  kIOHandler_TCP& tcp = Tcp();
  int refused = 0;
  auto refuse = [&] {
    tcp.ClearBuffers();
    SendControl({NAK});
    if (++refused >= kMaxRefusedFrames) {
      tcp.WriteLog(tZP_MessageType::let_error, "Too many refused frames", std::to_string(refused));
      throw EZPError("Too many refused frames");
    }
  };
  try {
    while (true) {
      Bytes data = tcp.ReadBytesUpTo({ETX});
      const Bytes crc = tcp.ReadBytes(2);
      if (data.empty()) {
        tcp.WriteLog(let_info, "No response", "");
        return false;
      }
      if (data.size() < 4 || data[0] != SYN || data[1] != SYN || data[2] != SYN || data[3] != STX) {
        refuse();
        continue;
      }
      data.erase(data.begin(), data.begin() + 4);
      if (data.size() < 4) {
        refuse();
        continue;
      }
      if (ComputeCrc(data) != crc) {
        tcp.WriteLog(let_info, "Invio NACK CRC sbagliato", "");
        refuse();
        continue;
      }
      refused = 0;
      const std::uint8_t sequence = data.front();
      SendControl({ACK, sequence});
      aResponse = text::SanitizeUtf8(std::string(data.begin() + 1, data.end() - 1));
      tcp.WriteLog(let_info, "Response", aResponse);
      if (!aWaitFinal || IsFinalResponse(aResponse)) return true;
      tcp.ClearBuffers();
      SendControl({ACK});
    }
  } catch (const std::exception&) {
    aResponse.clear();
    return false;
  }
}

// ---- request messages ----

kPayment_PLANET::Bytes kPayment_PLANET::LogAndFrame(const std::string& aRequestDocument) {
  const std::string request = aRequestDocument + "\r\n";
  fIOHandler->WriteLog(let_info, "Request", request);
  return BuildFrame(request);
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildSettlementRequest(const kPaymentReceipt& aReceipt) {
  const TDateTime now = Clock();
  const std::string newSequence = FormatDateTime("mmddhhnnss", now);
  const std::string newReference =
      aReceipt.StoreCode + aReceipt.TillCode + FormatDateTime("yymmddhhnnss", now);
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "EftSettlementEmv");
  TransactionKey key;
  switch (aReceipt.Action) {
    case tkPaymentAction::Pay:
      krptUtil::AddNode(root, "EftSettlementType", "Sale-Terminal");
      key = {newSequence, newReference};
      fLastSequenceNumber = key.sequence;
      fLastRequesterTransRefNum = key.reference;
      break;
    case tkPaymentAction::Refund:
      krptUtil::AddNode(root, "EftSettlementType", "Refund-Terminal");
      key = aReceipt.RefundReference.PaymentNumber.empty()
                ? TransactionKey{newSequence, newReference}
                : SplitKey(aReceipt.RefundReference.PaymentNumber);
      break;
    case tkPaymentAction::Void:
      krptUtil::AddNode(root, "EftSettlementType", "Sale-Reversal");
      key = SplitKey(aReceipt.RefundReference.PaymentNumber);
      break;
  }
  root.SetAttribute("SequenceNumber", key.sequence);
  root.SetAttribute("RequesterTransRefNum", key.reference);
  krptUtil::AddNode(root, "Amount", (aReceipt.Amount + aReceipt.TipAmount).ToFixed(2));
  krptUtil::AddNode(root, "TimeStamp", FormatDateTime("yyyymmddhhnnss", now));
  return LogAndFrame(doc.Serialize());
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildDataRequest(const kPaymentReceipt& aReceipt) {
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "EftData");
  const TransactionKey key = text::AsciiUpperCase(aReceipt.ReceiptId) == "LAST"
                                 ? TransactionKey{fLastSequenceNumber, fLastRequesterTransRefNum}
                                 : SplitKey(aReceipt.ReceiptId);
  root.SetAttribute("SequenceNumber", key.sequence);
  root.SetAttribute("RequesterTransRefNum", key.reference);
  krptUtil::AddNode(root, "EmvScenarioId", "DT");
  return LogAndFrame(doc.Serialize());
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildShiftCloseRequest() {
  const TDateTime now = Clock();
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "ShiftCloseOpen");
  root.SetAttribute("SequenceNumber", FormatDateTime("mmddhhnnss", now));
  krptUtil::AddNode(root, "TimeStamp", FormatDateTime("yyyymmddhhnnss", now));
  return LogAndFrame(doc.Serialize());
}

// ---- responses ----

std::string kPayment_PLANET::ResultReasonText(const std::string& aCode) {
  static const std::pair<const char*, const char*> kReasons[] = {
      {"00", ""},
      {"XA", "Rejected as an transaction has already been uploaded and cannot be cancelledp"},
      {"XB", "Rejected as bad card type"},
      {"XD", "Rejected as duplicate transaction request"},
      {"XE",
       "Rejected as internal error in the application. This might be due to a wrong configuration"},
      {"XF", "Rejected as wrong card function requested"},
      {"XG", "Rejected in case we don't find a DCC request when we search it in DB"},
      {"XH", "Rejected as hot card"},
      {"XI", "Rejected as invalid card number"},
      {"XJ", "Rejected DCC request"},
      {"XK", "Rejected if the card number in top-up is different to card number in pre-auth"},
      {"XO", "Accepted, locally approved (floor limit)"},
      {"XR", "Rejected for other reason"},
      {"XS", "Rejected as settlement failed shift is closed (Open shift and retry)"},
      {"XU",
       "Rejected as tried to call out for authorization but host unavailable (connection problem, "
       "protocol problem)"},
      {"XX", "Rejected as card expired"},
      {"XZ", "Rejected floor limit"},
      {"PF", "Transaction request pending not found"},
      {"RD", "Duplicate request"},
      {"SC", "DCC selection is requested"},
      {"TC", "Rejected as cancelled on terminal"},
      {"TE", "Rejected as error on terminal"},
      {"TF", "Rejected Terminal Not Found"},
      {"TO", "Locally accepted by terminal (EMV terminal)"},
      {"TR", "Rejected by terminal"},
      {"TX", "Rejected Terminal not configured"},
  };
  for (const auto& [code, reason] : kReasons)
    if (aCode == code) return reason;
  return "Unknown Error Code: [" + aCode + "]";
}

tkPaymentTransactionType kPayment_PLANET::InputMethodToTransactionType(const std::string& aCode) {
  if (aCode == "E") return tkPaymentTransactionType::ptt_Chip;
  if (aCode == "S") return tkPaymentTransactionType::ptt_MagStripe;
  if (aCode == "M") return tkPaymentTransactionType::ptt_Manual;
  if (aCode == "P") return tkPaymentTransactionType::ptt_Cless;
  return tkPaymentTransactionType::ptt_Other;
}

bool kPayment_PLANET::ParsePaymentResponse(const std::string& aResponse,
                                           const kPaymentReceipt& aReceipt,
                                           _int_PAY_result& aRecord) {
  const xml::XmlDocument doc = xml::XmlDocument::Parse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  const auto sequence = r.Attribute("SequenceNumber");
  const auto reference = r.Attribute("RequesterTransRefNum");
  aRecord.RefundReference = sequence && reference ? *sequence + ";" + *reference : "";
  aRecord.DeviceId = ChildText(r, "EmvTerminalId");
  aRecord.PaymentDateTime =
      TryParseRegionalDateTime(ChildText(r, "TimeStamp"), *platform::Regional()).value_or(Now());
  aRecord.PaymentNumber = ChildText(r, "TransRefNum");
  if (aReceipt.Action == tkPaymentAction::Pay) {
    aRecord.TippedAmount = RegionalAmount(ChildText(r, "AmountExtra"));
    aRecord.PaymentAmount = RegionalAmount(ChildText(r, "Amount")) + aRecord.TippedAmount;
  } else {
    aRecord.TippedAmount = aReceipt.TipAmount;
    aRecord.PaymentAmount = aReceipt.Amount + aReceipt.TipAmount;
  }
  aRecord.PaymentCurrency = ChildText(r, "Currency");
  aRecord.MaskedPAN = ChildText(r, "CardNumber");
  aRecord.TransactionType = InputMethodToTransactionType(ChildText(r, "CardInputMethod"));
  aRecord.PaymentNetwork = _int_PAY_result::EncodeNetwork(ChildText(r, "CardSchemeName"));
  aRecord.AuthCode = ChildText(r, "BankAuthCode");
  aRecord.PaymentAmountCurrency = RegionalAmount(ChildText(r, "AmountUsed"));
  aRecord.PaymentCurrencyCurrency = ChildText(r, "CurrencyUsed");
  aRecord.SignatureRequested = ChildText(r, "SignatureRequired") == "Y";
  aRecord.ReceiptText = ChildText(r, "PrintData2");
  aRecord.CashierReceiptText = ChildText(r, "PrintData1");
  ApplyResult(ChildText(r, "Result"), aRecord.Error);
  aRecord.ErrorText = ResultReasonText(ChildText(r, "ResultReason"));
  return !aRecord.Error;
}

bool kPayment_PLANET::ParseReprintResponse(const std::string& aResponse,
                                           _int_REPRINT_result& aRecord) {
  const xml::XmlDocument doc = xml::XmlDocument::Parse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  aRecord.ReceiptText = ChildText(r, "PrintData2");
  aRecord.CashierReceiptText = ChildText(r, "PrintData1");
  ApplyResult(ChildText(r, "Result"), aRecord.Error);
  aRecord.ErrorText = ResultReasonText(ChildText(r, "ResultReason"));
  return !aRecord.Error;
}

bool kPayment_PLANET::ParseDayCloseResponse(const std::string& aResponse,
                                            _int_DAYCLOSE_result& aRecord) {
  const xml::XmlDocument doc = xml::XmlDocument::Parse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  aRecord.DeviceId = ChildText(r, "EmvTerminalId");
  aRecord.ReceiptText = ChildText(r, "PrintData1");
  ApplyResult(ChildText(r, "Result"), aRecord.Error);
  aRecord.ErrorText = ResultReasonText(ChildText(r, "ResultReason"));
  return !aRecord.Error;
}

// ---- device operations ----

template <typename R, typename F>
bool kPayment_PLANET::RunGuarded(R& aRecord, F&& aExchange) {
  bool result = false;
  try {
    Tcp();  // the driver speaks only TCP
    result = aExchange();
  } catch (const std::exception& e) {
    aRecord.Error = true;
    aRecord.ErrorText = text::SanitizeUtf8(e.what());
    result = false;
  }
  aRecord.Error = !result;
  return result;
}

template <typename R, typename Build, typename Parse>
bool kPayment_PLANET::RunExchange(R& aRecord, std::int32_t aTemporaryTimeout, bool aWaitFinal,
                                  Build&& aBuild, Parse&& aParse) {
  kIOHandler_TCP& tcp = Tcp();
  tcp.Disconnect();
  if (!tcp.Connect()) {
    aRecord.ErrorText = "Unable to connect to TCP/IP device";
    return false;
  }
  bool result = false;
  // The cleanup runs whatever happens: the configured read timeout comes back and the
  // connection is closed.
  struct Cleanup {
    kIOHandler_TCP& tcp;
    bool temporary;
    ~Cleanup() {
      if (temporary) tcp.ResetTemporaryReadTimeout();
      tcp.TCPClient().Disconnect();
    }
  } cleanup{tcp, aTemporaryTimeout > 0};
  tcp.ClearBuffers();
  const Bytes frame = aBuild();
  if (aTemporaryTimeout > 0) tcp.SetTemporaryReadTimeout(aTemporaryTimeout);
  tcp.WriteBytes(frame);
  std::string response;
  if (ReceiveResponse(aWaitFinal, response)) result = aParse(response);
  return result;
}

bool kPayment_PLANET::RunSettlement(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, fSettlementTimeout, true, [&] { return BuildSettlementRequest(aReceipt); },
        [&](const std::string& r) { return ParsePaymentResponse(r, aReceipt, aResult); });
  });
}

bool kPayment_PLANET::Pay(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return RunSettlement(aReceipt, aResult);
}

bool kPayment_PLANET::Refund(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return RunSettlement(aReceipt, aResult);
}

bool kPayment_PLANET::Void(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return RunSettlement(aReceipt, aResult);
}

bool kPayment_PLANET::VerifyTran(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  return RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, fDataTimeout, true, [&] { return BuildDataRequest(aReceipt); },
        [&](const std::string& r) { return ParsePaymentResponse(r, aReceipt, aResult); });
  });
}

bool kPayment_PLANET::Reprint(kPaymentReceipt& aReceipt, _int_REPRINT_result& aResult) {
  return RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, fDataTimeout, true, [&] { return BuildDataRequest(aReceipt); },
        [&](const std::string& r) { return ParseReprintResponse(r, aResult); });
  });
}

bool kPayment_PLANET::DayClose(kPaymentDayClose&, _int_DAYCLOSE_result& aResult) {
  return RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, 0, false, [&] { return BuildShiftCloseRequest(); },
        [&](const std::string& r) { return ParseDayCloseResponse(r, aResult); });
  });
}

bool kPayment_PLANET::GetTotals(kPaymentTotals&, _int_GETTOTALS_result& aResult) {
  aResult.Error = true;
  aResult.ErrorText = "Unsupported";
  return false;
}

void RegisterPlanetDriver() {
  RegisterPaymentDriver("ZPPA_PLANET_10", CreatePaymentDevice<kPayment_PLANET>);
}

}  // namespace zp
