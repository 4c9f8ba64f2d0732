#include "planet/planet_driver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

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

struct TransactionKey {
  std::string sequence;
  std::string reference;
};

bool IsFinalDocument(const xml::XmlDocument& aDoc) {
  const xml::XmlNode root = ResponseRoot(aDoc);
  return root.Attribute("Type").value_or("") != "EftTerminalStatus";
}

TransactionKey SplitKey(const std::string& aKey) {
  return {ExtractField(aKey, 1, ';', false), ExtractField(aKey, 2, ';', false)};
}

}  // namespace

// The last sale's identifiers and the second of the last identifiers made.  Every device
// of one driver and log identifier in the process shares one record (a sale on one handle
// is the last sale of all, and no two of them make the same key); the file keeps it across
// restarts.  Devices change it only inside an export call, which are serialised.
struct kPayment_PLANET::LastSale {
  std::string file;
  std::string sequence;
  std::string reference;
  std::int64_t identifierSecond = 0;
  std::int64_t fileBytes = 0;                  // the file's size as last read or written
  std::unique_ptr<platform::StateFile> state;  // made at the first save
};

kPayment_PLANET::kPayment_PLANET(kPaymentHandler& aHandler) : kPaymentDevice(aHandler) {
  // The last sale's identifiers live beside the device log, one file per driver and log
  // identifier, so that a new handle (after a restart of the host or the library) can
  // still check the last sale it sent.  An identifier that would leave the folder names
  // no file (its devices still share the record in memory).
  const std::string stem = aHandler.Driver + "_" + aHandler.LogId;
  std::string file;
  if (stem.find_first_of("/\\") == std::string::npos && aHandler.LogId != "..")
    file = JoinPath(PaymentLogDirectory(), stem + ".last");
  static std::mutex lock;
  static std::map<std::string, std::weak_ptr<LastSale>> records;
  const std::lock_guard<std::mutex> guard(lock);
  std::erase_if(records, [](const auto& aEntry) { return aEntry.second.expired(); });
  std::weak_ptr<LastSale>& shared = records[file.empty() ? "\n" + stem : file];
  fLastSale = shared.lock();
  if (!fLastSale) {
    fLastSale = std::make_shared<LastSale>();
    fLastSale->file = file;
    LoadLastSale(*fLastSale);
    shared = fLastSale;
  }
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
  } catch (const std::exception&) {
    summary();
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

TDateTime kPayment_PLANET::NewIdentifierTime(TDateTime aNow) {
  // Identifiers have one-second resolution: two requests within one second would carry
  // the same transaction key.  The second after the previous identifiers is used instead
  // (without waiting for the clock); the identifiers keep their format and keep growing.
  const auto ms = static_cast<std::int64_t>(std::llround(aNow * kSecondsPerDay * 1000.0));
  std::int64_t second = ms / 1000;
  if (second <= fLastSale->identifierSecond) second = fLastSale->identifierSecond + 1;
  fLastSale->identifierSecond = second;
  // The middle of that second, so that formatting cannot round into a neighbour.
  return (static_cast<double>(second) + 0.5) / kSecondsPerDay;
}

const std::string& kPayment_PLANET::LastSequenceNumber() const {
  return fLastSale->sequence;
}

const std::string& kPayment_PLANET::LastRequesterTransRefNum() const {
  return fLastSale->reference;
}

const std::string& kPayment_PLANET::LastSaleFile() const {
  return fLastSale->file;
}

void kPayment_PLANET::LoadLastSale(LastSale& aRecord) {
  // A missing, unreadable or damaged file means no last sale.
  std::string content;
  if (aRecord.file.empty()) return;
  aRecord.fileBytes = std::max<std::int64_t>(platform::FileSize(aRecord.file), 0);
  if (!platform::ReadWholeFile(aRecord.file, 4096, content)) return;
  std::string sequence, reference, second;
  bool valid = true;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t next = content.find("\r\n", pos);
    if (next == std::string::npos) next = content.size();
    const std::string line = content.substr(pos, next - pos);
    pos = next + 2;
    const std::size_t eq = line.find('=');
    if (line.find_first_not_of(' ') == std::string::npos) continue;  // blank, or padding
    const std::string name = eq == std::string::npos ? line : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (name == "SequenceNumber") {
      sequence = value;
    } else if (name == "RequesterTransRefNum") {
      reference = value;
    } else if (name == "IdentifierSecond") {
      second = value;
    } else {
      valid = false;
    }
  }
  std::int64_t s = -1;
  const auto [end, error] = std::from_chars(second.data(), second.data() + second.size(), s);
  if (!valid || error != std::errc() || end != second.data() + second.size() || s < 0) return;
  aRecord.sequence = sequence;
  aRecord.reference = reference;
  aRecord.identifierSecond = s;
}

