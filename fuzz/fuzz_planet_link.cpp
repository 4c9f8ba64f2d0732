// The Planet driver's link and response handling fed arbitrary terminal bytes through the
// real TCP transport over the in-memory terminal.
//
// Input: byte 0 picks the operation (bits 0-2: sale, refund, reversal, check, reprint,
// day close) and the mode (bit 3: the rest is raw link bytes; otherwise it is a list of
// messages separated by 0xFF that are framed with a good header and CRC, so that mutated
// messages reach the response parser); bit 4 makes the end of the bytes a closed line
// instead of a read timeout.  Byte 1 is the receive chunk size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "memory_terminal.h"
#include "planet/planet_driver.h"

namespace {

using zp::kPayment_PLANET;

constexpr const char* kRequest =
    "<Request><Driver>ZPPA_PLANET_10</Driver><LogId>fuzz</LogId>"
    "<Connection><Type>TCP</Type><Address>127.0.0.1</Address><Port>9</Port>"
    "<ReadTimeout>20</ReadTimeout></Connection>"
    "<Parameters><HexLog>false</HexLog></Parameters></Request>";

zp::kPaymentHandler* gHandler = nullptr;
std::unique_ptr<kPayment_PLANET> gDevice;

// A new device every few thousand inputs: destroying the old one waits for its log
// thread, which bounds the queue of log lines, and its log file is then removed.
kPayment_PLANET& Device() {
  static unsigned runs = 0;
  if (gDevice && ++runs % 2048 == 0) {
    const std::string log = gDevice->IOHandler().GetLogFileName();
    gDevice.reset();
    std::error_code ec;
    std::filesystem::remove(log, ec);
  }
  if (!gDevice) gDevice = std::make_unique<kPayment_PLANET>(*gHandler);
  return *gDevice;
}

std::vector<std::uint8_t> Framed(const std::uint8_t* aData, std::size_t aSize) {
  std::vector<std::uint8_t> out;
  std::uint8_t sequence = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= aSize; ++i) {
    if (i < aSize && aData[i] != 0xFF) continue;
    std::vector<std::uint8_t> body{sequence++};
    body.insert(body.end(), aData + start, aData + i);
    body.push_back(kPayment_PLANET::ETX);
    const std::uint16_t crc = kPayment_PLANET::Crc16Arc(body.data(), body.size());
    out.insert(out.end(), {kPayment_PLANET::SYN, kPayment_PLANET::SYN, kPayment_PLANET::SYN,
                           kPayment_PLANET::STX});
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    start = i + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gHandler = new zp::kPaymentHandler();
  gHandler->Deserialize(kRequest, {});
  // One exchange first, so that everything it creates on first use exists before the
  // exit handler that ends the device (it then runs before their destructors).
  zp::fuzz::SetTerminalScript({});
  zp::kPaymentReceipt receipt;
  zp::_int_PAY_result pay;
  Device().Pay(receipt, pay);
  std::atexit([] { gDevice.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize < 2) return 0;
  const std::uint8_t mode = aData[0];
  zp::fuzz::TerminalScript script;
  script.chunk = aData[1] == 0 ? 256 : aData[1];
  script.closeAtEnd = (mode & 0x10) != 0;
  script.bytes = (mode & 0x08) != 0 ? std::vector<std::uint8_t>(aData + 2, aData + aSize)
                                    : Framed(aData + 2, aSize - 2);
  zp::fuzz::SetTerminalScript(std::move(script));

  kPayment_PLANET& device = Device();
  zp::kPaymentReceipt receipt;
  receipt.StoreCode = "S01";
  receipt.TillCode = "7";
  receipt.Amount = zp::Currency::FromRaw(125000);
  zp::_int_PAY_result pay;
  switch (mode & 0x07) {
    case 1:
      receipt.Action = zp::tkPaymentAction::Refund;
      receipt.RefundReference.PaymentNumber = "1209143005;S017261209143005";
      device.Refund(receipt, pay);
      break;
    case 2:
      receipt.Action = zp::tkPaymentAction::Void;
      receipt.RefundReference.PaymentNumber = "1209143005;S017261209143005";
      device.Void(receipt, pay);
      break;
    case 3:
      receipt.ReceiptId = "LAST";
      device.VerifyTran(receipt, pay);
      break;
    case 4: {
      receipt.ReceiptId = "1209143005;S017261209143005";
      zp::_int_REPRINT_result reprint;
      device.Reprint(receipt, reprint);
      break;
    }
    case 5: {
      zp::_int_DAYCLOSE_result dayClose;
      device.DayClose(gHandler->DayClose(), dayClose);
      break;
    }
    default:
      device.Pay(receipt, pay);
      break;
  }
  return 0;
}
