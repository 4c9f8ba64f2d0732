#include "planet/planet_driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "base/card_data.h"
#include "base/errors.h"
#include "base/helpers.h"
#include "base/text.h"
#include "payment/payment_registry.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/locale.h"
#include "receipt/zp_receipt.h"
#include "xml/xml_dom.h"

namespace zp {
namespace {

constexpr auto let_info = tZP_MessageType::let_info;
constexpr auto let_error = tZP_MessageType::let_error;
constexpr double kSecondsPerDay = 86400.0;

// Identifiers have one-second resolution: the second a time falls in, counted from the
// date-time epoch, and back to the middle of that second (so that formatting cannot
// round into a neighbour).
std::int64_t SecondOf(TDateTime aTime) {
  return static_cast<std::int64_t>(std::llround(aTime * kSecondsPerDay * 1000.0)) / 1000;
}
TDateTime MiddleOfSecond(std::int64_t aSecond) {
  return (static_cast<double>(aSecond) + 0.5) / kSecondsPerDay;
}

// CRC-16/ARC: polynomial 8005 reflected (A001), initial 0, no final exclusive-or.  Eight
// tables, so that eight bytes are folded in per step: table k gives the remainder of a
// byte followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int b = 0; b < 8; ++b)
      r = (r & 1u) ? (r >> 1) ^ 0xA001u : r >> 1;
    t[0][i] = static_cast<std::uint16_t>(r);
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}
constexpr CrcTables kCrc = MakeCrcTables();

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

// "." becomes the regional decimal separator, then the regional rules read the amount.
// An absent or empty element gives 0; a text that does not convert (letters, an amount
// too large to hold) makes the answer unreadable: reading it as 0 would misreport what
// the terminal charged.  The first such failure is kept in aFailure, so that the other
// fields are still read.
Currency RegionalAmount(const xml::XmlNode& aParent, const char* aName, std::string& aFailure) {
  const std::string text = ChildText(aParent, aName);
  if (text.empty()) return Currency();
  const std::string sep = platform::Regional()->decimalSeparator;
  const auto value = Currency::TryParse(text::ReplaceAll(text, ".", sep), sep);
  if (!value && aFailure.empty())
    aFailure = "Element " + std::string(aName) + " holds \"" + text + "\", which is not an amount";
  return value.value_or(Currency());
}

bool IsFinalDocument(const xml::XmlDocument& aDoc) {
  const xml::XmlNode root = ResponseRoot(aDoc);
  return root.Attribute("Type").value_or("") != "EftTerminalStatus";
}

std::pair<std::string, std::string> SplitKey(const std::string& aKey) {
  return {ExtractField(aKey, 1, ';', false), ExtractField(aKey, 2, ';', false)};
}

std::string JoinKey(const std::string& aSequence, const std::string& aReference) {
  return aSequence + ";" + aReference;
}

const char* JournalAction(tkPaymentAction aAction) {
  switch (aAction) {
    case tkPaymentAction::Refund:
      return "Refund";
    case tkPaymentAction::Void:
      return "Reversal";
    case tkPaymentAction::Pay:
      break;
  }
  return "Sale";
}

}  // namespace

kPayment_PLANET::kPayment_PLANET(kPaymentHandler& aHandler)
    : kPaymentDevice(aHandler), fDriver(aHandler.Driver), fLogId(aHandler.LogId) {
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
  unsigned r = 0;
  std::size_t i = 0;
  for (; i + 8 <= aSize; i += 8) {
    const std::uint8_t* b = aData + i;
    r ^= b[0] | (static_cast<unsigned>(b[1]) << 8);
    r = kCrc[7][r & 0xFF] ^ kCrc[6][r >> 8] ^ kCrc[5][b[2]] ^ kCrc[4][b[3]] ^ kCrc[3][b[4]] ^
        kCrc[2][b[5]] ^ kCrc[1][b[6]] ^ kCrc[0][b[7]];
  }
  for (; i < aSize; ++i)
    r = kCrc[0][(r ^ aData[i]) & 0xFF] ^ (r >> 8);
  return static_cast<std::uint16_t>(r);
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
  return IsFinalDocument(xml::XmlDocument::Parse(aResponse));
}