void kPayment_PLANET::SaveLastSale() {
  // Written before the request is sent, in one step, so that a crash leaves the old or
  // the new identifiers, never a mix.  The record is padded with blanks to a fixed size
  // and written over the old one in a single write; a record that does not fit, or a
  // file that is longer, is replaced through a temporary file and a rename instead.
  LastSale& last = *fLastSale;
  if (last.file.empty()) return;
  constexpr std::size_t kRecordBytes = 256;
  std::string content = "SequenceNumber=" + last.sequence +
                        "\r\nRequesterTransRefNum=" + last.reference +
                        "\r\nIdentifierSecond=" + std::to_string(last.identifierSecond) + "\r\n";
  if (content.size() < kRecordBytes) content.append(kRecordBytes - content.size(), ' ');
  const auto bytes = static_cast<std::int64_t>(content.size());
  if (content.size() == kRecordBytes && bytes >= last.fileBytes) {
    if (!last.state) last.state = std::make_unique<platform::StateFile>(last.file);
    bool written = last.state->Overwrite(content);
    if (!written && platform::ForceDirectories(platform::ExtractFilePath(last.file)))
      written = last.state->Overwrite(content);
    if (written) {
      last.fileBytes = bytes;
      return;
    }
  }
  const std::string temporary = last.file + ".tmp";
  // The folder normally exists (the device log lives there): it is made only when needed.
  bool written = platform::WriteWholeFile(temporary, content);
  if (!written && platform::ForceDirectories(platform::ExtractFilePath(last.file)))
    written = platform::WriteWholeFile(temporary, content);
  const bool replaced = written && platform::ReplaceFile(temporary, last.file);
  // The old file goes too, so that a device still holding it open notices and opens the
  // new one by name.
  platform::DeleteFile(temporary);
  if (replaced) {
    last.fileBytes = bytes;
  } else {
    fIOHandler->WriteLog(let_error, "Last sale not saved", last.file);
  }
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildSettlementRequest(const kPaymentReceipt& aReceipt) {
  const TDateTime now = Clock();
  // New identifiers are made only when the request needs them.
  bool madeIdentifiers = false;
  auto newKey = [&] {
    const TDateTime at = NewIdentifierTime(now);
    madeIdentifiers = true;
    return TransactionKey{FormatDateTime("mmddhhnnss", at), aReceipt.StoreCode + aReceipt.TillCode +
                                                                FormatDateTime("yymmddhhnnss", at)};
  };
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "EftSettlementEmv");
  TransactionKey key;
  switch (aReceipt.Action) {
    case tkPaymentAction::Pay:
      krptUtil::AddNode(root, "EftSettlementType", "Sale-Terminal");
      key = newKey();
      fLastSale->sequence = key.sequence;
      fLastSale->reference = key.reference;
      break;
    case tkPaymentAction::Refund:
      krptUtil::AddNode(root, "EftSettlementType", "Refund-Terminal");
      key = aReceipt.RefundReference.PaymentNumber.empty()
                ? newKey()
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
  fRequest = {"EftSettlementEmv", key.sequence, key.reference, false};
  if (madeIdentifiers) SaveLastSale();
  return LogAndFrame(doc.Serialize());
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildDataRequest(const kPaymentReceipt& aReceipt) {
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "EftData");
  const TransactionKey key = text::AsciiUpperCase(aReceipt.ReceiptId) == "LAST"
                                 ? TransactionKey{fLastSale->sequence, fLastSale->reference}
                                 : SplitKey(aReceipt.ReceiptId);
  root.SetAttribute("SequenceNumber", key.sequence);
  root.SetAttribute("RequesterTransRefNum", key.reference);
  krptUtil::AddNode(root, "EmvScenarioId", "DT");
  fRequest = {"EftData", key.sequence, key.reference, false};
  return LogAndFrame(doc.Serialize());
}

kPayment_PLANET::Bytes kPayment_PLANET::BuildShiftCloseRequest() {
  const TDateTime now = Clock();
  xml::XmlDocument doc;
  xml::XmlNode root = doc.CreateRoot("Request");
  root.SetAttribute("Type", "ShiftCloseOpen");
  const std::string sequence = FormatDateTime("mmddhhnnss", NewIdentifierTime(now));
  root.SetAttribute("SequenceNumber", sequence);
  krptUtil::AddNode(root, "TimeStamp", FormatDateTime("yyyymmddhhnnss", now));
  fRequest = {"ShiftCloseOpen", sequence, "", false};
  SaveLastSale();  // keeps the identifier second for the next device of this log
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
  if (!fRequest.sent || (fRequest.sequence.empty() && fRequest.reference.empty())) return;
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
  fRequest.sent = true;
  tcp.WriteBytes(frame);
  std::string response;
  std::string ackFailure;
  if (!ReceiveResponse(aWaitFinal, response, &ackFailure)) return false;

  // A complete answer is never thrown away: what can be read of it stays in the record,
  // and an answer that cannot be trusted is a failure that says why.
  const std::string advice = aKind == Exchange::DayClose
                                 ? "check the terminal's shift before closing it again"
                             : aKind == Exchange::Reprint ? "ask for the reprint again"
                                                          : kVerifyAdvice;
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
  return result;
}

bool kPayment_PLANET::RunSettlement(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) {
  const bool ok = RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, Exchange::Settlement, fSettlementTimeout, true,
        [&] { return BuildSettlementRequest(aReceipt); },
        [&](const std::string& r) { return ParsePaymentResponse(r, aReceipt, aResult); });
  });
  KeepRequestKey(aResult, ok);
  return ok;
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
    return RunExchange(
        aResult, Exchange::Check, fDataTimeout, true, [&] { return BuildDataRequest(aReceipt); },
        [&](const std::string& r) { return ParsePaymentResponse(r, aReceipt, aResult); });
  });
  KeepRequestKey(aResult, ok);
  return ok;
}

bool kPayment_PLANET::Reprint(kPaymentReceipt& aReceipt, _int_REPRINT_result& aResult) {
  return RunGuarded(aResult, [&] {
    return RunExchange(
        aResult, Exchange::Reprint, fDataTimeout, true, [&] { return BuildDataRequest(aReceipt); },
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
