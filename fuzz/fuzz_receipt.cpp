// The receipt vocabulary decoders fed arbitrary text: each decoder either answers a value
// of its vocabulary (which its encoder, where there is one, must turn into text) or
// raises the system's error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/errors.h"
#include "receipt/zp_receipt.h"

namespace {

using zp::krptUtil;

// Runs the decoder and hands its value to the encoder inside one try, so an EZPError from either
// call is tolerated. Any other exception, or a sanitizer report, ends the run as a finding. The
// encoder's text is discarded; only that it returns matters.
template <typename Decode, typename Encode>
void Check(Decode&& aDecode, Encode&& aEncode) {
  try {
    (void)aEncode(aDecode());
  } catch (const zp::EZPError&) {
  }
}

// Used for decoders without an encoder: the generic lambda accepts any decoded value and returns
// 0, so only the decoder is exercised.
template <typename Decode>
void Check(Decode&& aDecode) {
  Check(aDecode, [](auto) { return 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  // The input is viewed as text without copying. Every decoder reads the same view, and an
  // exception ends only its own Check, so the later decoders still run.
  const std::string_view v(reinterpret_cast<const char*>(aData), aSize);
  Check([&] { return krptUtil::DecodeAlignment(v); }, krptUtil::EncodeAlignment);
  Check([&] { return krptUtil::DecodeBarcodeType(v); }, krptUtil::EncodeBarcodeType);
  Check([&] { return krptUtil::DecodeCustomerIdType(v); }, krptUtil::EncodeCustomerIdType);
  Check([&] { return krptUtil::DecodeLineType(v); }, krptUtil::EncodeLineType);
  Check([&] { return krptUtil::DecodePaymentType(v); }, krptUtil::EncodePaymentType);
  Check([&] { return krptUtil::DecodeReceiptType(v); }, krptUtil::EncodeReceiptType);
  Check([&] { return krptUtil::DecodeReferenceType(v); }, krptUtil::EncodeReferenceType);
  Check([&] { return krptUtil::DecodeEffect(v); }, krptUtil::EncodeEffect);
  Check([&] { return krptUtil::DecodeEffects(v); }, krptUtil::EncodeEffects);
  Check([&] { return krptUtil::DecodeImageSource(v); }, krptUtil::EncodeImageSource);
  Check([&] { return krptUtil::DecodeTaxType(v); }, krptUtil::EncodeTaxType);
  Check([&] { return krptUtil::DecodeEJReportDestination(v); });
  Check([&] { return krptUtil::DecodeEJReportType(v); });
  Check([&] { return krptUtil::DecodeEJRequestType(v); });
  Check([&] { return krptUtil::DecodeLineAttribute(v); });
  (void)krptUtil::NormalizeText(v);
  return 0;
}
