// Printer queues through libcups: every call opens its own connection to the server with
// the caller's connect timeout and bounds each wait for the server by the read timeout,
// and never asks for a password (a server that wants one fails the call instead).
#include "platform/printer.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace zp::platform {
namespace {

// Deleters for unique_ptr, so that connections and IPP messages are released on every path,
// including the throws below.
struct HttpCloser {
  void operator()(http_t* aHttp) const { httpClose(aHttp); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* aIpp) const { ippDelete(aIpp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Password callback that gives no password, so libcups fails an authenticated request instead of
// prompting.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

// For error texts only. A server beginning with '/' is a domain socket path and is shown as is;
// any other gets its port appended, as in "printhost:631".
std::string ServerText() {
  const char* server = cupsServer();
  if (server[0] == '/') return server;
  return std::string(server) + ":" + std::to_string(ippPort());
}

// Prefers libcups' detailed message and falls back to the name of the last IPP status.
std::string LastErrorText() {
  const char* text = cupsLastErrorString();
  if (text != nullptr && text[0] != '\0') return text;
  return ippErrorString(cupsLastError());
}

// A connection to the print server bounded by the caller's timeouts, or nullptr with the
// reason in aError.
Http Connect(const PrinterTimeouts& aTimeouts, std::string& aError) {
  // Installed before every connection, so each request made on it meets the no-password callback.
  cupsSetPasswordCB2(NoPassword, nullptr);
  const char* server = cupsServer();
  // Encryption follows libcups' setting; the connection is blocking, and a connect timeout of zero
  // or less becomes 1 ms.
  http_t* http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              std::max(aTimeouts.ConnectMs, 1), nullptr);
  if (http == nullptr) {
    // errno is read at once, before later calls can change it; when it is 0, libcups' own last
    // error supplies the text.
    const int error = errno;
    aError = "Unable to connect to the print server " + ServerText() + ": " +
             (error != 0 ? std::strerror(error) : LastErrorText());
    return nullptr;
  }
  // Without a callback, a wait that outlasts the timeout fails the request.
  httpSetTimeout(http, std::max(aTimeouts.ReadMs, 1) / 1000.0, nullptr, nullptr);
  return Http(http);
}

Http ConnectOrRaise(const PrinterTimeouts& aTimeouts) {
  std::string error;
  Http http = Connect(aTimeouts, error);
  if (!http) throw PrinterError(error);
  return http;
}

std::string PrinterUri(const std::string& aPrinter) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", aPrinter.c_str());
  return uri;
}

bool Failed(const ipp_t* aResponse) {
  // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are the successful ones; anything higher, or no
  // response at all, is a failure.
  return aResponse == nullptr || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Get-Printer-Attributes for the named attributes; nullptr with the server's text in aError.
Ipp PrinterAttributes(http_t* aHttp, const std::string& aPrinter,
                      const std::vector<const char*>& aNames, std::string& aError) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(aPrinter).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(aNames.size()), nullptr, aNames.data());
  // cupsDoRequest frees the request, so only the response needs an owner.
  Ipp response(cupsDoRequest(aHttp, request, "/"));
  if (Failed(response.get())) {
    aError = LastErrorText();
    return nullptr;
  }
  return response;
}

// One job of one document; a job that fails after it was created is cancelled, so that
// nothing half-sent is printed later.  A stopped (paused) queue takes the job and holds it
// until the printer resumes, as a paused spooler queue does.
bool SubmitJob(http_t* aHttp, const std::string& aPrinter, const std::string& aTitle,
               const char* aFormat, const std::uint8_t* aData, std::size_t aSize,
               std::string& aError) {
  // The queue is asked for first, so that one that does not exist fails with the server's
  // own text for it ("The printer or class does not exist.").
  if (!PrinterAttributes(aHttp, aPrinter, {"printer-state"}, aError)) return false;
  // The server refuses an empty document ("No file in print request."), and a job closed
  // without one never reaches the printer: with nothing to print, no job is made.
  if (aSize == 0) return true;
  // cupsCreateJob returns 0 on failure.
  const int job = cupsCreateJob(aHttp, aPrinter.c_str(), aTitle.c_str(), 0, nullptr);
  if (job == 0) {
    aError = LastErrorText();
    return false;
  }
  // The final argument marks this as the last document, so the job closes once cupsFinishDocument
  // returns.
  if (cupsStartDocument(aHttp, aPrinter.c_str(), job, aTitle.c_str(), aFormat, 1) !=
      HTTP_STATUS_CONTINUE) {
    aError = LastErrorText();
    cupsCancelJob2(aHttp, aPrinter.c_str(), job, 0);
    return false;
  }
  http_status_t written = HTTP_STATUS_CONTINUE;
  if (aSize > 0) written = cupsWriteRequestData(aHttp, reinterpret_cast<const char*>(aData), aSize);
  const ipp_status_t finished = cupsFinishDocument(aHttp, aPrinter.c_str());
  // Both steps are checked, because the finish can fail after every byte was written.
  if (written != HTTP_STATUS_CONTINUE || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
    aError = LastErrorText();
    // When only the write failed, the last IPP status may read as success, so a message naming the
    // printer replaces it.
    if (written != HTTP_STATUS_CONTINUE && finished <= IPP_STATUS_OK_EVENTS_COMPLETE)
      aError = "The document could not be sent to " + aPrinter;
    cupsCancelJob2(aHttp, aPrinter.c_str(), job, 0);
    return false;
  }
  return true;
}

// Hundredths of a millimetre to dots, rounded: 21000 (210 mm) at 300 dpi is 2480.3, giving 2480.
std::int32_t ToPixels(std::int32_t aHundredthsMm, std::int32_t aDpi) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(aHundredthsMm) * aDpi / 2540.0));
}

