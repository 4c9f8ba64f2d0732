// Printer queues of the Windows spooler: raw jobs through winspool (OpenPrinterW,
// StartDocPrinterW with data type "RAW", WritePrinter), pages through GDI on a printer
// device context, capabilities from GetDeviceCaps.  The spooler is a local service that
// queues a job and returns, so the print server's timeouts of the POSIX side have nothing
// to bound here; a printer on another machine is named "\\server\queue" and reached by
// the spooler itself.
#include "platform/printer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

// clang-format off
#include "platform/win32/wide_text.h"
#include <winspool.h>
// clang-format on

namespace zp::platform {
namespace {

// The system's text for the thread's last error, or what failed when it left none.
std::string LastErrorText(const std::string& aWhat) {
  const DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return aWhat + " failed";
  return win32::SystemMessage(code);
}

struct PrinterCloser {
  void operator()(HANDLE aPrinter) const { ClosePrinter(aPrinter); }
};
using PrinterHandle = std::unique_ptr<void, PrinterCloser>;

struct DcDeleter {
  void operator()(HDC aDc) const { DeleteDC(aDc); }
};
using Dc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

// The queue opened for a job, or nullptr with the system's text in aError.
PrinterHandle Open(const std::string& aPrinter, std::string& aError) {
  std::wstring name = win32::Widen(aPrinter);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, nullptr)) {
    aError = LastErrorText("Opening printer " + aPrinter);
    return nullptr;
  }
  return PrinterHandle(printer);
}

// A paused printer takes the job and holds it until it is resumed, as the spooler does:
// nothing is lost.  A queue being deleted takes no more jobs.
bool CheckNotDeleted(HANDLE aPrinter, const std::string& aName, std::string& aError) {
  DWORD needed = 0;
  GetPrinterW(aPrinter, 2, nullptr, 0, &needed);
  if (needed == 0) {
    aError = LastErrorText("Reading the state of printer " + aName);
    return false;
  }
  // PRINTER_INFO_2 and the strings after it, in storage aligned for the structure.
  std::vector<PRINTER_INFO_2W> info((needed + sizeof(PRINTER_INFO_2W) - 1) /
                                    sizeof(PRINTER_INFO_2W));
  if (!GetPrinterW(aPrinter, 2, reinterpret_cast<BYTE*>(info.data()),
                   static_cast<DWORD>(info.size() * sizeof(PRINTER_INFO_2W)), &needed)) {
    aError = LastErrorText("Reading the state of printer " + aName);
    return false;
  }
  const DWORD status = info[0].Status;
  if (status & PRINTER_STATUS_PENDING_DELETION) {
    aError = "Printer " + aName + " is being deleted";
    return false;
  }
  return true;
}

// One raw job on an opened queue.  A job whose data did not all reach the spooler is
// deleted before its document ends, so that nothing half-sent is printed; so is one whose
// page did not start.
bool SubmitRaw(HANDLE aPrinter, const std::string& aName, const std::string& aDocumentName,
               const std::uint8_t* aData, std::size_t aSize, std::string& aError) {
  if (aSize > MAXDWORD) {
    aError = "A print job of " + std::to_string(aSize) + " bytes is too large";
    return false;
  }
  std::wstring docName = win32::Widen(aDocumentName);
  wchar_t dataType[] = L"RAW";
  DOC_INFO_1W doc{};
  doc.pDocName = docName.data();
  doc.pOutputFile = nullptr;  // to the printer itself, not to a file
  doc.pDatatype = dataType;
  const DWORD job = StartDocPrinterW(aPrinter, 1, reinterpret_cast<BYTE*>(&doc));
  if (job == 0) {
    aError = LastErrorText("Starting a document on printer " + aName);
    return false;
  }
  bool ok = false;
  if (!StartPagePrinter(aPrinter)) {
    aError = LastErrorText("Starting a page on printer " + aName);
  } else {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(aSize);
    // WritePrinter takes a non-const buffer but does not change it; an empty job still
    // gets a valid one.
    std::uint8_t none = 0;
    void* buffer = aData != nullptr ? const_cast<std::uint8_t*>(aData) : &none;
    if (!WritePrinter(aPrinter, buffer, size, &written)) {
      aError = LastErrorText("Writing to printer " + aName);
    } else if (written != size) {
      aError = "Only " + std::to_string(written) + " of " + std::to_string(size) +
               " bytes were sent to printer " + aName;
    } else {
      ok = true;
    }
  }
  if (!ok) SetJobW(aPrinter, job, 0, nullptr, JOB_CONTROL_DELETE);
  // The page and the document are ended whenever the document began, even after a page
  // that did not start.
  EndPagePrinter(aPrinter);
  if (!EndDocPrinter(aPrinter) && ok) {
    aError = LastErrorText("Ending the document on printer " + aName);
    ok = false;
  }
  return ok;
}

