// kPaymentDevice: one terminal opened by the host.  It owns the transport and carries out
// the public operations that are the same for every driver (banner, log file name, time
// stamp, default vocabulary, dispatch, pending transport error); a driver overrides the
// abstract operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/io_handler.h"
#include "payment/payment_defs.h"
#include "payment/payment_handler.h"

namespace zp {

class kPaymentDevice {
 public:
  // Creates the transport named by the request, logging under Payment in the log folder
  // (LogRootDirectory); nothing is connected.
  explicit kPaymentDevice(kPaymentHandler& aHandler);
  virtual ~kPaymentDevice();
  kPaymentDevice(const kPaymentDevice&) = delete;
  kPaymentDevice& operator=(const kPaymentDevice&) = delete;

  virtual bool Pay(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) = 0;
  virtual bool Refund(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) = 0;
  virtual bool Void(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) = 0;
  virtual bool Reprint(kPaymentReceipt& aReceipt, _int_REPRINT_result& aResult) = 0;
  virtual bool DayClose(kPaymentDayClose& aDayClose, _int_DAYCLOSE_result& aResult) = 0;
  virtual bool GetTotals(kPaymentTotals& aTotals, _int_GETTOTALS_result& aResult) = 0;
  // Reserved for drivers; nothing calls it.
  virtual bool Reserved() = 0;
  virtual bool VerifyTran(kPaymentReceipt& aReceipt, _int_PAY_result& aResult) = 0;

  void Pub_Pay(kPaymentHandler& aHandler, _int_PAY_result& aResult);
  void Pub_Reprint(kPaymentHandler& aHandler, _int_REPRINT_result& aResult);
  void Pub_DayClose(kPaymentHandler& aHandler, _int_DAYCLOSE_result& aResult);
  void Pub_GetTotals(kPaymentHandler& aHandler, _int_GETTOTALS_result& aResult);
  void Pub_VerifyTran(kPaymentHandler& aHandler, _int_PAY_result& aResult);

  // "Version " + version + " - " + release date as a regional short date.
  static std::string GetDriverVersion();
  // The payment log directory: Payment in the log folder (LogRootDirectory).
  static std::string PaymentLogDirectory();
  // The payment log directory this device was made with (its log, the journal).
  const std::string& LogDirectory() const { return fLogDirectory; }
  // The OPEN parameter naming how many days of this device's dated log files are kept
  // (0 or absent: all of them).
  static constexpr const char* kLogRetentionDays = "LogRetentionDays";

  std::int32_t Handle() const { return fHandle; }
  void SetHandle(std::int32_t aValue) { fHandle = aValue; }
  kIOHandler& IOHandler() { return *fIOHandler; }

 protected:
  std::int32_t fHandle = 0;
  const std::string fLogDirectory;  // chosen once, before the transport that logs there
  std::unique_ptr<kIOHandler> fIOHandler;

 private:
  // Deletes the expired log files of this device when retention is on and the date has
  // changed since the last time (at creation the first time).
  void KeepLogRetention();
  // No full card number reaches a result, whatever the terminal sent.
  static void MaskCardNumberOf(_int_PAY_result& aResult);

  std::string fLogStem;  // Driver_LogId, the name part of the device's log files
  std::int32_t fLogRetentionDays = 0;
  std::int64_t fRetentionDay = -1;  // the day (days since 1899-12-30) last cleaned up
  // The banner and the presets of a payment-like operation.
  void PresetPayment(const char* aOperation, _int_PAY_result& aResult);
  // The transport's pending custom error, when there is one, becomes the error text.
  template <typename R>
  void CopyPendingError(R& aResult);
};

// A driver class: creates a device of that driver for a request.
using kPaymentClass = std::unique_ptr<kPaymentDevice> (*)(kPaymentHandler& aHandler);

template <typename T>
std::unique_ptr<kPaymentDevice> CreatePaymentDevice(kPaymentHandler& aHandler) {
  return std::make_unique<T>(aHandler);
}

}  // namespace zp