std::int32_t CollectionInt(ipp_t* aCol, const char* aName) {
  ipp_attribute_t* a = ippFindAttribute(aCol, aName, IPP_TAG_INTEGER);
  // A missing attribute or a negative value gives 0, which callers read as absent.
  return a != nullptr ? std::max(ippGetInteger(a, 0), 0) : 0;
}

ssize_t AppendToVector(void* aContext, unsigned char* aBuffer, size_t aLength) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(aContext);
  out->insert(out->end(), aBuffer, aBuffer + aLength);
  // Write callback of cupsRasterOpenIO: every byte is appended and reported as written.
  return static_cast<ssize_t>(aLength);
}

}  // namespace

void SetPrintServer(const std::string& aServer) {
  // An empty name gives libcups nullptr, which returns it to its default server.
  cupsSetServer(aServer.empty() ? nullptr : aServer.c_str());
}

// Failures come back in the result, not as throws. On success the error text is cleared. The raw
// format sends the bytes to the queue unfiltered.
RawJobResult PrintRawJob(const std::string& aPrinter, const std::string& aDocumentName,
                         const std::uint8_t* aData, std::size_t aSize,
                         const PrinterTimeouts& aTimeouts) {
  RawJobResult result;
  Http http = Connect(aTimeouts, result.ErrorText);
  if (!http) return result;
  result.Ok = SubmitJob(http.get(), aPrinter, aDocumentName, CUPS_FORMAT_RAW, aData, aSize,
                        result.ErrorText);
  if (result.Ok) result.ErrorText.clear();
  return result;
}