// A device context of the printer with its default settings, or nullptr with the reason.
Dc PrinterDc(const std::string& aPrinter, bool aForDrawing, std::string& aError) {
  const std::wstring name = win32::Widen(aPrinter);
  HDC dc = aForDrawing ? CreateDCW(L"WINSPOOL", name.c_str(), nullptr, nullptr)
                       : CreateICW(L"WINSPOOL", name.c_str(), nullptr, nullptr);
  if (dc == nullptr)
    aError =
        "Printer " + aPrinter + " cannot be used: " + LastErrorText("Creating its device context");
  return Dc(dc);
}

PrinterCapabilities CapabilitiesOf(HDC aDc) {
  PrinterCapabilities caps;
  caps.DpiX = GetDeviceCaps(aDc, LOGPIXELSX);
  caps.DpiY = GetDeviceCaps(aDc, LOGPIXELSY);
  caps.HorzRes = GetDeviceCaps(aDc, HORZRES);
  caps.VertRes = GetDeviceCaps(aDc, VERTRES);
  caps.PageWidth = GetDeviceCaps(aDc, PHYSICALWIDTH);
  caps.PageHeight = GetDeviceCaps(aDc, PHYSICALHEIGHT);
  caps.OffsetX = GetDeviceCaps(aDc, PHYSICALOFFSETX);
  caps.OffsetY = GetDeviceCaps(aDc, PHYSICALOFFSETY);
  // The printer driver describes both; a driver that reports no sheet gets the printable
  // area as its sheet.
  caps.ResolutionDescribed = caps.DpiX > 0 && caps.DpiY > 0;
  caps.MediaDescribed = caps.PageWidth > 0 && caps.PageHeight > 0;
  if (!caps.ResolutionDescribed) caps.DpiX = caps.DpiY = kDefaultPrinterDpi;
  if (!caps.MediaDescribed) {
    caps.PageWidth = caps.OffsetX + caps.HorzRes;
    caps.PageHeight = caps.OffsetY + caps.VertRes;
  }
  return caps;
}

// The part of the page that is not white, as [x0, x1) x [y0, y1); empty when x0 >= x1.
struct Ink {
  std::int32_t x0, y0, x1, y1;
};

Ink InkedArea(const PageCanvas& aPage) {
  Ink ink{aPage.Width(), aPage.Height(), 0, 0};
  const std::uint8_t* grey = aPage.Grey().data();
  for (std::int32_t y = 0; y < aPage.Height(); ++y) {
    const std::uint8_t* row =
        grey + static_cast<std::size_t>(y) * static_cast<std::size_t>(aPage.Width());
    const std::uint8_t* end = row + aPage.Width();
    const std::uint8_t* first = std::find_if(row, end, [](std::uint8_t g) { return g != 255; });
    if (first == end) continue;
    const std::uint8_t* last =
        std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(first),
                     [](std::uint8_t g) { return g != 255; })
            .base();
    ink.x0 = std::min(ink.x0, static_cast<std::int32_t>(first - row));
    ink.x1 = std::max(ink.x1, static_cast<std::int32_t>(last - row));
    ink.y0 = std::min(ink.y0, y);
    ink.y1 = y + 1;
  }
  return ink;
}

// Puts the inked part of the sheet-sized canvas on the page.  Device coordinates start at
// the printable area's corner, which is (OffsetX, OffsetY) on the canvas.  Only what is not
// white is sent: the paper is white, and a whole sheet at printer resolution would make a
// job of tens of megabytes.
bool PutCanvas(HDC aDc, const PageCanvas& aPage, const PrinterCapabilities& aCaps) {
  const Ink ink = InkedArea(aPage);
  if (ink.x0 >= ink.x1 || ink.y0 >= ink.y1) return true;
  const std::int32_t w = ink.x1 - ink.x0;
  const std::int32_t h = ink.y1 - ink.y0;
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) & ~static_cast<std::size_t>(3);
  std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(h), 255);
  for (std::int32_t y = 0; y < h; ++y)
    std::memcpy(bits.data() + static_cast<std::size_t>(y) * stride,
                aPage.Grey().data() +
                    static_cast<std::size_t>(ink.y0 + y) * static_cast<std::size_t>(aPage.Width()) +
                    static_cast<std::size_t>(ink.x0),
                static_cast<std::size_t>(w));

  // An 8-bit top-down DIB whose palette is the 256 grey levels.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = w;
  info.header.biHeight = -h;
  info.header.biPlanes = 1;
  info.header.biBitCount = 8;
  info.header.biCompression = BI_RGB;
  info.header.biClrUsed = 256;
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<BYTE>(i);
    info.colours[i] = RGBQUAD{g, g, g, 0};
  }
  const int lines =
      StretchDIBits(aDc, ink.x0 - aCaps.OffsetX, ink.y0 - aCaps.OffsetY, w, h, 0, 0, w, h,
                    bits.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, SRCCOPY);
  return lines != 0 && lines != static_cast<int>(GDI_ERROR);
}

}  // namespace

