// Printer queues of the Windows spooler.  The spooler transport's Windows service
// (winspool jobs, GDI pages) is not in this build yet: every call fails with that reason,
// so a request for the transport gets a clear error instead of a job that never prints.
#include "platform/printer.h"

#include "platform/win32/wide_text.h"

namespace zp::platform {
namespace {

constexpr const char* kNotAvailable =
    "Connection Type SPOOLER is not available in this Windows build yet";

}  // namespace

void SetPrintServer(const std::string&) {}

RawJobResult PrintRawJob(const std::string&, const std::string&, const std::uint8_t*, std::size_t,
                         const PrinterTimeouts&) {
  return RawJobResult{false, kNotAvailable};
}

std::vector<std::string> InstalledPrinters(const PrinterTimeouts&) {
  throw PrinterError(kNotAvailable);
}

PrinterCapabilities QueryPrinterCapabilities(const std::string&, const PrinterTimeouts&) {
  throw PrinterError(kNotAvailable);
}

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
  throw PrinterError(kNotAvailable);
}

}  // namespace zp::platform
