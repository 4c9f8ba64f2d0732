// kIOHandler_Spool: prints through a printer queue.  Raw mode sends each message (or byte
// buffer) as one raw job; Normal mode prints the caller's bitmap as one page, scaled to the
// printer's resolution and centred in its printable area.  It never reads.
#pragma once

#include "io/io_handler.h"
#include "platform/printer.h"

namespace zp {

enum class tkSpoolOutputType : std::uint8_t { Raw, Normal };

// Where a bitmap lands on the page: the scale, and the rectangle in device pixels from
// the sheet's corner (the physical offset included).
struct kSpoolPlacement {
  long double Scale = 1;
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::int32_t W = 0;
  std::int32_t H = 0;
};

// The bitmap is taken as a 300 dpi picture: scaled to the printer's horizontal resolution,
// shrunk to fit the printable width and then height, rounded (halves to even) and centred.
kSpoolPlacement PlaceSpoolBitmap(std::int32_t aWidth, std::int32_t aHeight,
                                 const platform::PrinterCapabilities& aCaps);

class kIOHandler_Spool : public kIOHandler {
 public:
  using Bytes = std::vector<std::uint8_t>;

  kIOHandler_Spool(const kConnection* aConnection, const std::string& aDirectory,
                   const std::string& aFileName);

  std::string ClassName() const override { return "kIOHandler_Spool"; }
  bool Connected() override { return true; }
  bool Connect() override { return kIOHandler::Connect(); }
  bool Disconnect() override { return true; }
  void ClearBuffers() override {}
  // Raw: the message as one raw job; Normal: the bitmap as one page (the message unused).
  bool Write(const std::string& aMessage) override;
  std::string ReadUpTo(const std::vector<std::uint8_t>&) override { return {}; }
  std::string ReadChars(std::int32_t) override { return {}; }
  std::string ReadAll() override;
  std::string DecodeError(std::int32_t) override { return {}; }
  bool InputBufferContainsData() override;
  void SetParameter(const std::string&, const std::string&) override {}

  // The bytes as they are, as one raw job.  False with the server's text in ErrorMessage.
  bool WriteBytes(const Bytes& aBytes);

  const std::string& PrinterName() const { return fPrinterName; }
  tkSpoolOutputType OutputType() const { return fOutputType; }
  void SetOutputType(tkSpoolOutputType aValue) { fOutputType = aValue; }
  // The caller's bitmap (not owned); Normal mode prints it.
  const platform::Bitmap* Bitmap() const { return fBitmap; }
  void SetBitmap(const platform::Bitmap* aValue) { fBitmap = aValue; }

 private:
  bool WriteRaw(const std::string& aMessage);
  bool WriteNormal();
  bool RawJob(const Bytes& aBytes);
  platform::PrinterTimeouts Timeouts() const { return {fConnectTimeout, fReadTimeout}; }

  std::string fPrinterName;
  tkSpoolOutputType fOutputType = tkSpoolOutputType::Normal;
  const platform::Bitmap* fBitmap = nullptr;
};

}  // namespace zp
