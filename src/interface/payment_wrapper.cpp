/*
 * Each export's wrapper parses its request into fHandler, then takes a device from the table and
 * holds that device's slot lock for the rest of the call. It runs the device operation into a
 * fresh record and formats that record as an XML fragment. The table has its own mutex, which
 * guards only the handle map and the handle counter. ResolveDevice releases that mutex before it
 * waits on a slot lock, so a call blocked on a busy device never stops lookups on other devices.
 * CreatePaymentTables must run before any call: until then Tables() throws, and Guard turns that
 * into the result's ErrorText.
 */
#include "interface/payment_wrapper.h"

#include <array>
#include <mutex>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"

namespace zp {

// A device of the table with the lock that lets one call at a time use it.  Calls on
// different devices run at the same time; a call on a device being closed waits for the
// close and then finds no device.
struct DeviceSlot {
  // Taken by ResolveDevice and held in fDeviceUse until ReleaseDevice, so a device is only touched
  // by the call holding this lock.
  std::mutex lock;
  std::unique_ptr<kPaymentDevice> device;  // null once the device is closed
};

namespace {

using DT = tkPaymentHandlerDocumentType;

// The single device table, reached only through gTables; it is allocated by CreatePaymentTables
// and deleted by DestroyPaymentTables.
struct PaymentTables {
  std::mutex lock;  // the map and the last handle
  std::map<std::int32_t, std::shared_ptr<DeviceSlot>> PaymentDevices;
  // Pre-incremented for each new device, so the first handle is 1. Closing a device never lowers
  // it, so a handle is not reused while the table lives.
  std::int32_t LastDeviceHandle = 0;
};

PaymentTables* gTables = nullptr;  // a plain pointer: see LibraryLoad

// Used on every path that needs the table, so a call made after unload fails with this text rather
// than dereferencing null.
PaymentTables& Tables() {
  if (!gTables) throw EZPError("The payment library is not initialised");
  return *gTables;
}

// Builds a fragment: <Name>value</Name> elements joined by CR LF.
class Fragment {
 public:
  Fragment() { fText.reserve(4096); }  // a payment's fragment carries its receipts
  Fragment& Text(const char* aName, const std::string& aValue) {
    Open(aName);
    kPaymentWrapper::AppendXmlEscaped(fText, aValue);
    return Close(aName);
  }
  // Bool, Int, Amount, Date and Raw write their value unescaped; only Text goes through
  // AppendXmlEscaped.
  Fragment& Bool(const char* aName, bool aValue) { return Raw(aName, aValue ? "True" : "False"); }
  Fragment& Int(const char* aName, std::int32_t aValue) {
    return Raw(aName, std::to_string(aValue));
  }
  Fragment& Amount(const char* aName, Currency aValue) { return Raw(aName, aValue.ToString()); }
  Fragment& Date(const char* aName, TDateTime aValue) {
    return Raw(aName, FormatXmlDateTime(false, aValue));
  }
  Fragment& Raw(const char* aName, std::string_view aValue) {
    Open(aName);
    fText.append(aValue);
    return Close(aName);
  }
  // Error, ErrorText and LogFileName close every fragment.
  template <typename R>
  std::string Close(const R& aResult) {
    // These three elements always come last. The return moves fText out, so a Fragment builds
    // exactly one fragment.
    Bool("Error", aResult.Error).Text("ErrorText", aResult.ErrorText);
    Text("LogFileName", aResult.LogFileName);
    return std::move(fText);
  }

