// kPayment_PLANET: the Planet EFT terminal driver.  Each operation opens a TCP connection,
// sends one framed XML request, reads the terminal's frames (acknowledging good ones,
// refusing bad ones, passing over status messages) until the response, parses it into the
// result record and closes the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/io_handler_tcp.h"
#include "payment/payment_device.h"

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
  bool ReceiveResponse(bool aWaitFinal, std::string& aResponse);
  static bool IsFinalResponse(const std::string& aResponse);

  // Request messages (each logs its text and returns the framed request).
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
  const std::string& LastSequenceNumber() const { return fLastSequenceNumber; }
  const std::string& LastRequesterTransRefNum() const { return fLastRequesterTransRefNum; }
  // The clock the requests read their time from (tests fix it).
  std::function<TDateTime()> Clock = [] { return Now(); };

 private:
  enum class Exchange { Settlement, Check, Reprint, DayClose };

  template <typename R, typename F>
  bool RunGuarded(R& aRecord, F&& aExchange);
  template <typename R, typename Build, typename Parse>
  bool RunExchange(R& aRecord, std::int32_t aTemporaryTimeout, bool aWaitFinal, Build&& aBuild,
                   Parse&& aParse);
  bool RunSettlement(kPaymentReceipt& aReceipt, _int_PAY_result& aResult);
  kIOHandler_TCP& Tcp();
  void SendControl(std::initializer_list<std::uint8_t> aBytes);
  Bytes LogAndFrame(const std::string& aRequestDocument);

  std::vector<std::string> fResponseData;
  std::string fLastSequenceNumber;
  std::string fLastRequesterTransRefNum;
  std::int32_t fSequenceNumber = 254;
  std::int32_t fSettlementTimeout = kSettlementTimeout;  // parameter SettlementTimeout
  std::int32_t fDataTimeout = kDataTimeout;              // parameter DataTimeout
};

// Registers the driver under "ZPPA_PLANET_10" (at library load).
void RegisterPlanetDriver();

}  // namespace zp