std::vector<std::string> InstalledPrinters(const PrinterTimeouts& aTimeouts) {
  Http http = ConnectOrRaise(aTimeouts);
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  Ipp response(cupsDoRequest(http.get(), request, "/"));
  std::vector<std::string> names;
  // A server without any queue answers "not found": that is an empty list.
  if (response && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return names;
  if (Failed(response.get())) throw PrinterError(LastErrorText());
  // One printer-name attribute per queue; the loop walks each of them in the order of the
  // response.
  for (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
       a != nullptr; a = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
    const char* name = ippGetString(a, 0, nullptr);
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

PrinterCapabilities QueryPrinterCapabilities(const std::string& aPrinter,
                                             const PrinterTimeouts& aTimeouts) {
  Http http = ConnectOrRaise(aTimeouts);
  std::string error;
  Ipp attrs = PrinterAttributes(
      http.get(), aPrinter, {"printer-resolution-default", "media-col-default", "media-default"},
      error);
  if (!attrs) throw PrinterError(error);

  PrinterCapabilities caps;
  // Defaults first; each attribute found below replaces them only when its values are usable.
  caps.DpiX = caps.DpiY = kDefaultPrinterDpi;
  if (ipp_attribute_t* r =
          ippFindAttribute(attrs.get(), "printer-resolution-default", IPP_TAG_RESOLUTION)) {
    ipp_res_t units = IPP_RES_PER_INCH;
    int yres = 0;
    int xres = ippGetResolution(r, 0, &yres, &units);
    // Dots per centimetre to dots per inch: 118 gives 299.72, which rounds to 300.
    if (units == IPP_RES_PER_CM) {
      xres = static_cast<int>(std::lround(xres * 2.54));
      yres = static_cast<int>(std::lround(yres * 2.54));
    }
    if (xres > 0 && yres > 0) {
      caps.DpiX = xres;
      caps.DpiY = yres;
      caps.ResolutionDescribed = true;
    }
  }

  std::int32_t width = kDefaultSheetWidthHundredthsMm;
  std::int32_t height = kDefaultSheetHeightHundredthsMm;
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
  if (ipp_attribute_t* m =
          ippFindAttribute(attrs.get(), "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
    ipp_t* col = ippGetCollection(m, 0);
    ipp_attribute_t* size = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* sizeCol = size != nullptr ? ippGetCollection(size, 0) : nullptr;
    // media-col-default is preferred, and its margins are taken only when the size has both
    // dimensions, all in hundredths of a millimetre.
    if (sizeCol != nullptr && CollectionInt(sizeCol, "x-dimension") > 0 &&
        CollectionInt(sizeCol, "y-dimension") > 0) {
      width = CollectionInt(sizeCol, "x-dimension");
      height = CollectionInt(sizeCol, "y-dimension");
      left = CollectionInt(col, "media-left-margin");
      right = CollectionInt(col, "media-right-margin");
      top = CollectionInt(col, "media-top-margin");
      bottom = CollectionInt(col, "media-bottom-margin");
      caps.MediaDescribed = true;
    }
  }
  if (!caps.MediaDescribed) {
    ipp_attribute_t* m = ippFindAttribute(attrs.get(), "media-default", IPP_TAG_ZERO);
    const char* keyword = m != nullptr ? ippGetString(m, 0, nullptr) : nullptr;
    // The keyword names a size, as "iso_a4_210x297mm" for 21000 by 29700. This path reads no
    // margins, so the whole sheet is printable.
    if (pwg_media_t* media = keyword != nullptr ? pwgMediaForPWG(keyword) : nullptr) {
      if (media->width > 0 && media->length > 0) {
        width = media->width;
        height = media->length;
        caps.MediaDescribed = true;
      }
    }
  }
  // Margins that leave nothing printable are not believed: the whole sheet is printable.
  if (left + right >= width) left = right = 0;
  // For example, a width of 21000 with left plus right margins of 21000 or more resets both to 0.
  if (top + bottom >= height) top = bottom = 0;

  // For A4 at 300 dpi with 423 on each side, the page is 2480 dots wide, OffsetX is 50 and HorzRes
  // is ToPixels(20154), which gives 2380.
  caps.PageWidth = ToPixels(width, caps.DpiX);
  caps.PageHeight = ToPixels(height, caps.DpiY);
  caps.OffsetX = ToPixels(left, caps.DpiX);
  caps.OffsetY = ToPixels(top, caps.DpiY);
  caps.HorzRes = ToPixels(width - left - right, caps.DpiX);
  caps.VertRes = ToPixels(height - top - bottom, caps.DpiY);
  return caps;
}

// Encodes the canvas as one page of 8-bit grey PWG raster, collected in memory through
// AppendToVector.
std::vector<std::uint8_t> EncodePwgRaster(const PageCanvas& aPage, std::int32_t aDpiX,
                                          std::int32_t aDpiY) {
  std::vector<std::uint8_t> out;
  cups_raster_t* raster = cupsRasterOpenIO(AppendToVector, &out, CUPS_RASTER_WRITE_PWG);
  if (raster == nullptr) throw PrinterError(cupsRasterErrorString());
  const auto width = static_cast<unsigned>(aPage.Width());
  const auto height = static_cast<unsigned>(aPage.Height());
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  // The media is looked up by the canvas size converted back to hundredths of a millimetre: 2480
  // dots at 300 dpi give 20997.
  pwg_media_t* media =
      pwgMediaForSize(static_cast<int>(std::lround(aPage.Width() * 2540.0 / aDpiX)),
                      static_cast<int>(std::lround(aPage.Height() * 2540.0 / aDpiY)));
  if (media == nullptr ||
      !cupsRasterInitPWGHeader(&header, media, "sgray_8", aDpiX, aDpiY, "one-sided", nullptr)) {
    cupsRasterClose(raster);
    throw PrinterError(std::string("The page cannot be described: ") + cupsRasterErrorString());
  }
  // The page is exactly the canvas, whatever the rounding of the sheet's size gave.
  header.cupsWidth = width;
  header.cupsHeight = height;
  header.cupsBytesPerLine = width;
  // Points are 1/72 inch: 2480 dots at 300 dpi give 595.2, which rounds to 595.
  header.PageSize[0] = static_cast<unsigned>(std::lround(aPage.Width() * 72.0 / aDpiX));
  header.PageSize[1] = static_cast<unsigned>(std::lround(aPage.Height() * 72.0 / aDpiY));
  header.ImagingBoundingBox[2] = header.PageSize[0];
  header.ImagingBoundingBox[3] = header.PageSize[1];
  header.cupsInteger[CUPS_RASTER_PWG_ImageBoxLeft] = 0;
  header.cupsInteger[CUPS_RASTER_PWG_ImageBoxTop] = 0;
  header.cupsInteger[CUPS_RASTER_PWG_ImageBoxRight] = width;
  header.cupsInteger[CUPS_RASTER_PWG_ImageBoxBottom] = height;
  // Each row is copied into a buffer of its own because cupsRasterWritePixels takes a non-const
  // pointer.
  std::vector<unsigned char> line(width);
  bool ok = cupsRasterWriteHeader2(raster, &header) != 0;
  for (unsigned y = 0; ok && y < height; ++y) {
    std::memcpy(line.data(), aPage.Grey().data() + static_cast<std::size_t>(y) * width, width);
    ok = cupsRasterWritePixels(raster, line.data(), width) == width;
  }
  // The raster is closed on both paths, before any throw.
  cupsRasterClose(raster);
  if (!ok)
    throw PrinterError(std::string("The page cannot be encoded: ") + cupsRasterErrorString());
  return out;
}

// The capabilities are queried during construction, so an unreachable server or an unknown queue
// makes the constructor throw PrinterError. The canvas covers the whole sheet in dots.
PrintDocument::PrintDocument(const std::string& aPrinter, const std::string& aTitle,
                             const PrinterTimeouts& aTimeouts)
    : fPrinter(aPrinter),
      fTitle(aTitle),
      fTimeouts(aTimeouts),
      fCapabilities(QueryPrinterCapabilities(aPrinter, aTimeouts)),
      fCanvas(fCapabilities.PageWidth, fCapabilities.PageHeight) {}

PrintDocument::~PrintDocument() = default;

// Encodes the page first, then opens a new connection for the job, since no connection is kept
// between calls. Any failure is thrown as PrinterError.
void PrintDocument::End() {
  const std::vector<std::uint8_t> page =
      EncodePwgRaster(fCanvas, fCapabilities.DpiX, fCapabilities.DpiY);
  Http http = ConnectOrRaise(fTimeouts);
  std::string error;
  if (!SubmitJob(http.get(), fPrinter, fTitle, "image/pwg-raster", page.data(), page.size(), error))
    throw PrinterError(error);
}

}  // namespace zp::platform
