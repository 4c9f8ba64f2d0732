/*
 * Runs the driver-independent part of each public operation around a driver's virtual call. It
 * logs a banner, presets the result record, calls the driver, then masks the card number and
 * copies any pending transport error. The constructor picks the log directory, creates the
 * transport from the request and starts daily pruning of old log files. Each public operation
 * repeats that pruning, at most once per day.
 */
#include "payment/payment_device.h"

#include "app/application.h"
#include "app/application_info.h"
#include "base/card_data.h"
#include "base/date_time.h"
#include "base/helpers.h"
#include "platform/locale.h"

namespace zp {
namespace {

constexpr auto let_info = tZP_MessageType::let_info;

}  // namespace

// Members initialise in declaration order, so fLogDirectory is ready before the transport that
// logs there is created.
kPaymentDevice::kPaymentDevice(kPaymentHandler& aHandler)
    : fLogDirectory(PaymentLogDirectory()),
      fIOHandler(aHandler.CreateIOHandler(fLogDirectory)),
      fLogStem(aHandler.Driver + "_" + aHandler.LogId) {
  fIOHandler->SetVersion(GetDriverVersion());
  const auto days = TryParseInt32(aHandler.GetParameter(kLogRetentionDays));
  // A missing, non-numeric, zero or negative value gives 0, which turns pruning off.
  fLogRetentionDays = days && *days > 0 ? *days : 0;
  KeepLogRetention();
}

void kPaymentDevice::KeepLogRetention() {
  if (fLogRetentionDays <= 0) return;
  const TDateTime now = Now();
  // The whole-day part of the date time: 45000.75 gives day 45000, so later calls on the same day
  // return early.
  const auto day = static_cast<std::int64_t>(now);
  if (day == fRetentionDay) return;
  fRetentionDay = day;
  const int deleted = tZP_LogWriter::DeleteExpiredLogFiles(
      fLogDirectory, fLogStem, fLogRetentionDays, now, fIOHandler->GetLogFileName());
  if (deleted > 0)
    fIOHandler->Debug(let_info, "Log files older than " + std::to_string(fLogRetentionDays) +
                                    " days deleted: " + std::to_string(deleted));
}

void kPaymentDevice::MaskCardNumberOf(_int_PAY_result& aResult) {
  aResult.MaskedPAN = MaskCardNumber(aResult.MaskedPAN);
}

kPaymentDevice::~kPaymentDevice() = default;

std::string kPaymentDevice::PaymentLogDirectory() {
  return JoinPath(LogRootDirectory(), "Payment");
}

std::string kPaymentDevice::GetDriverVersion() {
  // With no application object, the release data is loaded into a local copy instead.
  const tZP_ApplicationInfo* info = ZPApplication != nullptr ? &ZPApplication->Info() : nullptr;
  tZP_ApplicationInfo loaded;
  if (info == nullptr) {
    loaded.Load();  // the same release entries the application object reads
    info = &loaded;
  }
  return "Version " + info->Version + " - " +
         FormatShortDate(info->ReleaseDate, *platform::Regional());
}

template <typename R>
void kPaymentDevice::CopyPendingError(R& aResult) {
  // Only ErrorText is replaced; the Error flag stays as the driver set it.
  if (fIOHandler->ErrorFound()) aResult.ErrorText = fIOHandler->ErrorMessage();
}

void kPaymentDevice::PresetPayment(const char* aOperation, _int_PAY_result& aResult) {
  KeepLogRetention();
  fIOHandler->Debug(let_info, std::string(60, '-') + " " + aOperation);
  aResult.LogFileName = fIOHandler->GetLogFileName();
  aResult.PaymentDateTime = Now();
  // Other remains the answer when the driver sets no entry mode or scheme.
  aResult.TransactionType = tkPaymentTransactionType::ptt_Other;
  aResult.PaymentNetwork = tkPaymentNetwork::Other;
}

void kPaymentDevice::Pub_Pay(kPaymentHandler& aHandler, _int_PAY_result& aResult) {
  PresetPayment("Pay", aResult);
  kPaymentReceipt& receipt = aHandler.PaymentReceipt();
  switch (receipt.Action) {
    case tkPaymentAction::Refund:
      Refund(receipt, aResult);
      break;
    case tkPaymentAction::Void:
      Void(receipt, aResult);
      break;
    case tkPaymentAction::Pay:
      Pay(receipt, aResult);
      break;
  }
  // Masking runs after the driver, whatever it stored in MaskedPAN.
  MaskCardNumberOf(aResult);
  CopyPendingError(aResult);
}

void kPaymentDevice::Pub_VerifyTran(kPaymentHandler& aHandler, _int_PAY_result& aResult) {
  PresetPayment("VerifyTran", aResult);
  VerifyTran(aHandler.PaymentReceipt(), aResult);
  MaskCardNumberOf(aResult);
  CopyPendingError(aResult);
}

void kPaymentDevice::Pub_DayClose(kPaymentHandler& aHandler, _int_DAYCLOSE_result& aResult) {
  KeepLogRetention();
  fIOHandler->Debug(let_info, std::string(55, '-') + " DayClose");
  aResult.LogFileName = fIOHandler->GetLogFileName();
  aResult.ClosureDateTime = Now();
  DayClose(aHandler.DayClose(), aResult);
  CopyPendingError(aResult);
}

void kPaymentDevice::Pub_GetTotals(kPaymentHandler& aHandler, _int_GETTOTALS_result& aResult) {
  KeepLogRetention();
  fIOHandler->Debug(let_info, std::string(55, '-') + " GetTotals");
  aResult.LogFileName = fIOHandler->GetLogFileName();
  aResult.DateTime = Now();
  GetTotals(aHandler.Totals(), aResult);
  CopyPendingError(aResult);
}

void kPaymentDevice::Pub_Reprint(kPaymentHandler& aHandler, _int_REPRINT_result& aResult) {
  KeepLogRetention();
  // Unlike the other entries, this logs no banner and does not set LogFileName.
  Reprint(aHandler.PaymentReceipt(), aResult);
  CopyPendingError(aResult);
}

}  // namespace zp
