// kPayment_PLANET: the Planet EFT terminal driver.  Each operation opens a TCP connection,
// sends one framed XML request, reads the terminal's frames (acknowledging good ones,
// refusing bad ones, passing over status messages) until the response, parses it into the
// result record and closes the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/io_handler_tcp.h"
#include "journal/journal.h"
#include "payment/payment_device.h"
#include "xml/xml_dom.h"

namespace zp {

class kPayment_PLANET : public kPaymentDevice {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static constexpr std::uint8_t SYN = 0x16, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15;
  static constexpr std::int32_t kSettlementTimeout = 180000;
  static constexpr std::int32_t kDataTimeout = 30000;
  // Consecutive refused frames after which the exchange is given up, so that a terminal
  // that only sends damaged frames cannot hold the till forever.
  static constexpr int kMaxRefusedFrames = 10;
  // Largest frame taken from the terminal, header to ETX.  Real answers are a few
  // kilobytes (two receipts, a shift report); a longer frame is refused like a damaged one
  // and the input is discarded, so a peer that never sends ETX cannot grow memory.
  static constexpr std::size_t kMaxFrameSize = 2 * 1024 * 1024;
  // One exchange (from the request to the answer) lasts at most this many read timeouts,
  // however the terminal spreads its frames (status messages, refused frames, trickling).
  static constexpr int kExchangeTimeoutFactor = 3;
  // Frames of one exchange that are logged in full; the frames of a flood beyond them are
  // counted and summed up in one line (the final answer is always logged).
  static constexpr int kLoggedFrames = 40;
  // What the host is told to do when an answer arrived but cannot be trusted.
  static constexpr const char* kVerifyAdvice = "verify the transaction before repeating it";

  explicit kPayment_PLANET(kPaymentHandler& aHandler);
  ~kPayment_PLANET() override;

  bool Pay(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) override;
  bool Refund(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) override;
  bool Void(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) override;
  bool Reprint(kPaymentReceipt& aReceipt, _int_REPRINT_result& aResult) override;
  bool DayClose(kPaymentDayClose& aDayClose, _int_DAYCLOSE_result& aResult) override;
  bool GetTotals(kPaymentTotals& aTotals, _int_GETTOTALS_result& aResult) override;
  bool Reserved() override { return false; }
  bool VerifyTran(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) override;

  // Link framing.
  Bytes BuildFrame(const std::string& aMessage);
  static Bytes ComputeCrc(const Bytes& aBytes);
  static std::uint16_t Crc16Arc(const std::uint8_t* aData, std::size_t aSize);
  // True with the payload of a complete final frame whose CRC is good, even when it could
  // not be acknowledged (then aAckFailure, when given, says why); false when no such frame
  // arrived (the transport's lines and ours in the log say why).
  bool ReceiveResponse(bool aWaitFinal, std::string& aResponse, std::string* aAckFailure = nullptr);
  static bool IsFinalResponse(const std::string& aResponse);

  // Request messages (each logs its text and returns the framed request).  A settlement
  // is recorded in the journal first (raises when it cannot be); a data request finds
  // its key first (raises when LAST or the host's Reference names nothing sent).
  Bytes BuildSettlementRequest(const kPaymentReceipt& aReceipt);
  Bytes BuildDataRequest(const kPaymentReceipt& aReceipt);
  Bytes BuildShiftCloseRequest();

  // Responses.
  bool ParsePaymentResponse(const std::string& aResponse, const kPaymentReceipt& aReceipt,
                            _int_PAY_result& aRecord);
  bool ParseReprintResponse(const std::string& aResponse, _int_REPRINT_result& aRecord);
  bool ParseDayCloseResponse(const std::string& aResponse, _int_DAYCLOSE_result& aRecord);
  static std::string ResultReasonText(const std::string& aCode);
  static tkPaymentTransactionType InputMethodToTransactionType(const std::string& aCode);

  std::int32_t SequenceNumber() const { return fSequenceNumber; }
  // The last sale sent under this device's driver and log identifier, by any device of
  // any process that shares the journal (empty when there is none).
  std::string LastSequenceNumber();
  std::string LastRequesterTransRefNum();
  // The journal of the device's log folder (opened at the first use; raises
  // journal::EJournalError when it cannot be).
  journal::Journal& Journal();
  // The clock the requests read their time from (tests fix it).
  std::function<TDateTime()> Clock = [] { return Now(); };