// The spooler is the system's own; a printer of another machine is named with its server.
void SetPrintServer(const std::string&) {}

RawJobResult PrintRawJob(const std::string& aPrinter, const std::string& aDocumentName,
                         const std::uint8_t* aData, std::size_t aSize, const PrinterTimeouts&) {
  RawJobResult result;
  PrinterHandle printer = Open(aPrinter, result.ErrorText);
  if (!printer) return result;
  if (!CheckNotDeleted(printer.get(), aPrinter, result.ErrorText)) return result;
  result.Ok = SubmitRaw(printer.get(), aPrinter, aDocumentName, aData, aSize, result.ErrorText);
  if (result.Ok) result.ErrorText.clear();
  return result;
}

std::vector<std::string> InstalledPrinters(const PrinterTimeouts&) {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD count = 0;
  std::vector<PRINTER_INFO_4W> info;
  // The list may grow between the call that sizes it and the call that fills it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (EnumPrintersW(flags, nullptr, 4, reinterpret_cast<BYTE*>(info.data()),
                      static_cast<DWORD>(info.size() * sizeof(PRINTER_INFO_4W)), &needed, &count))
      break;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      throw PrinterError("The installed printers cannot be listed: " +
                         LastErrorText("EnumPrintersW"));
    info.resize((needed + sizeof(PRINTER_INFO_4W) - 1) / sizeof(PRINTER_INFO_4W));
    count = 0;
  }
  std::vector<std::string> names;
  for (DWORD i = 0; i < count; ++i)
    if (info[i].pPrinterName != nullptr) names.push_back(win32::Narrow(info[i].pPrinterName));
  return names;
}

PrinterCapabilities QueryPrinterCapabilities(const std::string& aPrinter, const PrinterTimeouts&) {
  std::string error;
  Dc dc = PrinterDc(aPrinter, false, error);
  if (!dc) throw PrinterError(error);
  return CapabilitiesOf(dc.get());
}

// Pages go to Windows printers through GDI; PWG raster is the page form of CUPS queues.
std::vector<std::uint8_t> EncodePwgRaster(const PageCanvas&, std::int32_t, std::int32_t) {
  throw PrinterError("PWG raster is the page form of CUPS queues; Windows prints through GDI");
}

PrintDocument::PrintDocument(const std::string& aPrinter, const std::string& aTitle,
                             const PrinterTimeouts& aTimeouts)
    : fPrinter(aPrinter),
      fTitle(aTitle),
      fTimeouts(aTimeouts),
      fCapabilities(QueryPrinterCapabilities(aPrinter, aTimeouts)),
      fCanvas(fCapabilities.PageWidth, fCapabilities.PageHeight) {}

PrintDocument::~PrintDocument() = default;

void PrintDocument::End() {
  std::string error;
  {
    PrinterHandle printer = Open(fPrinter, error);
    if (!printer || !CheckNotDeleted(printer.get(), fPrinter, error)) throw PrinterError(error);
  }
  Dc dc = PrinterDc(fPrinter, true, error);
  if (!dc) throw PrinterError(error);
  // The page is drawn for the geometry read when the document began; a printer whose
  // settings changed since then would misplace it.
  const PrinterCapabilities now = CapabilitiesOf(dc.get());
  if (now.DpiX != fCapabilities.DpiX || now.DpiY != fCapabilities.DpiY ||
      now.HorzRes != fCapabilities.HorzRes || now.VertRes != fCapabilities.VertRes ||
      now.OffsetX != fCapabilities.OffsetX || now.OffsetY != fCapabilities.OffsetY)
    throw PrinterError("The page settings of printer " + fPrinter + " changed while printing");

  const std::wstring title = win32::Widen(fTitle);
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = title.c_str();
  if (StartDocW(dc.get(), &doc) <= 0)
    throw PrinterError(LastErrorText("Starting a document on printer " + fPrinter));
  // After a failure the document is aborted: the spooler deletes the job.
  auto fail = [&](const std::string& aWhat) {
    const std::string text = LastErrorText(aWhat + " on printer " + fPrinter);
    AbortDoc(dc.get());
    throw PrinterError(text);
  };
  if (StartPage(dc.get()) <= 0) fail("Starting a page");
  if (!PutCanvas(dc.get(), fCanvas, fCapabilities)) fail("Drawing the page");
  if (EndPage(dc.get()) <= 0) fail("Ending the page");
  if (EndDoc(dc.get()) <= 0)
    throw PrinterError(LastErrorText("Ending the document on printer " + fPrinter));
}

}  // namespace zp::platform
