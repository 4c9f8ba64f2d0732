#include "interface/exports.h"

#include <memory>

#include "app/application.h"
#include "base/text.h"
#include "interface/payment_wrapper.h"
#include "journal/journal.h"
#include "planet/planet_driver.h"
#include "platform/locale.h"

namespace zp {
namespace {

// Plain pointers and function-local state only: the library's load hook runs before the
// constructors of namespace-scope objects in this library (its unload hook runs before
// any static destructor).
tZP_Application* gApplication = nullptr;

std::string& LoadError() {
  static std::string error;
  return error;
}

std::unique_ptr<kPaymentWrapper> MakeWrapper(ExportOperation aOperation) {
  switch (aOperation) {
    case ExportOperation::OPEN:
      return std::make_unique<kPaymentWrapper_OPEN>();
    case ExportOperation::CLOSE:
      return std::make_unique<kPaymentWrapper_CLOSE>();
    case ExportOperation::PAY:
      return std::make_unique<kPaymentWrapper_PAY>();
    case ExportOperation::REPRINT:
      return std::make_unique<kPaymentWrapper_REPRINT>();
    case ExportOperation::GETSTATUS:
      return std::make_unique<kPaymentWrapper_GETSTATUS>();
    case ExportOperation::DAYCLOSE:
      return std::make_unique<kPaymentWrapper_DAYCLOSE>();
    case ExportOperation::GETTOTALS:
      return std::make_unique<kPaymentWrapper_GETTOTALS>();
    case ExportOperation::VERIFYTRAN:
      return std::make_unique<kPaymentWrapper_VERIFYTRAN>();
  }
  return nullptr;
}

void NullSlots(BSTR* aOutput, BSTR* aErrorMessage) {
  // Null pointers are not written through (a host that passes none gets nothing back).
  if (aOutput != nullptr) *aOutput = nullptr;
  if (aErrorMessage != nullptr) *aErrorMessage = nullptr;
}

}  // namespace

std::string FromBstr(BSTR aText) {
  if (aText == nullptr) return {};
  return text::Utf16ToUtf8(std::u16string_view(aText, platform::OleStringLength(aText)));
}

BSTR ToBstr(const std::string& aText) {
  if (aText.empty()) return nullptr;
  const std::u16string u = text::Utf8ToUtf16(aText);
  return platform::OleAllocString(u.data(), static_cast<std::uint32_t>(u.size()));
}

std::int16_t RunExport(ExportOperation aOperation, BSTR aXml, BSTR* aOutput, BSTR* aErrorMessage) {
  NullSlots(aOutput, aErrorMessage);
  try {
    // No lock here: a device serves one call at a time (the wrappers hold it), calls on
    // different devices run at the same time, and VERSION and GETSTATUS never wait.
    const std::string xml = FromBstr(aXml);  // the private copy of the request
    std::unique_ptr<kPaymentWrapper> wrapper = MakeWrapper(aOperation);
    if (LoadError().empty()) {
      wrapper->Process(xml);
    } else {
      // The library could not initialise: every call fails with the reason, in the
      // fragment's ErrorText as in the error text.
      wrapper->Fail(LoadError());
    }
    std::string output;
    std::string error;
    std::int16_t status = -1;
    wrapper->Format(output, error, status);
    if (aOutput != nullptr) *aOutput = ToBstr(output);
    if (aErrorMessage != nullptr) *aErrorMessage = ToBstr(error);
    return status;
  } catch (...) {
    return -1;  // out of memory while formatting: nothing can be reported
  }
}

std::int16_t RunVersion(BSTR aXml, BSTR* aOutput, BSTR* aErrorMessage) {
  NullSlots(aOutput, aErrorMessage);
  try {
    if (FindPaymentDriver(FromBstr(aXml)) != nullptr && aOutput != nullptr)
      *aOutput = ToBstr(kPaymentDevice::GetDriverVersion());
  } catch (...) {
  }
  return 0;
}

void LibraryLoad() {
  try {
    // The regional settings are made now, before the exit handler that unloads the
    // library is registered, so that they outlive it at process exit.
    platform::Regional();
    gApplication = new tZP_Application();
    ZPApplication = gApplication;
    CreatePaymentTables();
    RegisterPlanetDriver();
    LoadError().clear();
  } catch (const std::exception& e) {
    LoadError() = std::string("The payment library could not initialise: ") + e.what();
  }
}

void LibraryUnload() {
  DestroyPaymentTables();
  journal::Journal::CloseAll();  // after the devices, which hold their journals
  ZPApplication = nullptr;
  delete gApplication;
  gApplication = nullptr;
  platform::ReleaseCaseMapping();
}

const std::string& LibraryLoadError() {
  return LoadError();
}

}  // namespace zp