 private:
  enum class Exchange { Settlement, Check, Reprint, DayClose };
  enum class FrameRead { Complete, TooLong, Late };
  struct TransactionKey {
    std::string sequence;
    std::string reference;
  };
  // A money request recorded in the journal: its row and its key.
  struct Recorded {
    std::int64_t id = 0;
    TransactionKey key;
  };
  // How far the exchange in progress got, for the journal.
  enum class Reached { Nothing, Sent, Answered, Untrusted };
  // The request of the exchange in progress: what its answer must match.
  struct SentRequest {
    std::string type;
    std::string sequence;
    std::string reference;
  };

  template <typename R, typename F>
  bool RunGuarded(R& aRecord, F&& aExchange);
  template <typename R, typename Build, typename Parse>
  bool RunExchange(R& aRecord, Exchange aKind, std::int32_t aTemporaryTimeout, bool aWaitFinal,
                   Build&& aBuild, Parse&& aParse);
  bool RunSettlement(kPaymentReceipt& aReceipt, _int_PAY_result& aResult);
  // Records a settlement before anything reaches the terminal; a sale (and a refund
  // without a reference) gets a new key chosen in the journal's write transaction.
  Recorded RecordSettlement(const kPaymentReceipt& aReceipt);
  Bytes BuildSettlementRequest(const kPaymentReceipt& aReceipt, const Recorded& aRecorded);
  // The key a reprint or check asks for: LAST, the host's Reference, or the given key.
  TransactionKey DataKey(const kPaymentReceipt& aReceipt);
  Bytes BuildDataRequest(const TransactionKey& aKey);
  // Stores the outcome of the settlement aRecorded in the journal.
  void FinishSettlement(const Recorded& aRecorded, const _int_PAY_result& aResult, bool aApproved);
  kIOHandler_TCP& Tcp();
  Bytes LogAndFrame(const std::string& aRequestDocument);
  // One frame: the bytes up to ETX into aData and the two CRC bytes into aCrc, within the
  // read timeout and before aDeadline.  A frame that began but did not end within the
  // read timeout is Late (refused like a damaged one while the exchange has time left);
  // raises (after logging) when nothing came or the exchange's time is up.
  FrameRead ReadFrame(Bytes& aData, Bytes& aCrc, std::int64_t aDeadline, bool aLog);
  // The time of a shift request's identifier: now, or the second after the previous one
  // when the clock has not passed it yet.
  TDateTime NewShiftIdentifierTime(TDateTime aNow);
  // Sets Error and ErrorText from Result and ResultReason; a Result other than the four
  // letters (or none) is a failure naming what the terminal sent.
  void ApplyResult(const xml::XmlNode& aResponse, bool& aError, std::string& aErrorText);
  // Empty when the answer belongs to the request sent, else what differs.
  std::string ForeignAnswer(const std::string& aResponse) const;
  // The answer's document, parsed once however often it is read (raises like
  // XmlDocument::Parse; a text that did not parse is not kept).
  const xml::XmlDocument& ParsedResponse(const std::string& aResponse) const;
  // After a failed PAY or check that reached the terminal: the key of the request sent.
  void KeepRequestKey(_int_PAY_result& aResult, bool aSucceeded) const;

  std::vector<std::string> fResponseData;
  std::int32_t fSequenceNumber = 254;
  std::int32_t fSettlementTimeout = kSettlementTimeout;  // parameter SettlementTimeout
  std::int32_t fDataTimeout = kDataTimeout;              // parameter DataTimeout
  std::string fDriver;
  std::string fLogId;
  std::shared_ptr<journal::Journal> fJournal;
  SentRequest fRequest;
  Reached fReached = Reached::Nothing;
  std::string fNoAnswer;            // why no answer came (set when ReceiveResponse returns false)
  mutable std::string fParsedText;  // the text of fParsed
  mutable std::unique_ptr<xml::XmlDocument> fParsed;  // kept for one exchange
};

// Registers the driver under "ZPPA_PLANET_10" (at library load).
void RegisterPlanetDriver();

}  // namespace zp
