// The system's printer queues: raw jobs, the list of installed printers, each printer's
// page geometry, and one-page documents drawn from bitmaps.  On POSIX the queues are those
// of a CUPS server (the one libcups finds: CUPS_SERVER, client.conf, or the local one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zp::platform {

// A picture in memory: Width x Height pixels, row by row from the top, each 0x00RRGGBB.
struct Bitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint32_t> Pixels;
};

// What a printer prints on, in its own device pixels.
struct PrinterCapabilities {
  std::int32_t DpiX = 0;       // resolution across the page (LOGPIXELSX)
  std::int32_t DpiY = 0;       // resolution down the page (LOGPIXELSY)
  std::int32_t PageWidth = 0;  // the whole sheet
  std::int32_t PageHeight = 0;
  std::int32_t HorzRes = 0;  // the printable area (HORZRES, VERTRES)
  std::int32_t VertRes = 0;
  std::int32_t OffsetX = 0;  // printable area's corner from the sheet's (PHYSICALOFFSETX/Y)
  std::int32_t OffsetY = 0;
  bool ResolutionDescribed = false;  // false: the queue names no resolution, defaults used
  bool MediaDescribed = false;       // false: the queue names no sheet, defaults used
};

// What is assumed for a queue that describes neither resolution nor sheet (a raw queue):
// 300 dpi, an A4 sheet (210 x 297 mm) printable to its edges.
constexpr std::int32_t kDefaultPrinterDpi = 300;
constexpr std::int32_t kDefaultSheetWidthHundredthsMm = 21000;
constexpr std::int32_t kDefaultSheetHeightHundredthsMm = 29700;

// Bounds of every exchange with the print server.
struct PrinterTimeouts {
  std::int32_t ConnectMs = 1000;
  std::int32_t ReadMs = 1000;
};

// A failure of the print server or of a queue, with the server's own text when it gave one.
class PrinterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server that later calls use on this thread ("host", "host:port" or a socket path);
// empty returns to the system's default.
void SetPrintServer(const std::string& aServer);

struct RawJobResult {
  bool Ok = false;
  std::string ErrorText;  // the server's text when Ok is false
};

// One job of the bytes as they are (data type raw) to the queue aPrinter, named
// aDocumentName.  A stopped (paused) queue takes the job and holds it.  Never raises.
RawJobResult PrintRawJob(const std::string& aPrinter, const std::string& aDocumentName,
                         const std::uint8_t* aData, std::size_t aSize,
                         const PrinterTimeouts& aTimeouts);

// The names of the installed printers (queues and classes).  Raises PrinterError.
std::vector<std::string> InstalledPrinters(const PrinterTimeouts& aTimeouts);

// The printer's resolution, sheet and printable area as its queue describes them, the
// defaults above for what it does not describe.  Raises PrinterError.
PrinterCapabilities QueryPrinterCapabilities(const std::string& aPrinter,
                                             const PrinterTimeouts& aTimeouts);

// A page in device pixels, 8-bit grey (0 black, 255 white), the whole sheet.
class PageCanvas {
 public:
  PageCanvas(std::int32_t aWidth, std::int32_t aHeight);
  std::int32_t Width() const { return fWidth; }
  std::int32_t Height() const { return fHeight; }
  std::uint8_t At(std::int32_t aX, std::int32_t aY) const {
    return fGrey[static_cast<std::size_t>(aY) * static_cast<std::size_t>(fWidth) +
                 static_cast<std::size_t>(aX)];
  }
  const std::vector<std::uint8_t>& Grey() const { return fGrey; }

  // The bitmap pixel for pixel with its top-left corner at (aX, aY); what falls outside
  // the page is cut off.
  void Draw(const Bitmap& aBitmap, std::int32_t aX, std::int32_t aY);
  // The bitmap stretched into the aW x aH rectangle at (aX, aY), each target pixel taking
  // the source pixel under its centre.
  void StretchDraw(const Bitmap& aBitmap, std::int32_t aX, std::int32_t aY, std::int32_t aW,
                   std::int32_t aH);

 private:
  std::int32_t fWidth;
  std::int32_t fHeight;
  std::vector<std::uint8_t> fGrey;
};

// The grey level of a 0x00RRGGBB pixel (ITU-R BT.601 weights).
std::uint8_t GreyOf(std::uint32_t aPixel);

// One page document to a printer: the page is drawn on a canvas of the whole sheet at the
// printer's resolution and sent as one job when the document ends.
class PrintDocument {
 public:
  // Reads the printer's capabilities; raises PrinterError.
  PrintDocument(const std::string& aPrinter, const std::string& aTitle,
                const PrinterTimeouts& aTimeouts);
  ~PrintDocument();
  PrintDocument(const PrintDocument&) = delete;
  PrintDocument& operator=(const PrintDocument&) = delete;

  const PrinterCapabilities& Capabilities() const { return fCapabilities; }
  PageCanvas& Canvas() { return fCanvas; }
  // Sends the page as one job; raises PrinterError with the server's text.
  void End();

 private:
  std::string fPrinter;
  std::string fTitle;
  PrinterTimeouts fTimeouts;
  PrinterCapabilities fCapabilities;
  PageCanvas fCanvas;
};

// The page as a PWG raster stream (sgray_8, one page) at the given resolution: the form
// in which documents go to a CUPS queue.
std::vector<std::uint8_t> EncodePwgRaster(const PageCanvas& aPage, std::int32_t aDpiX,
                                          std::int32_t aDpiY);

}  // namespace zp::platform