 private:
  void Open(const char* aName) {
    // The separator goes only between elements. For example, Int("Handle", 3) followed by Close
    // gives
    // "<Handle>3</Handle>\r\n<Error>False</Error>\r\n<ErrorText></ErrorText>\r\n<LogFileName></LogFileName>"
    // with no leading CR LF.
    if (!fText.empty()) fText += "\r\n";
    fText.append("<").append(aName).append(">");
  }
  Fragment& Close(const char* aName) {
    fText.append("</").append(aName).append(">");
    return *this;
  }
  std::string fText;
};

}  // namespace

// Any previous tables are destroyed first, so a repeated load starts with an empty table and
// handle counter.
void CreatePaymentTables() {
  DestroyPaymentTables();
  CreatePaymentRegistry();
  gTables = new PaymentTables();
}

void DestroyPaymentTables() {
  if (gTables) {
    // Each device is destroyed here without taking its slot lock or the table lock.
    for (auto& [handle, slot] : gTables->PaymentDevices)
      slot->device.reset();  // every device and its transport first
    gTables->PaymentDevices.clear();
    delete gTables;
    gTables = nullptr;
  }
  DestroyPaymentRegistry();
}

bool PaymentTablesExist() {
  return gTables != nullptr;
}

// Returns 0 when the tables do not exist, rather than throwing as Tables() does.
std::size_t OpenDeviceCount() {
  if (!gTables) return 0;
  const std::lock_guard<std::mutex> guard(gTables->lock);
  return gTables->PaymentDevices.size();
}

std::string kPaymentWrapper::XmlEscape(const std::string& aText) {
  std::string out;
  AppendXmlEscaped(out, aText);
  return out;
}

// Tracks the start of the current run of plain bytes. For example, "a<b" appends "a", then "&lt;",
// and finally the tail "b".
void kPaymentWrapper::AppendXmlEscaped(std::string& aOut, std::string_view aText) {
  // Runs without a character to escape are appended whole.
  static constexpr auto kSpecial = [] {
    // Built at compile time; only the five listed bytes are flagged, so UTF-8 bytes of 0x80 and
    // above pass through unchanged.
    std::array<bool, 256> t{};
    for (const char c : std::string_view("&<>\"'"))
      t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  const auto special = [](char c) { return kSpecial[static_cast<unsigned char>(c)]; };
  std::size_t start = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (!special(c)) continue;
    aOut.append(aText, start, i - start);
    start = i + 1;
    switch (c) {
      case '&':
        aOut += "&amp;";
        break;
      case '<':
        aOut += "&lt;";
        break;
      case '>':
        aOut += "&gt;";
        break;
      case '"':
        aOut += "&quot;";
        break;
      case '\'':
        aOut += "&apos;";
        break;
      // Unreachable, since only the five cases above are flagged as special.
      default:
        break;
    }
  }
  aOut.append(aText, start, aText.size() - start);
}

kPaymentDevice& kPaymentWrapper::ResolveDevice(bool aMayCreate) {
  PaymentTables& t = Tables();
  const std::int32_t handle = fHandler->DeviceHandle;
  // A handle of 0 or below means the request names no device.
  if (handle > 0) {
    std::shared_ptr<DeviceSlot> slot;
    {
      const std::lock_guard<std::mutex> guard(t.lock);
      const auto it = t.PaymentDevices.find(handle);
      // The table lock is released as this throws; the caller's Guard records the message.
      if (it == t.PaymentDevices.end()) throw EZPError("Device Handle not found");
      slot = it->second;
    }
    // Held until the wrapper is done: one call at a time per device.
    std::unique_lock<std::mutex> use(slot->lock);
    if (!slot->device) throw EZPError("Device Handle not found");  // closed meanwhile
    fDeviceUse = std::move(use);
    fSlot = std::move(slot);
    return *fSlot->device;
  }
  // CLOSE passes false, so a close without a handle fails instead of creating a device.
  if (!aMayCreate) throw EZPError("Payment Device has not previously opened");
  const kPaymentClass cls = FindPaymentDriver(fHandler->Driver);
  if (cls == nullptr) throw EZPError("Payment Driver [" + fHandler->Driver + "] not registered.");
  auto slot = std::make_shared<DeviceSlot>();
  // The driver's factory builds the device from the parsed request.
  slot->device = cls(*fHandler);
  // The new slot is locked before its handle is published, so another call that finds the handle
  // waits until this call finishes.
  std::unique_lock<std::mutex> use(slot->lock);
  {
    const std::lock_guard<std::mutex> guard(t.lock);
    const std::int32_t newHandle = ++t.LastDeviceHandle;
    slot->device->SetHandle(newHandle);
    t.PaymentDevices.emplace(newHandle, slot);
    fImplicitHandle = newHandle;
  }
  fDeviceUse = std::move(use);
  fSlot = std::move(slot);
  return *fSlot->device;
}

void kPaymentWrapper::CloseDevice(std::int32_t aHandle) {
  if (gTables != nullptr) {
    const std::lock_guard<std::mutex> guard(gTables->lock);
    gTables->PaymentDevices.erase(aHandle);
  }
  // Destroyed while this call still holds it, so a call waiting for it finds it closed.
  if (fSlot) fSlot->device.reset();  // writes its log's STOP line
}

// The lock is released before the shared pointer is dropped, because that reset may destroy the
// slot and its mutex.
void kPaymentWrapper::ReleaseDevice() {
  if (fDeviceUse.owns_lock()) fDeviceUse.unlock();
  fSlot.reset();
}

// Runs even after a failed operation, so a device built for a request without a handle never
// outlives its call.
void kPaymentWrapper::CloseImplicitDevice() {
  if (fImplicitHandle > 0) CloseDevice(fImplicitHandle);
  fImplicitHandle = 0;
  ReleaseDevice();
}

// aResult is not touched on success. On failure, Error keeps the true value Reset gave it.
template <typename R, typename F>
void kPaymentWrapper::Guard(R& aResult, F&& aBody) {
  try {
    aBody();
  } catch (const std::exception& e) {
    aResult.ErrorText = text::SanitizeUtf8(e.what());
  } catch (...) {
    aResult.ErrorText = "Unknown error";
  }
}

// Serves PAY and VERIFYTRAN alike, which share _int_PAY_result.
template <typename R>
void kPaymentWrapperOf<R>::Reset() {
  fResult = R{};
  fResult.Error = true;
  if constexpr (std::is_same_v<R, _int_PAY_result>) {
    fResult.TransactionType = tkPaymentTransactionType::ptt_Other;
    fResult.PaymentNetwork = tkPaymentNetwork::Other;
  }
}

template <typename R>
void kPaymentWrapperOf<R>::Fail(std::string aErrorText) {
  Reset();
  fResult.ErrorText = std::move(aErrorText);
}

template <typename R>
void kPaymentWrapperOf<R>::Format(std::string& aOutput, std::string& aErrorMessage,
                                  std::int16_t& aResult) {
  aOutput = FormatFragment(fResult);
  aErrorMessage = fResult.ErrorText;
  // The same text appears both in the fragment's ErrorText and in the error message.
  aResult = fResult.Error ? -1 : 0;
}

// The members are defined only in this file, so each record type the wrappers use must be
// instantiated here.
template class kPaymentWrapperOf<_int_PAY_result>;
template class kPaymentWrapperOf<_int_REPRINT_result>;
template class kPaymentWrapperOf<_int_DAYCLOSE_result>;
template class kPaymentWrapperOf<_int_GETTOTALS_result>;
template class kPaymentWrapperOf<_int_OPEN_result>;
template class kPaymentWrapperOf<_int_CLOSE_result>;
template class kPaymentWrapperOf<_int_GETSTATUS_result>;

// The device operations: parse, resolve, run on a cleared record, keep the record.
#define ZP_DEVICE_PROCESS(Wrapper, DocType, Operation) \
  void Wrapper::Process(const std::string& aXml) {     \
    Reset();                                           \
    Guard(fResult, [&] {                               \
      fHandler->Deserialize(aXml, {DT::DocType});      \
      kPaymentDevice& device = ResolveDevice(true);    \
      decltype(fResult) local{};                       \
      device.Operation(*fHandler, local);              \
      fResult = std::move(local);                      \
    });                                                \
    CloseImplicitDevice();                             \
  }

// Each operation writes into a zeroed local record, which replaces fResult only if the operation
// returns. An exception therefore leaves the reset record plus the message, never a partly filled
// one.
ZP_DEVICE_PROCESS(kPaymentWrapper_PAY, dt_Pay, Pub_Pay)
ZP_DEVICE_PROCESS(kPaymentWrapper_VERIFYTRAN, dt_VerifyTran, Pub_VerifyTran)
ZP_DEVICE_PROCESS(kPaymentWrapper_REPRINT, dt_PayReprint, Pub_Reprint)
ZP_DEVICE_PROCESS(kPaymentWrapper_DAYCLOSE, dt_DayClose, Pub_DayClose)
ZP_DEVICE_PROCESS(kPaymentWrapper_GETTOTALS, dt_GetTotals, Pub_GetTotals)
#undef ZP_DEVICE_PROCESS

void kPaymentWrapper_OPEN::Process(const std::string& aXml) {
  Reset();
  Guard(fResult, [&] {
    fHandler->Deserialize(aXml, {DT::dt_Open});
    // Given an existing handle, OPEN reports that same handle instead of creating a device.
    fResult.Handle = ResolveDevice(true).Handle();
    fResult.Error = false;
  });
  fImplicitHandle = 0;  // the device stays open: its handle is the result
  ReleaseDevice();
}

void kPaymentWrapper_CLOSE::Process(const std::string& aXml) {
  Reset();
  Guard(fResult, [&] {
    fHandler->Deserialize(aXml, {});
    CloseDevice(ResolveDevice(false).Handle());  // destroys the device and its transport
    fResult.Error = false;
  });
  // The slot's device is already null, so a call that was waiting on it gets "Device Handle not
  // found".
  ReleaseDevice();
}

// Never reads the request or touches the table or a device lock, so it cannot wait on a busy
// device.
void kPaymentWrapper_GETSTATUS::Process(const std::string&) {
  Reset();
  fResult.Error = false;
}

std::string FormatFragment(const _int_PAY_result& r) {
  Fragment f;
  f.Text("DeviceId", r.DeviceId).Date("PaymentDateTime", r.PaymentDateTime);
  f.Text("PaymentNumber", r.PaymentNumber).Amount("PaymentAmount", r.PaymentAmount);
  f.Text("PaymentCurrency", r.PaymentCurrency).Amount("ExchangeRate", r.ExchangeRate);
  f.Amount("PaymentAmountCurrency", r.PaymentAmountCurrency);
  f.Text("PaymentCurrencyCurrency", r.PaymentCurrencyCurrency);
  f.Amount("TippedAmount", r.TippedAmount).Amount("RemainingBalance", r.RemainingBalance);
  f.Text("MaskedPAN", r.MaskedPAN).Text("SerialNumber", r.SerialNumber);
  // The decoded names are written raw, without escaping.
  f.Raw("PaymentNetwork", _int_PAY_result::DecodeNetwork(r.PaymentNetwork));
  f.Raw("TransactionType", _int_PAY_result::DecodeTransactionType(r.TransactionType));
  f.Text("AuthCode", r.AuthCode).Text("TraceAuditId", r.TraceAuditId);
  f.Int("NumberOfItems", r.NumberOfItems).Amount("SingleItemAmount", r.SingleItemAmount);
  f.Bool("SignatureRequested", r.SignatureRequested);
  f.Text("CustomerCountryCode", r.CustomerCountryCode).Text("CardToken", r.CardToken);
  f.Text("RefundReference", r.RefundReference).Text("ReceiptText", r.ReceiptText);
  f.Text("CashierReceiptText", r.CashierReceiptText);
  return f.Close(r);
}

std::string FormatFragment(const _int_REPRINT_result& r) {
  Fragment f;
  f.Text("ReceiptText", r.ReceiptText).Text("CashierReceiptText", r.CashierReceiptText);
  return f.Close(r);
}

std::string FormatFragment(const _int_DAYCLOSE_result& r) {
  Fragment f;
  f.Text("DeviceId", r.DeviceId).Date("ClosureDateTime", r.ClosureDateTime);
  f.Text("ClosureNumber", r.ClosureNumber).Int("TransactionsCount", r.TransactionsCount);
  f.Amount("TotalAmount", r.TotalAmount).Text("Currency", r.Currency);
  f.Text("ReceiptText", r.ReceiptText);
  return f.Close(r);
}

std::string FormatFragment(const _int_GETTOTALS_result& r) {
  Fragment f;
  f.Text("DeviceId", r.DeviceId).Date("DateTime", r.DateTime);
  f.Int("TransactionsCount", r.TransactionsCount).Amount("TotalAmount", r.TotalAmount);
  f.Text("Currency", r.Currency).Text("ReceiptText", r.ReceiptText);
  return f.Close(r);
}

std::string FormatFragment(const _int_OPEN_result& r) {
  Fragment f;
  f.Int("Handle", r.Handle);
  return f.Close(r);
}

std::string FormatFragment(const _int_CLOSE_result& r) {
  return Fragment().Close(r);
}

// Every field except Error keeps its reset value, since Process does nothing else.
std::string FormatFragment(const _int_GETSTATUS_result& r) {
  Fragment f;
  f.Bool("DayOpened", r.DayOpened).Date("DateTime", r.DateTime);
  f.Bool("PaperEnd", r.PaperEnd).Bool("PaperNearEnd", r.PaperNearEnd);
  f.Bool("CoverOpen", r.CoverOpen).Bool("FiscalReceiptOpen", r.FiscalReceiptOpen);
  f.Bool("ReceiptOpen", r.ReceiptOpen).Bool("TrainingMode", r.TrainingMode);
  f.Text("FirmwareVersion", r.FirmwareVersion).Text("SerialNumber", r.SerialNumber);
  f.Text("FiscalMode", r.FiscalMode);
  return f.Close(r);
}

}  // namespace zp