const xml::XmlDocument& kPayment_PLANET::ParsedResponse(const std::string& aResponse) const {
  if (!fParsed || fParsedText != aResponse) {
    fParsed.reset();
    auto doc = std::make_unique<xml::XmlDocument>(xml::XmlDocument::Parse(aResponse));
    fParsedText = aResponse;
    fParsed = std::move(doc);
  }
  return *fParsed;
}

kIOHandler_TCP& kPayment_PLANET::Tcp() {
  auto* tcp = dynamic_cast<kIOHandler_TCP*>(fIOHandler.get());
  if (tcp == nullptr) throw EZPError("Connection Type must be TCPIP.");
  return *tcp;
}

kPayment_PLANET::FrameRead kPayment_PLANET::ReadFrame(Bytes& aData, Bytes& aCrc,
                                                      std::int64_t aDeadline, bool aLog) {
  kIOHandler_TCP& tcp = Tcp();
  platform::TcpClient& client = tcp.TCPClient();
  const std::int32_t timeout = tcp.ReadTimeout() > 0 ? tcp.ReadTimeout() : 1000;
  // Each frame has the read timeout, and no frame may end after the exchange's deadline.
  const std::int64_t end = std::min(platform::MonotonicMs() + timeout, aDeadline);
  if (aLog) tcp.WriteLog(let_info, "Waiting for", std::string(1, static_cast<char>(ETX)));
  auto limit = [&] {
    const std::int64_t left = end - platform::MonotonicMs();
    if (left <= 0)
      throw platform::SocketError(platform::SocketError::Kind::Timeout, "Read timed out");
    client.ReadTimeout = static_cast<int>(left);
  };
  try {
    bool found = false;
    while (!found) {
      limit();
      found = client.ReadBufferedUpTo({ETX}, aData);
      if (aData.size() > kMaxFrameSize) return FrameRead::TooLong;
    }
    while (aCrc.size() < 2) {
      limit();
      aCrc.push_back(client.ReadByte());
    }
    return FrameRead::Complete;
  } catch (const platform::SocketError& e) {
    const bool timedOut = e.kind() == platform::SocketError::Kind::Timeout;
    // A frame that began and ran out of time is a read timeout with its bytes; a read
    // that got nothing at all (a silent terminal) or failed is the failed read's line.
    if (timedOut && !aData.empty()) {
      tcp.WriteLog(let_error, "Read Timeout", text::BytesToAsciiText(aData));
    } else {
      tcp.WriteLog(let_error, "ReadUpTo Unexpected error", e.what());
    }
    if (timedOut) {
      // A frame whose tail came too late is refused, never taken: the terminal may send
      // it again while the exchange has time left.
      if (!aData.empty() && platform::MonotonicMs() < aDeadline) return FrameRead::Late;
      if (platform::MonotonicMs() >= aDeadline)
        tcp.WriteLog(let_error, "Exchange time limit reached",
                     std::to_string(kExchangeTimeoutFactor * timeout) + " ms");
      if (aData.empty()) tcp.WriteLog(let_info, "No response", "");
    }
    throw;
  }
}

