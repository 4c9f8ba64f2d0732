// planet-terminal: a Planet EFT terminal simulator for the demo and the end-to-end tests.
// It listens on a loopback port and speaks the link framing and XML messages from the
// terminal's side: it reads the till's request frame, sends its own frames (status
// messages, then the response), checks the till's ACK, NAK and status ACK, and repeats a
// frame the till refused.  Approved transactions are kept by transaction key, so refunds,
// reversals, reprints and checks of earlier sales work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace planet_sim {

using Bytes = std::vector<std::uint8_t>;

// The terminal's frame check: CRC-16/ARC computed bit by bit (check value BB3D).
std::uint16_t Crc16Arc(const std::uint8_t* aData, std::size_t aSize);
// SYN SYN SYN STX, sequence byte, payload, ETX, CRC high byte, CRC low byte.
Bytes Frame(std::uint8_t aSequence, const std::string& aPayload);

struct Scenario {
  std::string result = "A";        // result letter of the final response
  std::string reason = "00";       // two-character reason code
  int statusMessages = 0;          // EftTerminalStatus messages before the response
  int statusDelayMs = 0;           // pause before each status message
  int responseDelayMs = 0;         // pause before the first byte of the answer
  bool damagedCrcFirst = false;    // the first frame goes out with a wrong CRC
  bool junkBeforeHeader = false;   // a stray byte before the first frame
  bool silence = false;            // reads the request and never answers
  bool closeAfterEtx = false;      // the response stops after its ETX, then the line closes
  bool closeMidFrame = false;      // half a response frame, then the line closes
  int trickleMs = 0;               // pause between the bytes of the response frame
  bool garbage = false;            // answers with bytes that are no frame at all
  bool alwaysDamaged = false;      // every frame goes out with a wrong CRC
  std::string rawPayload;          // when set, the response payload as given (non-XML ...)
  std::size_t receiptPadding = 0;  // extra receipt characters (huge receipts)
  bool together = false;           // status messages and the answer go out in one write
  bool resetAfterAnswer = false;   // the line is reset right after the answer's last byte
  bool foreign = false;            // the answer carries another transaction's identifiers
  bool noResult = false;           // the answer has no Result element
  bool noType = false;             // the answer has no Type attribute
  std::string otherType;           // when set, the answer's Type instead of the request's
  bool hugeAmount = false;         // the answer's Amount does not fit any amount type
  std::string answerAmount;        // when set, the Amount the answer approves
  bool nulInAnswer = false;        // the answer's customer receipt holds a NUL byte
  bool endlessFrame = false;       // a frame header, then bytes without ETX until the line closes
  bool wholeCard = false;          // the whole card number and its track data in the answer
  std::string cardInputMethod = "E";
  std::string cardScheme = "VISA";
  std::string signatureRequired = "N";
};

struct Transaction {
  std::string sequence;
  std::string reference;
  std::string type;  // Sale-Terminal, Refund-Terminal, Sale-Reversal
  std::string amount;
  std::string transRefNum;
  std::string timeStamp;
  bool reversed = false;
};

class Terminal {
 public:
  static constexpr const char* kTerminalId = "PLT00042";
  // The card of the whole-card scenario and its track data.
  static constexpr const char* kWholeCardNumber = "4111111111111111";
  static constexpr const char* kTrackData = "4111111111111111=25121010000012345";

  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Listens on 127.0.0.1:aPort (0: a free port) and serves connections one at a time.
  void Start(std::uint16_t aPort = 0);
  void Stop();
  std::uint16_t Port() const { return fListener.Port(); }

  // Called (from the serving thread) with every event as it happens and with each frame's
  // payload as it goes out ("sent <xml>"): the simulator's --verbose output.
  void SetTrace(std::function<void(const std::string&)> aTrace) { fTrace = std::move(aTrace); }

  // The scenario of the next connections; with aOnce only the next one uses it.
  void SetScenario(const Scenario& aScenario, bool aOnce = false);

  // What happened, in order: "request <xml>", "ack <seq>", "status-ack", "nak",
  // "refused-resend", "timeout", "closed".
  std::vector<std::string> Events();
  std::vector<std::string> Requests();
  void ClearEvents();
  std::vector<Bytes> RequestFrames();
  int Connections() const { return fConnections; }
  std::map<std::string, Transaction> Transactions();

 private:
  void Serve();
  void HandleConnection(zp::platform::TcpClient& aClient);
  bool ReadRequestFrame(zp::platform::TcpClient& aClient, std::string& aPayload);
  // Sends a frame and waits for the till's answer; true when acknowledged.
  bool SendFrame(zp::platform::TcpClient& aClient, const std::string& aPayload, bool aStatus,
                 const Scenario& aScenario, bool& aFirstFrame);
  // Status messages and the answer in one write, then each acknowledgement in turn.
  void SendTogether(zp::platform::TcpClient& aClient, const std::vector<std::string>& aStatus,
                    const std::string& aAnswer, const Scenario& aScenario);
  // A frame header, then filler without ETX until the till closes the line.
  void SendEndlessFrame(zp::platform::TcpClient& aClient);
  std::string Answer(const std::string& aRequest, const Scenario& aScenario);
  std::uint8_t NextSequence();
  void Event(const std::string& aText);

  zp::platform::TcpListener fListener;
  std::thread fThread;
  std::atomic<bool> fStop{false};
  std::atomic<int> fConnections{0};
  std::mutex fLock;
  Scenario fScenario;
  std::unique_ptr<Scenario> fOnce;
  std::vector<std::string> fEvents;
  std::vector<Bytes> fRequestFrames;
  std::map<std::string, Transaction> fTransactions;  // by "sequence;reference"
  int fTransRefCounter = 1000;
  int fShiftNumber = 1;
  std::uint8_t fSequence = 0;
  std::function<void(const std::string&)> fTrace;
};

}  // namespace planet_sim

namespace planet_sim {

// Reads a scenario description: items separated by commas, each one of approve,
// decline[:LETTER[:CODE]], status:N[:DELAY_MS], slow:MS, damaged-crc, always-damaged,
// junk, silence, close-after-etx, close-mid-frame, trickle[:MS], garbage, card:LETTER,
// scheme:NAME, signature, together, reset, foreign, no-result, no-type, type:NAME,
// huge-amount, amount:X, nul, not-xml, endless-frame, whole-card.  False with a message
// for an unknown item.
bool ParseScenario(const std::string& aText, Scenario& aScenario, std::string& aError);

}  // namespace planet_sim
