// The exported operations fed arbitrary request text.  The first byte picks the
// operation (the eight request operations and VERSION); the rest is the request as
// UTF-16LE code units, unpaired surrogates included, handed over as an OLE string the
// way a host does.  A device that OPEN reports is closed again with CLOSE, so that the
// run does not accumulate devices; the terminal (in memory) never answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "interface/exports.h"
#include "memory_terminal.h"
#include "payment/payment_device.h"
#include "platform/ole_string.h"

namespace {

std::int16_t Call(int aOperation, zp::BSTR aRequest, std::string* aOutput) {
  zp::BSTR out = nullptr;
  zp::BSTR err = nullptr;
  const std::int16_t status =
      aOperation == 8
          ? zp::RunVersion(aRequest, &out, &err)
          : zp::RunExport(static_cast<zp::ExportOperation>(aOperation), aRequest, &out, &err);
  if (aOutput != nullptr) *aOutput = zp::FromBstr(out);
  zp::platform::OleFreeString(out);
  zp::platform::OleFreeString(err);
  return status;
}

// The device logs of a long run would fill the disk: they are removed now and then (no
// device is open between two inputs, so no writer is using them).
void TrimLogs() {
  static unsigned runs = 0;
  if (++runs % 4096 != 0) return;
  std::error_code ec;
  for (const auto& f :
       std::filesystem::directory_iterator(zp::kPaymentDevice::PaymentLogDirectory(), ec))
    std::filesystem::remove(f.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zp::LibraryLoad();
  zp::fuzz::SetTerminalScript({});
  // A sale first, so that everything it creates on first use exists before the exit
  // handler that unloads the library (it then runs before their destructors), as the
  // shared library's unload hook does.
  const std::string sale =
      "<R><Driver>ZPPA_PLANET_10</Driver><Connection><Type>TCP</Type><Address>127.0.0.1"
      "</Address><Port>9</Port></Connection><Payment><Amount>1.00</Amount></Payment></R>";
  zp::BSTR request = zp::ToBstr(sale);
  Call(static_cast<int>(zp::ExportOperation::PAY), request, nullptr);
  zp::platform::OleFreeString(request);
  std::atexit(zp::LibraryUnload);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const int operation = aData[0] % 9;
  std::u16string request;
  for (std::size_t i = 1; i + 1 < aSize; i += 2)
    request.push_back(static_cast<char16_t>(aData[i] | (aData[i + 1] << 8)));
  zp::BSTR in =
      zp::platform::OleAllocString(request.data(), static_cast<std::uint32_t>(request.size()));
  std::string output;
  const std::int16_t status = Call(operation, in, &output);
  zp::platform::OleFreeString(in);

  if (operation == static_cast<int>(zp::ExportOperation::OPEN) && status == 0) {
    const auto from = output.find("<Handle>");
    const auto to = output.find("</Handle>");
    if (from == std::string::npos || to == std::string::npos) __builtin_trap();
    const std::string close =
        "<R><Handle>" + output.substr(from + 8, to - from - 8) + "</Handle></R>";
    zp::BSTR closeRequest = zp::ToBstr(close);
    if (Call(static_cast<int>(zp::ExportOperation::CLOSE), closeRequest, nullptr) != 0)
      __builtin_trap();  // a handle that OPEN reported must close
    zp::platform::OleFreeString(closeRequest);
  }
  TrimLogs();
  return 0;
}