bool kPayment_PLANET::ReceiveResponse(bool aWaitFinal, std::string& aResponse,
                                      std::string* aAckFailure) {
  aResponse.clear();
  kIOHandler_TCP& tcp = Tcp();
  const std::int32_t timeout = tcp.ReadTimeout() > 0 ? tcp.ReadTimeout() : 1000;
  const std::int64_t deadline =
      platform::MonotonicMs() + static_cast<std::int64_t>(kExchangeTimeoutFactor) * timeout;
  int refused = 0;
  int frames = 0;
  std::string ackFailure;
  auto logging = [&] { return frames <= kLoggedFrames; };
  auto summary = [&] {
    if (frames > kLoggedFrames + 1)
      tcp.WriteLog(let_info, "Frames not logged", std::to_string(frames - kLoggedFrames - 1));
  };
  // An acknowledgement that cannot be sent is remembered, not raised: a frame already
  // received (or still buffered) must not be thrown away with it.
  auto send = [&](const Bytes& aBytes) {
    if (!ackFailure.empty()) return;  // the line is gone; nothing more can be sent
    try {
      if (logging()) {
        tcp.WriteBytes(aBytes);
      } else {
        tcp.TCPClient().Write(aBytes.data(), aBytes.size());
      }
    } catch (const std::exception& e) {
      ackFailure = text::SanitizeUtf8(e.what());
      tcp.WriteLog(let_error, "Acknowledgement not sent", ackFailure);
    }
  };
  auto refuse = [&] {
    tcp.ClearBuffers();
    send({NAK});
    if (++refused >= kMaxRefusedFrames) {
      tcp.WriteLog(let_error, "Too many refused frames", std::to_string(refused));
      throw EZPError("Too many refused frames");
    }
  };
  try {
    while (true) {
      ++frames;
      Bytes data;
      Bytes crc;
      const FrameRead read = ReadFrame(data, crc, deadline, logging());
      if (read == FrameRead::TooLong && logging())
        tcp.WriteLog(let_error, "Frame too long",
                     "more than " + std::to_string(kMaxFrameSize) + " bytes without ETX");
      if (read != FrameRead::Complete) {
        refuse();
        continue;
      }
      const bool log = logging();
      if (log) tcp.WriteLog(let_info, "Read", text::BytesToAsciiText(data));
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
        if (log) tcp.WriteLog(let_info, "Invio NACK CRC sbagliato", "");
        refuse();
        continue;
      }
      refused = 0;
      const std::uint8_t sequence = data.front();
      send({ACK, sequence});
      aResponse = text::SanitizeUtf8(std::string(data.begin() + 1, data.end() - 1));
      // A payload that cannot be read as a status message is the answer (the operation
      // reports that it cannot read it): a complete frame is never passed over unread.
      bool final = true;
      if (aWaitFinal) {
        try {
          final = IsFinalDocument(ParsedResponse(aResponse));
        } catch (const std::exception&) {
          final = true;
        }
      }
      if (final) {
        if (!log) {
          summary();
          tcp.WriteLog(
              let_info, "Read",
              text::BytesToAsciiText(Bytes{SYN, SYN, SYN, STX}) + text::BytesToAsciiText(data));
        }
        tcp.WriteLog(let_info, "Response", aResponse);
        if (aAckFailure != nullptr) *aAckFailure = ackFailure;
        return true;
      }
      if (log) tcp.WriteLog(let_info, "Response", aResponse);
      // A status message: only its own bytes were consumed, so a final frame that came in
      // the same read is still buffered and read next.
      send({ACK});
    }
  } catch (const std::exception& e) {
    summary();
    aResponse.clear();
    fNoAnswer = platform::MonotonicMs() >= deadline ? std::string("exchange time limit reached")
                                                    : text::SanitizeUtf8(e.what());
    return false;
  }
}

// ---- request messages ----

kPayment_PLANET::Bytes kPayment_PLANET::LogAndFrame(const std::string& aRequestDocument) {
  const std::string request = aRequestDocument + "\r\n";
  fIOHandler->WriteLog(let_info, "Request", request);
  return BuildFrame(request);
}

TDateTime kPayment_PLANET::NewShiftIdentifierTime(TDateTime aNow) {
  // Identifiers have one-second resolution: two shift requests within one second take
  // consecutive seconds instead (without waiting for the clock), chosen in the journal
  // so that every process agrees; without a journal, the clock's.
  std::int64_t second = SecondOf(aNow);
  try {
    second = Journal().NextKeySecond("", second);
  } catch (const std::exception& e) {
    fIOHandler->WriteLog(let_error, "Journal not available", text::SanitizeUtf8(e.what()));
  }
  return MiddleOfSecond(second);
}

