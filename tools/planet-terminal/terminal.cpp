/*
 * Simulates the EFT terminal side of a framed TCP exchange on the loopback address. A server
 * thread accepts one connection at a time, reads the till's request frame, and answers with
 * optional status frames and then a response frame built from the request; the scenario chooses
 * the faults to inject on the line or in the answer. A frame is three SYN bytes, STX, a sequence
 * byte, the payload, ETX and a big-endian CRC-16 over the bytes from the sequence byte to ETX, and
 * each frame sent waits for the till's ACK and sequence echo. fLock guards the events, captured
 * request frames, scenarios and the table of approved sales, which Answer reads and updates for
 * reversals, reprints and the shift close.
 */
#include "terminal.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "platform/clock.h"

namespace planet_sim {
namespace {

// Control bytes of the framing; ACK and NAK are also the till's one-byte replies to a frame.
constexpr std::uint8_t SYN = 0x16, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15;
// Waits used as ReadTimeout for the request and for each reply to a frame; kMaxResends bounds how
// often a NAKed frame is sent again.
constexpr int kRequestWaitMs = 10000;
constexpr int kAckWaitMs = 3000;
constexpr int kMaxResends = 200;

// Two upper-case hex digits, high nibble first: 0x15 gives "15".
std::string Hex(std::uint8_t b) {
  static const char* d = "0123456789ABCDEF";
  return {d[b >> 4], d[b & 15]};
}

// Local time as fourteen digits from year to second; the receipts later slice it by position.
std::string LocalStamp() {
  const zp::platform::LocalTime t = zp::platform::LocalNow();
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// Writes the document without indentation and without an XML declaration, with every empty element
// as a start and end tag pair.
std::string Serialize(const pugi::xml_document& aDoc) {
  std::ostringstream out;
  aDoc.save(out, "",
            pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags);
  return out.str();
}

void Add(pugi::xml_node aParent, const char* aName, const std::string& aValue) {
  aParent.append_child(aName).text().set(aValue.c_str());
}

// Joins the lines, each one, the last included, ended by CR LF.
std::string Receipt(const std::vector<std::string>& aLines) {
  std::string out;
  for (const auto& l : aLines)
    out += l + "\r\n";
  return out;
}

}  // namespace

// Bitwise CRC-16 with the reflected polynomial 0xA001, initial value 0, least significant bit
// first and no final XOR.
std::uint16_t Crc16Arc(const std::uint8_t* aData, std::size_t aSize) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < aSize; ++i) {
    crc ^= aData[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                      : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

Bytes Frame(std::uint8_t aSequence, const std::string& aPayload) {
  // Header (4), sequence byte, payload, ETX, CRC (2).
  Bytes frame(aPayload.size() + 8);
  frame[0] = frame[1] = frame[2] = SYN;
  frame[3] = STX;
  frame[4] = aSequence;
  for (std::size_t i = 0; i < aPayload.size(); ++i)
    frame[5 + i] = static_cast<std::uint8_t>(aPayload[i]);
  frame[5 + aPayload.size()] = ETX;
  // The CRC covers the sequence byte, the payload and ETX, that is payload size + 2 bytes from
  // index 4. For a 2-byte payload the frame is 10 bytes long, the CRC spans indices 4 to 7, and it
  // is stored high byte at 8 and low byte at 9.
  const std::uint16_t crc = Crc16Arc(frame.data() + 4, aPayload.size() + 2);
  frame[6 + aPayload.size()] = static_cast<std::uint8_t>(crc >> 8);
  frame[7 + aPayload.size()] = static_cast<std::uint8_t>(crc & 0xFF);
  return frame;
}

Terminal::Terminal() = default;

// Stops the server thread before the members it uses through this are destroyed.
Terminal::~Terminal() {
  Stop();
}

// Listen runs on the caller's thread, so a bind failure throws to the caller before any thread
// exists; fStop is cleared before Serve starts.
void Terminal::Start(std::uint16_t aPort) {
  fListener.Listen("127.0.0.1", aPort);
  fStop = false;
  fThread = std::thread([this] { Serve(); });
}

// Closing the listener ends Serve's accept wait; the join also waits for the connection being
// handled, including any sleeps its scenario asks for.
void Terminal::Stop() {
  fStop = true;
  fListener.Close();
  if (fThread.joinable()) fThread.join();
}

// A once scenario applies to the next connection only; setting the default scenario also drops any
// once scenario still pending.
void Terminal::SetScenario(const Scenario& aScenario, bool aOnce) {
  std::lock_guard<std::mutex> lock(fLock);
  if (aOnce) {
    fOnce = std::make_unique<Scenario>(aScenario);
  } else {
    fScenario = aScenario;
    fOnce.reset();
  }
}

// Returns a copy, so callers can read it while the server thread keeps logging.
std::vector<std::string> Terminal::Events() {
  std::lock_guard<std::mutex> lock(fLock);
  return fEvents;
}

// Collects the payloads of events logged as "request <payload>", dropping the 8-character prefix.
std::vector<std::string> Terminal::Requests() {
  std::vector<std::string> out;
  for (const auto& e : Events())
    if (e.rfind("request ", 0) == 0) out.push_back(e.substr(8));
  return out;
}

// Clears the events and captured frames but keeps the transaction table.
void Terminal::ClearEvents() {
  std::lock_guard<std::mutex> lock(fLock);
  fEvents.clear();
  fRequestFrames.clear();
}

std::vector<Bytes> Terminal::RequestFrames() {
  std::lock_guard<std::mutex> lock(fLock);
  return fRequestFrames;
}

std::map<std::string, Transaction> Terminal::Transactions() {
  std::lock_guard<std::mutex> lock(fLock);
  return fTransactions;
}

// The trace callback runs before the lock is taken, so a slow trace does not hold fLock.
void Terminal::Event(const std::string& aText) {
  if (fTrace) fTrace(aText);
  std::lock_guard<std::mutex> lock(fLock);
  fEvents.push_back(aText);
}

// Advances the frame sequence byte, jumping from 2 straight to 4 so it never takes the value 3,
// the ETX byte; past 255 the cast wraps to 0.
std::uint8_t Terminal::NextSequence() {
  fSequence = fSequence == 2 ? 4 : static_cast<std::uint8_t>(fSequence + 1);
  return fSequence;
}

// Accept waits at most 100 each time, so the stop flag is rechecked between waits; connections are
// served one after another on this thread and counted in fConnections.
void Terminal::Serve() {
  while (!fStop) {
    auto client = fListener.Accept(100);
    if (!client) continue;
    ++fConnections;
    HandleConnection(*client);
  }
}

// Reads up to ETX within the request wait and then the two CRC bytes. The raw bytes are recorded
// before any check, so malformed frames are captured too. Returns false, after logging the reason,
// for a bad header or a bad CRC.
bool Terminal::ReadRequestFrame(zp::platform::TcpClient& aClient, std::string& aPayload) {
  aClient.ReadTimeout = kRequestWaitMs;
  Bytes data;
  while (!aClient.ReadBufferedUpTo({ETX}, data)) {
  }
  Bytes crc;
  aClient.ReadBytes(2, crc);
  Bytes whole = data;
  whole.insert(whole.end(), crc.begin(), crc.end());
  {
    std::lock_guard<std::mutex> lock(fLock);
    fRequestFrames.push_back(whole);
  }
  // Six bytes is the shortest frame up to ETX: the header, the sequence byte and ETX around an
  // empty payload.
  if (data.size() < 6 || data[0] != SYN || data[1] != SYN || data[2] != SYN || data[3] != STX) {
    Event("bad-request header");
    return false;
  }
  // data ends with ETX, so data.size() - 4 bytes from index 4 are the same span that Frame covers.
  const std::uint16_t expected = Crc16Arc(data.data() + 4, data.size() - 4);
  if (crc[0] != (expected >> 8) || crc[1] != (expected & 0xFF)) {
    Event("bad-request crc");
    return false;
  }
  // The payload lies between the sequence byte and the closing ETX.
  aPayload.assign(data.begin() + 5, data.end() - 1);
  return true;
}

// Sends one frame and waits for the reply. On NAK the same frame with the same sequence is sent
// again, for at most kMaxResends + 1 attempts. Returns true once ACK and the sequence echo arrive,
// plus one more ACK byte for a status frame. Returns false when the scenario cuts the line or the
// reply is unexpected, and the caller then ends the connection.
bool Terminal::SendFrame(zp::platform::TcpClient& aClient, const std::string& aPayload,
                         bool aStatus, const Scenario& aScenario, bool& aFirstFrame) {
  const std::uint8_t seq = NextSequence();
  const Bytes good = Frame(seq, aPayload);
  if (fTrace) fTrace("sent " + aPayload);
  for (int attempt = 0; attempt <= kMaxResends && !fStop; ++attempt) {
    Bytes out = good;
    // aFirstFrame is shared by every frame of the connection and cleared after the first attempt,
    // so damaged-crc and junk hit only the very first transmission, and a resend after NAK goes
    // out intact.
    const bool damaged = aScenario.alwaysDamaged || (aScenario.damagedCrcFirst && aFirstFrame);
    // XOR with 0x5A flips bits of the CRC's low byte; the frame keeps its length.
    if (damaged) out.back() ^= 0x5A;
    if (aScenario.junkBeforeHeader && aFirstFrame) out.insert(out.begin(), ACK);
    aFirstFrame = false;
    if (aScenario.closeMidFrame) {
      // Only half the frame, rounded down, is written before returning false, which leaves the
      // caller to drop the line.
      out.resize(out.size() / 2);
      aClient.Write(out.data(), out.size());
      Event("closed mid-frame");
      return false;
    }
    if (aScenario.closeAfterEtx) {
      // Dropping the last two bytes leaves the frame ending at ETX with no CRC.
      out.resize(out.size() - 2);
      aClient.Write(out.data(), out.size());
      Event("closed after etx");
      return false;
    }
    if (aScenario.trickleMs > 0) {
      for (std::uint8_t b : out) {
        aClient.Write(&b, 1);
        zp::platform::SleepMs(aScenario.trickleMs);
      }
    } else {
      aClient.Write(out.data(), out.size());
    }
    // Only the answer triggers the reset; status frames go through the normal ACK wait.
    if (aScenario.resetAfterAnswer && !aStatus) {
      aClient.Abort();
      Event("reset after answer");
      return false;
    }
    aClient.ReadTimeout = kAckWaitMs;
    const std::uint8_t reply = aClient.ReadByte();
    if (reply == NAK) {
      Event("nak");
      continue;
    }
    if (reply != ACK) {
      Event("unexpected " + Hex(reply));
      return false;
    }
    const std::uint8_t acked = aClient.ReadByte();
    // A wrong echoed sequence is logged together with the expected value, but the frame still
    // counts as acknowledged.
    Event("ack " + Hex(acked) + (acked == seq ? "" : " (expected " + Hex(seq) + ")"));
    if (aStatus) {
      const std::uint8_t statusAck = aClient.ReadByte();
      Event(statusAck == ACK ? "status-ack" : "unexpected " + Hex(statusAck));
    }
    return true;
  }
  return false;
}

// Puts every status frame and the answer into a single write, each with its own sequence number.
// It then reads one ACK and sequence echo per frame, plus an extra ACK after each status frame.
// Unlike SendFrame it never resends: the first NAK or unexpected byte ends the exchange.
void Terminal::SendTogether(zp::platform::TcpClient& aClient,
                            const std::vector<std::string>& aStatus, const std::string& aAnswer,
                            const Scenario& aScenario) {
  Bytes out;
  std::vector<std::uint8_t> sequences;
  for (const std::string& status : aStatus) {
    sequences.push_back(NextSequence());
    const Bytes f = Frame(sequences.back(), status);
    out.insert(out.end(), f.begin(), f.end());
  }
  sequences.push_back(NextSequence());
  const Bytes f = Frame(sequences.back(), aAnswer);
  out.insert(out.end(), f.begin(), f.end());
  if (fTrace)
    for (const std::string& payload : aStatus)
      fTrace("sent " + payload);
  if (fTrace) fTrace("sent " + aAnswer);
  aClient.Write(out.data(), out.size());
  if (aScenario.resetAfterAnswer) {
    aClient.Abort();
    Event("reset after answer");
    return;
  }
  Event("sent together " + std::to_string(aStatus.size() + 1));
  aClient.ReadTimeout = kAckWaitMs;
  for (std::size_t i = 0; i < sequences.size(); ++i) {
    const std::uint8_t reply = aClient.ReadByte();
    if (reply != ACK) {
      Event(reply == NAK ? "nak" : "unexpected " + Hex(reply));
      return;
    }
    const std::uint8_t acked = aClient.ReadByte();
    Event("ack " + Hex(acked) +
          (acked == sequences[i] ? "" : " (expected " + Hex(sequences[i]) + ")"));
    if (i + 1 < sequences.size()) {
      const std::uint8_t statusAck = aClient.ReadByte();
      Event(statusAck == ACK ? "status-ack" : "unexpected " + Hex(statusAck));
    }
  }
}

// Sends a valid header and then 16 KiB blocks of filler until Stop or until a write throws
// SocketError, such as when the till closes the line; the logged count leaves out the header.
void Terminal::SendEndlessFrame(zp::platform::TcpClient& aClient) {
  const Bytes header{SYN, SYN, SYN, STX, NextSequence()};
  aClient.Write(header.data(), header.size());
  const Bytes filler(16 * 1024, 'x');
  std::size_t sent = 0;
  try {
    while (!fStop) {
      aClient.Write(filler.data(), filler.size());
      sent += filler.size();
    }
  } catch (const zp::platform::SocketError&) {
  }
  Event("closed after " + std::to_string(sent) + " bytes without ETX");
}

// The scenario is copied under the lock and any once scenario is used up, so changes made from
// other threads affect only later connections; any SocketError that escapes the steps below is
// logged as timeout or closed.
void Terminal::HandleConnection(zp::platform::TcpClient& aClient) {
  Scenario scenario;
  {
    std::lock_guard<std::mutex> lock(fLock);
    scenario = fOnce ? *fOnce : fScenario;
    fOnce.reset();
  }
  try {
    std::string request;
    if (!ReadRequestFrame(aClient, request)) return;
    Event("request " + request);
    if (scenario.silence) {
      // Hold the line without a word until the till gives up.
      aClient.ReadTimeout = 200;
      while (!fStop) {
        try {
          aClient.ReadByte();
        } catch (const zp::platform::SocketError& e) {
          if (e.kind() != zp::platform::SocketError::Kind::Timeout) break;
        }
      }
      Event("closed");
      return;
    }
    if (scenario.responseDelayMs > 0) zp::platform::SleepMs(scenario.responseDelayMs);
    if (scenario.garbage) {
      // A fixed byte string that is not a frame; only the till's first reply byte is logged.
      const std::string junk = "\x01garbage\x7F\xFF\x03zz";
      aClient.Write(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
      aClient.ReadTimeout = kAckWaitMs;
      const std::uint8_t reply = aClient.ReadByte();
      Event(reply == NAK ? "nak" : "unexpected " + Hex(reply));
      return;
    }
    if (scenario.endlessFrame) {
      SendEndlessFrame(aClient);
      return;
    }
    // first is passed through every SendFrame call of this connection, so first-frame faults apply
    // only once.
    bool first = true;
    if (scenario.together) {
      std::vector<std::string> status;
      // together always sends at least one status message, even when the scenario asks for none.
      for (int i = 0; i < std::max(1, scenario.statusMessages); ++i)
        status.push_back(
            "<Response Type=\"EftTerminalStatus\"><StatusText>PROCESSING</StatusText></Response>");
      SendTogether(aClient, status,
                   scenario.rawPayload.empty() ? Answer(request, scenario) : scenario.rawPayload,
                   scenario);
      if (scenario.resetAfterAnswer) return;
    } else {
      for (int i = 0; i < scenario.statusMessages; ++i) {
        if (scenario.statusDelayMs > 0) zp::platform::SleepMs(scenario.statusDelayMs);
        // The first status message says INSERT CARD and every later one says PROCESSING.
        const std::string status = "<Response Type=\"EftTerminalStatus\"><StatusText>" +
                                   std::string(i == 0 ? "INSERT CARD" : "PROCESSING") +
                                   "</StatusText></Response>";
        if (!SendFrame(aClient, status, true, scenario, first)) return;
      }
      const std::string answer =
          scenario.rawPayload.empty() ? Answer(request, scenario) : scenario.rawPayload;
      if (!SendFrame(aClient, answer, false, scenario, first)) return;
    }
    // The till closes the line after the exchange.
    aClient.ReadTimeout = kAckWaitMs;
    // Any byte read here is logged as unexpected; a closed line and a timeout both log closed.
    try {
      aClient.ReadByte();
      Event("unexpected extra byte");
    } catch (const zp::platform::SocketError&) {
      Event("closed");
    }
  } catch (const zp::platform::SocketError& e) {
    Event(e.kind() == zp::platform::SocketError::Kind::Timeout ? "timeout" : "closed");
  }
}

// Builds the response XML for a request and updates the transaction table. A request that does not
// parse, or whose root is not Request, gets a fixed error response. The key joins SequenceNumber
// and RequesterTransRefNum as "seq;ref", and a missing attribute gives an empty part.
std::string Terminal::Answer(const std::string& aRequest, const Scenario& aScenario) {
  pugi::xml_document in;
  if (!in.load_string(aRequest.c_str()) || std::string(in.document_element().name()) != "Request") {
    return "<Response Type=\"Error\"><Result>E</Result><ResultReason>TE</ResultReason></Response>";
  }
  const pugi::xml_node req = in.document_element();
  const std::string type = req.attribute("Type").value();
  const std::string seq = req.attribute("SequenceNumber").value();
  const std::string ref = req.attribute("RequesterTransRefNum").value();
  const std::string key = seq + ";" + ref;
  const std::string stamp = LocalStamp();

  pugi::xml_document out;
  pugi::xml_node r = out.append_child("Response");
  // no-type leaves out Type; type:NAME replaces the request's type in the answer.
  if (!aScenario.noType)
    r.append_attribute("Type") = (aScenario.otherType.empty() ? type : aScenario.otherType).c_str();
  // An answer for another transaction: the identifiers of an older sale of this till.
  const std::string answeredSeq = aScenario.foreign ? "0101000000" : seq;
  const std::string answeredRef = aScenario.foreign ? "S0170101000000" : ref;
  r.append_attribute("SequenceNumber") = answeredSeq.c_str();
  // The shift close answer carries no RequesterTransRefNum.
  if (type != "ShiftCloseOpen") r.append_attribute("RequesterTransRefNum") = answeredRef.c_str();
  Add(r, "EmvTerminalId", kTerminalId);
  Add(r, "TimeStamp", stamp);

  // Starts from the scenario's result and reason; the checks below may override them when the
  // request cannot be honoured.
  std::string result = aScenario.result;
  std::string reason = aScenario.reason;
  const std::string merchantHead = "Caff\xC3\xA8 & Bar <Centro>";
  // fLock is held from here to the end of the method, covering fTransactions and the counters, so
  // nothing below may call Event, which takes the same lock.
  std::lock_guard<std::mutex> lock(fLock);

  // The card number is masked unless whole-card is set.
  const std::string card = aScenario.wholeCard ? kWholeCardNumber : "************4242";
  auto cardFields = [&](const Transaction& t) {
    Add(r, "TransRefNum", t.transRefNum);
    // huge-amount wins over amount:VALUE, which wins over the transaction's own amount; AmountUsed
    // always reports the transaction's amount.
    Add(r, "Amount",
        aScenario.hugeAmount              ? "99999999999999999999.00"
        : !aScenario.answerAmount.empty() ? aScenario.answerAmount
                                          : t.amount);
    Add(r, "AmountExtra", "0.00");
    Add(r, "Currency", "EUR");
    Add(r, "CardNumber", card);
    if (aScenario.wholeCard) Add(r, "Track2", ";" + std::string(kTrackData) + "?");
    Add(r, "CardInputMethod", aScenario.cardInputMethod);
    Add(r, "CardSchemeName", aScenario.cardScheme);
    // The auth code wraps the last three characters of TransRefNum, which always has at least
    // three because it is "00" plus a counter: reference 001 gives A001Z9.
    Add(r, "BankAuthCode", "A" + t.transRefNum.substr(t.transRefNum.size() - 3) + "Z9");
    Add(r, "AmountUsed", t.amount);
    Add(r, "CurrencyUsed", "EUR");
    Add(r, "SignatureRequired", aScenario.signatureRequired);
  };
  // aCopy marks a reprint. The merchant and customer copies share their lines and differ only in
  // the closing line, and receiptPadding adds that many x characters to the customer copy alone.
  auto receipts = [&](const Transaction& t, const std::string& aTitle, bool aCopy) {
    // The DATA line rearranges the stamp's day, month and year digits into DD/MM/YYYY.
    std::vector<std::string> lines = {merchantHead,
                                      "Via Roma 1, Milano",
                                      aTitle,
                                      "TERMINALE " + std::string(kTerminalId),
                                      "DATA " + t.timeStamp.substr(6, 2) + "/" +
                                          t.timeStamp.substr(4, 2) + "/" + t.timeStamp.substr(0, 4),
                                      "CARTA " + card + " " + aScenario.cardScheme,
                                      "IMPORTO EUR " + t.amount,
                                      "AUT. " + t.transRefNum};
    if (aCopy) lines.push_back("*** COPIA / COPY ***");
    std::vector<std::string> merchant = lines;
    merchant.push_back("COPIA ESERCENTE");
    std::string customer = Receipt(lines) + "COPIA CLIENTE\r\n";
    if (aScenario.receiptPadding > 0) customer += std::string(aScenario.receiptPadding, 'x');
    Add(r, "PrintData1", Receipt(merchant));
    Add(r, "PrintData2", customer);
  };

  if (type == "EftSettlementEmv") {
    const std::string kind = req.child("EftSettlementType").text().get();
    // TransRefNum is "00" followed by a counter that advances on every settlement request,
    // approved or not.
    Transaction t{seq,
                  ref,
                  kind,
                  req.child("Amount").text().get(),
                  "00" + std::to_string(++fTransRefCounter),
                  stamp,
                  false};
    const auto known = fTransactions.find(key);
    // A refund without a sale of this terminal must carry fresh identifiers (the
    // reference ends with the sequence number's month to second).
    const bool fresh = seq.size() == 10 && ref.size() > 10 && ref.substr(ref.size() - 10) == seq;
    // A refund is refused when no sale is stored under this key and the identifiers are not fresh;
    // a reversal is refused when the sale is unknown or already reversed. Both refusals override
    // even an approve scenario.
    if (kind == "Refund-Terminal" && known == fTransactions.end() && !fresh) {
      result = "R", reason = "PF";  // a refund of a sale this terminal does not know
    } else if (kind == "Sale-Reversal" &&
               (known == fTransactions.end() || known->second.reversed)) {
      result = "R", reason = "PF";
    }
    // Only an approved answer changes the table. A reversal marks the stored sale, which the
    // checks above guarantee exists, and a sale is stored under its key, replacing any earlier
    // entry; refunds are never stored.
    if (result == "A") {
      if (kind == "Sale-Reversal") {
        known->second.reversed = true;
      } else if (kind == "Sale-Terminal") {
        fTransactions[key] = t;
      }
    }
    // Card fields and receipts are written for declined settlements too, using the new
    // transaction.
    cardFields(t);
    receipts(t,
             kind == "Sale-Terminal"     ? "ACQUISTO"
             : kind == "Refund-Terminal" ? "STORNO / RESO"
                                         : "ANNULLAMENTO",
             false);
  } else if (type == "EftData") {
    // EftData reprints the stored sale marked as a copy; an unknown key gets the refusal with no
    // card fields or receipts.
    const auto known = fTransactions.find(key);
    if (known == fTransactions.end()) {
      result = "R", reason = "PF";
    } else {
      cardFields(known->second);
      receipts(known->second, known->second.reversed ? "ACQUISTO (ANNULLATO)" : "ACQUISTO", true);
    }
  } else if (type == "ShiftCloseOpen") {
    int count = 0;
    long long cents = 0;
    // Sums the amounts as whole cents and skips reversed sales: "12.5" adds 1250 and "7" adds 700,
    // and only two fraction digits are read.
    for (const auto& [k, t] : fTransactions) {
      if (t.reversed) continue;
      ++count;
      const auto dot = t.amount.find('.');
      cents +=
          std::stoll(t.amount.substr(0, dot)) * 100 +
          (dot == std::string::npos ? 0
                                    : std::stoll((t.amount.substr(dot + 1) + "00").substr(0, 2)));
    }
    char total[32];
    std::snprintf(total, sizeof total, "%lld.%02lld", cents / 100, cents % 100);
    Add(r, "PrintData1",
        Receipt({merchantHead, "CHIUSURA TURNO " + std::to_string(fShiftNumber++),
                 "TERMINALE " + std::string(kTerminalId), "OPERAZIONI " + std::to_string(count),
                 "TOTALE EUR " + std::string(total), "TURNO CHIUSO"}));
    // An approved close empties the table, so later reprints and reversals of earlier sales are
    // refused; the shift number advances on every close.
    if (result == "A") fTransactions.clear();
  } else {
    // Any other request type gets an E/TE answer without card fields.
    result = "E", reason = "TE";
  }
  // no-result drops Result, but ResultReason is always written.
  if (!aScenario.noResult) Add(r, "Result", result);
  Add(r, "ResultReason", reason);
  std::string text = Serialize(out);
  // The NUL goes just before "COPIA CLIENTE" in the serialised text; answers without that receipt
  // line are left alone.
  if (aScenario.nulInAnswer) {
    const std::size_t at = text.find("COPIA CLIENTE");
    if (at != std::string::npos) text.insert(at, 1, '\0');
  }
  return text;
}

}  // namespace planet_sim

namespace planet_sim {

// Applies comma-separated items to aScenario in order, each split on colons into a name and its
// arguments, and fields no item names keep whatever aScenario already held. Returns false with
// aError naming the first bad item, after the items before it have been applied.
bool ParseScenario(const std::string& aText, Scenario& aScenario, std::string& aError) {
  std::stringstream items(aText);
  std::string item;
  // Accepts only a whole non-negative decimal: "5" passes, while "5ms", "-1" and "" fail, and
  // stoi's exceptions on non-numbers or overflow also count as failure.
  auto number = [&](const std::string& s, int& out) {
    try {
      std::size_t used = 0;
      out = std::stoi(s, &used);
      return used == s.size() && out >= 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  while (std::getline(items, item, ',')) {
    std::vector<std::string> p;
    std::stringstream parts(item);
    for (std::string s; std::getline(parts, s, ':');)
      p.push_back(s);
    // An empty item, as between two adjacent commas, yields no parts and is skipped; an empty text
    // therefore parses as success with nothing changed.
    if (p.empty()) continue;
    const std::string& name = p[0];
    bool ok = true;
    if (name == "approve") {
      aScenario.result = "A", aScenario.reason = "00";
    } else if (name == "decline") {
      aScenario.result = p.size() > 1 ? p[1] : "R";
      aScenario.reason = p.size() > 2 ? p[2] : "TC";
    } else if (name == "status") {
      // status needs a count; the delay after it is optional.
      ok = p.size() > 1 && number(p[1], aScenario.statusMessages) &&
           (p.size() < 3 || number(p[2], aScenario.statusDelayMs));
    } else if (name == "slow") {
      ok = p.size() > 1 && number(p[1], aScenario.responseDelayMs);
    } else if (name == "trickle") {
      // The default of 5 is set first and replaced when a value follows.
      aScenario.trickleMs = 5;
      ok = p.size() < 2 || number(p[1], aScenario.trickleMs);
    } else if (name == "damaged-crc") {
      aScenario.damagedCrcFirst = true;
    } else if (name == "always-damaged") {
      aScenario.alwaysDamaged = true;
    } else if (name == "junk") {
      aScenario.junkBeforeHeader = true;
    } else if (name == "silence") {
      aScenario.silence = true;
    } else if (name == "close-after-etx") {
      aScenario.closeAfterEtx = true;
    } else if (name == "close-mid-frame") {
      aScenario.closeMidFrame = true;
    } else if (name == "garbage") {
      aScenario.garbage = true;
    } else if (name == "card" && p.size() > 1) {
      aScenario.cardInputMethod = p[1];
    } else if (name == "scheme" && p.size() > 1) {
      aScenario.cardScheme = p[1];
    } else if (name == "signature") {
      aScenario.signatureRequired = "Y";
    } else if (name == "together") {
      aScenario.together = true;
    } else if (name == "reset") {
      aScenario.resetAfterAnswer = true;
    } else if (name == "foreign") {
      aScenario.foreign = true;
    } else if (name == "no-result") {
      aScenario.noResult = true;
    } else if (name == "no-type") {
      aScenario.noType = true;
    } else if (name == "type" && p.size() > 1 && !p[1].empty()) {
      aScenario.otherType = p[1];
    } else if (name == "huge-amount") {
      aScenario.hugeAmount = true;
    } else if (name == "amount" && p.size() > 1) {
      aScenario.answerAmount = p[1];
    } else if (name == "nul") {
      aScenario.nulInAnswer = true;
    } else if (name == "not-xml") {
      aScenario.rawPayload = "this is not xml";
    } else if (name == "endless-frame") {
      aScenario.endlessFrame = true;
    } else if (name == "whole-card") {
      aScenario.wholeCard = true;
    } else {
      ok = false;
    }
    if (!ok) {
      aError = "unknown or malformed scenario item: " + item;
      return false;
    }
  }
  return true;
}

}  // namespace planet_sim
