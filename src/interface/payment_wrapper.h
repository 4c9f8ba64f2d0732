// The request wrappers behind the exports: each parses its request, finds or creates the
// device, calls the device's public operation and formats the result fragment.  The
// device table lives here from load to unload.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "payment/payment_defs.h"
#include "payment/payment_device.h"
#include "payment/payment_handler.h"
#include "payment/payment_registry.h"

namespace zp {

// The driver registry and the device table (handle -> device, owned).  Created empty at
// load, destroyed at unload (devices first).
void CreatePaymentTables();
void DestroyPaymentTables();
bool PaymentTablesExist();
std::size_t OpenDeviceCount();

struct DeviceSlot;

class kPaymentWrapper {
 public:
  kPaymentWrapper() : fHandler(std::make_unique<kPaymentHandler>()) {}
  virtual ~kPaymentWrapper() = default;
  kPaymentWrapper(const kPaymentWrapper&) = delete;
  kPaymentWrapper& operator=(const kPaymentWrapper&) = delete;

  // The failure state: Error true, texts empty, every other field at its reset value.
  virtual void Reset() = 0;
  // The failure state carrying aErrorText, for a call that cannot be carried out at all.
  virtual void Fail(std::string aErrorText) = 0;
  // The result fragment, the error text and the status (-1 when Error, else 0).
  virtual void Format(std::string& aOutput, std::string& aErrorMessage, std::int16_t& aResult) = 0;
  // Carries out the request; every failure ends in the result record.
  virtual void Process(const std::string& aXml) = 0;

  // & < > " ' as entities, the ampersand first.
  static std::string XmlEscape(const std::string& aText);
  static void AppendXmlEscaped(std::string& aOut, std::string_view aText);

 protected:
  // The device of the request's handle, or a new one of the request's driver; the wrapper
  // holds it (no other call uses it) until ReleaseDevice or CloseImplicitDevice.
  kPaymentDevice& ResolveDevice(bool aMayCreate);
  // Removes the device of aHandle from the table and destroys it (the wrapper holds it).
  void CloseDevice(std::int32_t aHandle);
  void ReleaseDevice();
  // A device made for a request without a handle can never be reached again (its handle
  // is not reported): it is closed at the end of the call that made it.  Releases the
  // device the call held.
  void CloseImplicitDevice();
  // Runs aBody; a failure leaves the reset record with the failure's message.
  template <typename R, typename F>
  void Guard(R& aResult, F&& aBody);

  std::unique_ptr<kPaymentHandler> fHandler;
  std::int32_t fImplicitHandle = 0;         // the device ResolveDevice made for this call
  std::shared_ptr<DeviceSlot> fSlot;        // the device this call holds
  std::unique_lock<std::mutex> fDeviceUse;  // its lock
};

// A wrapper whose work is a device operation filling a fresh record of type R.
template <typename R>
class kPaymentWrapperOf : public kPaymentWrapper {
 public:
  void Reset() override;
  void Fail(std::string aErrorText) override;
  void Format(std::string& aOutput, std::string& aErrorMessage, std::int16_t& aResult) override;
  const R& Result() const { return fResult; }

 protected:
  R fResult;
};

class kPaymentWrapper_PAY : public kPaymentWrapperOf<_int_PAY_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_VERIFYTRAN : public kPaymentWrapperOf<_int_PAY_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_REPRINT : public kPaymentWrapperOf<_int_REPRINT_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_DAYCLOSE : public kPaymentWrapperOf<_int_DAYCLOSE_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_GETTOTALS : public kPaymentWrapperOf<_int_GETTOTALS_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_OPEN : public kPaymentWrapperOf<_int_OPEN_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_CLOSE : public kPaymentWrapperOf<_int_CLOSE_result> {
 public:
  void Process(const std::string& aXml) override;
};
class kPaymentWrapper_GETSTATUS : public kPaymentWrapperOf<_int_GETSTATUS_result> {
 public:
  void Process(const std::string& aXml) override;
};

// The fragment of each record: one element per field in the operation's order,
// separated by CR LF.
std::string FormatFragment(const _int_PAY_result& aResult);
std::string FormatFragment(const _int_REPRINT_result& aResult);
std::string FormatFragment(const _int_DAYCLOSE_result& aResult);
std::string FormatFragment(const _int_GETTOTALS_result& aResult);
std::string FormatFragment(const _int_OPEN_result& aResult);
std::string FormatFragment(const _int_CLOSE_result& aResult);
std::string FormatFragment(const _int_GETSTATUS_result& aResult);

}  // namespace zp