journal::Journal& kPayment_PLANET::Journal() {
  if (!fJournal) {
    fJournal = journal::Journal::ForFolder(LogDirectory());
    // The last sale of the earlier file format is taken over once, then the file goes.
    if (fLogId.find_first_of("/\\") == std::string::npos && fLogId != "..")
      fJournal->ImportLastSaleFile(JoinPath(LogDirectory(), fDriver + "_" + fLogId + ".last"),
                                   fDriver, fLogId);
  }
  return *fJournal;
}

std::string kPayment_PLANET::LastSequenceNumber() {
  const auto last = Journal().LastSale(fDriver, fLogId);
  return last ? SplitKey(last->Request.Key).first : std::string();
}

std::string kPayment_PLANET::LastRequesterTransRefNum() {
  const auto last = Journal().LastSale(fDriver, fLogId);
  return last ? SplitKey(last->Request.Key).second : std::string();
}

kPayment_PLANET::Recorded kPayment_PLANET::RecordSettlement(const kPaymentReceipt& aReceipt) {
  journal::JournalRequest request{fDriver,
                                  fLogId,
                                  aReceipt.StoreCode,
                                  aReceipt.TillCode,
                                  JournalAction(aReceipt.Action),
                                  aReceipt.Amount,
                                  aReceipt.TipAmount,
                                  aReceipt.Reference,
                                  {}};
  journal::Journal::KeyMaker makeKey;
  const bool newKey =
      aReceipt.Action == tkPaymentAction::Pay || (aReceipt.Action == tkPaymentAction::Refund &&
                                                  aReceipt.RefundReference.PaymentNumber.empty());
  if (newKey) {
    // Keys are made from one second of the clock: the sequence number from its month to
    // its second, the reference from the store and till codes and its year to second.
    makeKey = [prefix = aReceipt.StoreCode + aReceipt.TillCode](std::int64_t aSecond) {
      const TDateTime at = MiddleOfSecond(aSecond);
      return JoinKey(FormatDateTime("mmddhhnnss", at), prefix + FormatDateTime("yymmddhhnnss", at));
    };
  } else {
    request.Key = aReceipt.RefundReference.PaymentNumber;
  }
  std::int64_t id = 0;
  try {
    id = Journal().Record(request, aReceipt.StoreCode + aReceipt.TillCode, SecondOf(Clock()),
                          makeKey);
  } catch (const std::exception& e) {
    const std::string why = text::SanitizeUtf8(e.what());
    fIOHandler->WriteLog(let_error, "Payment not recorded", why + " (" + LogDirectory() + ")");
    throw EZPError("The payment was not sent because it could not be recorded in the journal in " +
                   LogDirectory() + ": " + why);
  }
  const auto [sequence, reference] = SplitKey(request.Key);
  return {id, {sequence, reference}};
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildSettlementRequest(const kPaymentReceipt& aReceipt) {
  return BuildSettlementRequest(aReceipt, RecordSettlement(aReceipt));
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildSettlementRequest(const kPaymentReceipt& aReceipt,
                                                               const Recorded& aRecorded) {
  const TDateTime now = Clock();
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "EftSettlementEmv");
  switch (aReceipt.Action) {
    case tkPaymentAction::Pay:
      krptUtil::AddNode(root, "EftSettlementType", "Sale-Terminal");
      break;
    case tkPaymentAction::Refund:
      krptUtil::AddNode(root, "EftSettlementType", "Refund-Terminal");
      break;
    case tkPaymentAction::Void:
      krptUtil::AddNode(root, "EftSettlementType", "Sale-Reversal");
      break;
  }
  const TransactionKey& key = aRecorded.key;
  root.SetAttribute("SequenceNumber", key.sequence);
  root.SetAttribute("RequesterTransRefNum", key.reference);
  krptUtil::AddNode(root, "Amount", (aReceipt.Amount + aReceipt.TipAmount).ToFixed(2));
  krptUtil::AddNode(root, "TimeStamp", FormatDateTime("yyyymmddhhnnss", now));
  fRequest = {"EftSettlementEmv", key.sequence, key.reference};
  // From here on the request counts as sent: it is the last sale that LAST names, and a
  // check by the host's reference asks the terminal about it.
  Journal().MarkSent(aRecorded.id);
  return LogAndFrame(doc.Serialize());
}

kPayment_PLANET::TransactionKey kPayment_PLANET::DataKey(const kPaymentReceipt& aReceipt) {
  const bool last = text::AsciiUpperCase(aReceipt.ReceiptId) == "LAST";
  if (!last && (!aReceipt.ReceiptId.empty() || aReceipt.Reference.empty())) {
    const auto [sequence, reference] = SplitKey(aReceipt.ReceiptId);
    return {sequence, reference};
  }
  std::optional<journal::JournalEntry> entry;
  try {
    entry = last ? Journal().LastSale(fDriver, fLogId)
                 : Journal().LastByReference(fDriver, fLogId, aReceipt.Reference);
  } catch (const std::exception& e) {
    throw EZPError("The journal in " + LogDirectory() +
                   " could not be read: " + text::SanitizeUtf8(e.what()));
  }
  if (!entry) {
    const std::string why = last ? "No sale was sent to the terminal under the log identifier \"" +
                                       fLogId + "\": there is no last transaction to ask about"
                                 : "No payment with the reference \"" + aReceipt.Reference +
                                       "\" was sent to the terminal under the log identifier \"" +
                                       fLogId + "\"";
    fIOHandler->WriteLog(let_error, "Transaction not found", why);
    throw EZPError(why);
  }
  const auto [sequence, reference] = SplitKey(entry->Request.Key);
  fIOHandler->WriteLog(let_info, last ? "Last sale" : "Reference " + aReceipt.Reference,
                       entry->Request.Key);
  return {sequence, reference};
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildDataRequest(const kPaymentReceipt& aReceipt) {
  return BuildDataRequest(DataKey(aReceipt));
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildDataRequest(const TransactionKey& aKey) {
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "EftData");
  root.SetAttribute("SequenceNumber", aKey.sequence);
  root.SetAttribute("RequesterTransRefNum", aKey.reference);
  krptUtil::AddNode(root, "EmvScenarioId", "DT");
  fRequest = {"EftData", aKey.sequence, aKey.reference};
  return LogAndFrame(doc.Serialize());
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildShiftCloseRequest() {
  const TDateTime now = Clock();
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "ShiftCloseOpen");
  const std::string sequence = FormatDateTime("mmddhhnnss", NewShiftIdentifierTime(now));
  root.SetAttribute("SequenceNumber", sequence);
  krptUtil::AddNode(root, "TimeStamp", FormatDateTime("yyyymmddhhnnss", now));
  fRequest = {"ShiftCloseOpen", sequence, ""};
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

void kPayment_PLANET::ApplyResult(const xml::XmlNode& aResponse, bool& aError,
                                  std::string& aErrorText) {
  aErrorText = ResultReasonText(ChildText(aResponse, "ResultReason"));
  const xml::XmlNode node = aResponse.Child("Result");
  const std::string result = node ? node.Text().value_or(std::string()) : std::string();
  if (result == "A") {
    aError = false;
  } else if (result == "R" || result == "E" || result == "W") {
    aError = true;
  } else {
    // Only A approves: an answer without a result, or with another letter, is not an
    // approval, whatever its reason code says.
    aError = true;
    aErrorText = !node ? "The terminal's answer has no Result"
                 : result.empty()
                     ? "The terminal's answer has an empty Result"
                     : "The terminal's answer has the unknown Result \"" + result + "\"";
    fIOHandler->WriteLog(let_error, "Answer without a valid result", aErrorText);
  }
}

std::string kPayment_PLANET::ForeignAnswer(const std::string& aResponse) const {
  const xml::XmlDocument& doc = ParsedResponse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  // A final answer may leave Type out: it is then the answer to the request.
  const auto type = r.Attribute("Type");
  if (type && *type != fRequest.type)
    return "Type \"" + *type + "\" for a request of Type \"" + fRequest.type + "\"";
  const auto sequence = r.Attribute("SequenceNumber");
  if (sequence && *sequence != fRequest.sequence)
    return "SequenceNumber \"" + *sequence + "\" for \"" + fRequest.sequence + "\"";
  const auto reference = r.Attribute("RequesterTransRefNum");
  if (reference && *reference != fRequest.reference)
    return "RequesterTransRefNum \"" + *reference + "\" for \"" + fRequest.reference + "\"";
  return {};
}

void kPayment_PLANET::KeepRequestKey(_int_PAY_result& aResult, bool aSucceeded) const {
  // The host keeps this key to verify the transaction later, also after a restart; a
  // success keeps the key the terminal confirmed (the request's when it gave none).
  if (fReached == Reached::Nothing || (fRequest.sequence.empty() && fRequest.reference.empty()))
    return;
  if (!aSucceeded || aResult.RefundReference.empty())
    aResult.RefundReference = fRequest.sequence + ";" + fRequest.reference;
}

bool kPayment_PLANET::ParsePaymentResponse(const std::string& aResponse,
                                           const kPaymentReceipt& aReceipt,
                                           _int_PAY_result& aRecord) {
  const xml::XmlDocument& doc = ParsedResponse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  const auto sequence = r.Attribute("SequenceNumber");
  const auto reference = r.Attribute("RequesterTransRefNum");
  aRecord.RefundReference = sequence && reference ? *sequence + ";" + *reference : "";
  aRecord.DeviceId = ChildText(r, "EmvTerminalId");
  aRecord.PaymentDateTime =
      TryParseRegionalDateTime(ChildText(r, "TimeStamp"), *platform::Regional()).value_or(Now());
  aRecord.PaymentNumber = ChildText(r, "TransRefNum");
  std::string unreadable;
  if (aReceipt.Action == tkPaymentAction::Pay) {
    aRecord.TippedAmount = RegionalAmount(r, "AmountExtra", unreadable);
    const Currency amount = RegionalAmount(r, "Amount", unreadable);
    if (unreadable.empty()) aRecord.PaymentAmount = amount + aRecord.TippedAmount;
  } else {
    aRecord.TippedAmount = aReceipt.TipAmount;
    aRecord.PaymentAmount = aReceipt.Amount + aReceipt.TipAmount;
  }
  aRecord.PaymentCurrency = ChildText(r, "Currency");
  aRecord.MaskedPAN = ChildText(r, "CardNumber");
  aRecord.TransactionType = InputMethodToTransactionType(ChildText(r, "CardInputMethod"));
  aRecord.PaymentNetwork = _int_PAY_result::EncodeNetwork(ChildText(r, "CardSchemeName"));
  aRecord.AuthCode = ChildText(r, "BankAuthCode");
  aRecord.PaymentAmountCurrency = RegionalAmount(r, "AmountUsed", unreadable);
  aRecord.PaymentCurrencyCurrency = ChildText(r, "CurrencyUsed");
  aRecord.SignatureRequested = ChildText(r, "SignatureRequired") == "Y";
  aRecord.ReceiptText = ChildText(r, "PrintData2");
  aRecord.CashierReceiptText = ChildText(r, "PrintData1");
  ApplyResult(r, aRecord.Error, aRecord.ErrorText);
  if (!unreadable.empty()) throw EZPError(unreadable);
  return !aRecord.Error;
}

bool kPayment_PLANET::ParseReprintResponse(const std::string& aResponse,
                                           _int_REPRINT_result& aRecord) {
  const xml::XmlDocument& doc = ParsedResponse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  aRecord.ReceiptText = ChildText(r, "PrintData2");
  aRecord.CashierReceiptText = ChildText(r, "PrintData1");
  ApplyResult(r, aRecord.Error, aRecord.ErrorText);
  return !aRecord.Error;
}

bool kPayment_PLANET::ParseDayCloseResponse(const std::string& aResponse,
                                            _int_DAYCLOSE_result& aRecord) {
  const xml::XmlDocument& doc = ParsedResponse(aResponse);
  const xml::XmlNode r = ResponseRoot(doc);
  aRecord.DeviceId = ChildText(r, "EmvTerminalId");
  aRecord.ReceiptText = ChildText(r, "PrintData1");
  ApplyResult(r, aRecord.Error, aRecord.ErrorText);
  return !aRecord.Error;
}

// ---- device operations ----

template <typename R, typename F>
bool kPayment_PLANET::RunGuarded(R& aRecord, F&& aExchange) {
  bool result = false;
  fRequest = {};
  fReached = Reached::Nothing;
  try {
    Tcp();  // the driver speaks only TCP
    result = aExchange();
    fParsed.reset();
  } catch (const std::exception& e) {
    fParsed.reset();
    aRecord.Error = true;
    aRecord.ErrorText = text::SanitizeUtf8(e.what());
    result = false;
  }
  aRecord.Error = !result;
  return result;
}

template <typename R, typename Build, typename Parse>
bool kPayment_PLANET::RunExchange(R& aRecord, Exchange aKind, std::int32_t aTemporaryTimeout,
                                  bool aWaitFinal, Build&& aBuild, Parse&& aParse) {
  kIOHandler_TCP& tcp = Tcp();
  tcp.Disconnect();
  if (!tcp.Connect()) {
    aRecord.ErrorText = "Unable to connect to TCP/IP device";
    return false;
  }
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
  fReached = Reached::Sent;
  tcp.WriteBytes(frame);
  // What the host is told to do when no answer can be trusted.
  const std::string advice = aKind == Exchange::DayClose
                                 ? "check the terminal's shift before closing it again"
                             : aKind == Exchange::Reprint ? "ask for the reprint again"
                                                          : kVerifyAdvice;
  std::string response;
  std::string ackFailure;
  if (!ReceiveResponse(aWaitFinal, response, &ackFailure)) {
    aRecord.ErrorText = "The terminal did not answer (" + fNoAnswer + "): " + advice;
    return false;
  }

  // A complete answer is never thrown away: what can be read of it stays in the record,
  // and an answer that cannot be trusted is a failure that says why.
  fReached = Reached::Untrusted;
  bool result = false;
  try {
    if (response.find('\0') != std::string::npos) throw EZPError("the answer holds a NUL byte");
    if (aKind != Exchange::DayClose) {
      const std::string foreign = ForeignAnswer(response);
      if (!foreign.empty()) {
        tcp.WriteLog(let_error, "Answer for another transaction", foreign);
        aRecord.ErrorText = "the terminal answered another transaction";
        return false;
      }
    }
    result = aParse(response);
  } catch (const std::exception& e) {
    const std::string why = text::SanitizeUtf8(e.what());
    tcp.WriteLog(let_error, "Answer not readable", why);
    aRecord.ErrorText = "The terminal's answer could not be read (" + why + ")" +
                        (ackFailure.empty() ? "" : " nor acknowledged") + ": " + advice;
    return false;
  }
  if (!ackFailure.empty()) {
    tcp.WriteLog(let_error, "Answer not acknowledged", ackFailure);
    aRecord.ErrorText = "The terminal's answer was received but could not be acknowledged (" +
                        ackFailure + "): " + advice;
    return false;
  }
  fReached = Reached::Answered;
  return result;
}

bool kPayment_PLANET::RunSettlement(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  Recorded recorded;
  bool approved = false;  // the terminal approved (perhaps more than was asked)
  const bool ok = RunGuarded(aResult, [&] {
    // Recorded before anything reaches the terminal; a request that cannot be recorded
    // is not sent.
    recorded = RecordSettlement(aReceipt);
    return RunExchange(
        aResult, Exchange::Settlement, fSettlementTimeout, true,
        [&] { return BuildSettlementRequest(aReceipt, recorded); },
        [&](const std::string& r) {
          if (!ParsePaymentResponse(r, aReceipt, aResult)) return false;
          approved = true;
          // An approval for more than was asked is not the sale the host wanted: it is
          // reported as a failure that names both amounts, with the key to reverse it.
          const Currency asked = aReceipt.Amount + aReceipt.TipAmount;
          if (aReceipt.Action == tkPaymentAction::Pay && aResult.PaymentAmount > asked) {
            aResult.ErrorText = "The terminal approved " + aResult.PaymentAmount.ToFixed(2) +
                                " for a request of " + asked.ToFixed(2) +
                                ": reverse the transaction";
            fIOHandler->WriteLog(let_error, "Approved more than requested", aResult.ErrorText);
            return false;
          }
          return true;
        });
  });
  KeepRequestKey(aResult, ok);
  if (recorded.id != 0) FinishSettlement(recorded, aResult, approved);
  return ok;
}

void kPayment_PLANET::FinishSettlement(const Recorded& aRecorded, const _int_PAY_result& aResult,
                                       bool aApproved) {
  journal::JournalAnswer answer;
  switch (fReached) {
    case Reached::Nothing:
      answer.State = journal::tkJournalState::Failed;
      break;
    case Reached::Sent:
    case Reached::Untrusted:
      answer.State = journal::tkJournalState::Uncertain;
      break;
    case Reached::Answered:
      // The terminal's word: an approval (also one above the amount asked, which the host
      // must reverse) or a refusal.
      answer.State =
          aApproved ? journal::tkJournalState::Approved : journal::tkJournalState::Declined;
      answer.MaskedPAN = MaskCardNumber(aResult.MaskedPAN);  // never a whole card number
      answer.AuthCode = aResult.AuthCode;
      if (aApproved) answer.ApprovedAmount = aResult.PaymentAmount.ToString();
      break;
  }
  answer.ResultText = aResult.ErrorText;
  try {
    Journal().Finish(aRecorded.id, answer);
  } catch (const std::exception& e) {
    // The request left and its outcome is the host's: only the journal's copy is missing.
    fIOHandler->WriteLog(let_error, "Outcome not recorded", text::SanitizeUtf8(e.what()));
  }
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
  const bool ok = RunGuarded(aResult, [&] {
    // The key is found before the terminal is contacted: LAST or a reference that names
    // nothing sent fails here.
    const TransactionKey key = DataKey(aReceipt);
    return RunExchange(
        aResult, Exchange::Check, fDataTimeout, true, [&] { return BuildDataRequest(key); },
        [&](const std::string& r) { return ParsePaymentResponse(r, aReceipt, aResult); });
  });
  KeepRequestKey(aResult, ok);
  return ok;
}

bool kPayment_PLANET::Reprint(kPaymentReceipt& aReceipt, _int_REPRINT_result& aResult) {
  return RunGuarded(aResult, [&] {
    const TransactionKey key = DataKey(aReceipt);
    return RunExchange(
        aResult, Exchange::Reprint, fDataTimeout, true, [&] { return BuildDataRequest(key); },
        [&](const std::string& r) { return ParseReprintResponse(r, aResult); });
  });
}

bool kPayment_PLANET::DayClose(kPaymentDayClose&, _int_DAYCLOSE_result& aResult) {
  return RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, Exchange::DayClose, 0, false, [&] { return BuildShiftCloseRequest(); },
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
