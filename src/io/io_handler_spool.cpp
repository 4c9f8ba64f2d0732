/*
 * Spooler output. In Raw mode Write encodes the message in a code page and sends it as one raw
 * job. In Normal mode it prints the assigned bitmap as one page through a print document, at the
 * place PlaceSpoolBitmap computes. Raw failures give false with the reason in fErrorMessage;
 * Normal failures raise with a method prefix.
 */
#include "io/io_handler_spool.h"

#include <cfenv>
#include <cmath>

#include "base/errors.h"
#include "base/text.h"
#include "platform/codepage.h"

namespace zp {
namespace {

constexpr const char* kRawDocumentName = "Orvo Receipt";
constexpr const char* kNormalJobTitle = "Tavrin Spool Output";

// Nearest integer, halves to even (the default rounding mode, which is set explicitly in
// case a host changed it).
std::int32_t RoundHalfEven(long double aValue) {
  // nearbyint follows the current rounding mode, so the mode is forced to nearest and then
  // restored: 2.5 gives 2, 3.5 gives 4.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double r = std::nearbyint(aValue);
  std::fesetround(saved);
  return static_cast<std::int32_t>(r);
}

}  // namespace

kSpoolPlacement PlaceSpoolBitmap(std::int32_t aWidth, std::int32_t aHeight,
                                 const platform::PrinterCapabilities& aCaps) {
  kSpoolPlacement p;
  const long double width = aWidth;
  const long double height = aHeight;
  const long double horz = aCaps.HorzRes;
  const long double vert = aCaps.VertRes;
  // Example: DpiX 600, HorzRes 4800, VertRes 5000 and a 2000 x 3000 bitmap. Scale 2 fits the width
  // (4000), but 6000 exceeds 5000, so scale becomes 5000/6000*2, about 1.667. That gives W 3333, H
  // 5000, X the offset plus 733 and Y the offset plus 0.
  p.Scale = aCaps.DpiX == 300 ? 1.0L : static_cast<long double>(aCaps.DpiX) / 300.0L;
  // Multiplying back by the old scale makes the new scale horz/width, so the scaled width then
  // equals the printable width.
  if (horz < width * p.Scale) p.Scale = horz / (width * p.Scale) * p.Scale;
  if (vert < height * p.Scale) p.Scale = vert / (height * p.Scale) * p.Scale;
  p.W = RoundHalfEven(width * p.Scale);
  p.H = RoundHalfEven(height * p.Scale);
  // Integer halving drops half a pixel on odd margins, e.g. 1467 spare pixels put the picture 733
  // from the edge.
  p.X = aCaps.OffsetX + (aCaps.HorzRes - p.W) / 2;
  p.Y = aCaps.OffsetY + (aCaps.VertRes - p.H) / 2;
  return p;
}

kIOHandler_Spool::kIOHandler_Spool(const kConnection* aConnection, const std::string& aDirectory,
                                   const std::string& aFileName)
    : kIOHandler(aConnection, aDirectory, aFileName) {
  if (aConnection != nullptr) fPrinterName = aConnection->PrinterName;
}

bool kIOHandler_Spool::Write(const std::string& aMessage) {
  return fOutputType == tkSpoolOutputType::Raw ? WriteRaw(aMessage) : WriteNormal();
}

std::string kIOHandler_Spool::ReadAll() {
  throw EZPError("ReadAll Unsupported");
}

bool kIOHandler_Spool::InputBufferContainsData() {
  throw EZPError("InputBufferContainsData Unsupported");
}

bool kIOHandler_Spool::WriteBytes(const Bytes& aBytes) {
  return RawJob(aBytes);
}

bool kIOHandler_Spool::WriteRaw(const std::string& aMessage) {
  Bytes bytes;
  try {
    bytes =
        text::EncodeCodePage(fCodePage > 0 ? fCodePage : platform::DefaultAnsiCodePage(), aMessage);
  } catch (const std::exception& e) {
    // A code page the system does not know: no job, the reason where a failed job's is.
    fErrorMessage = e.what();
    return false;
  }
  return RawJob(bytes);
}

bool kIOHandler_Spool::RawJob(const Bytes& aBytes) {
  const platform::RawJobResult r = platform::PrintRawJob(fPrinterName, kRawDocumentName,
                                                         aBytes.data(), aBytes.size(), Timeouts());
  if (!r.Ok) fErrorMessage = r.ErrorText;
  return r.Ok;
}

bool kIOHandler_Spool::WriteNormal() {
  const std::string where = "kIOHandler_Spool.WriteNormal: ";
  try {
    std::string installed;
    // Names are matched ignoring case, and the document is opened under the installed spelling.
    const std::string wanted = text::LowerCase(fPrinterName);
    for (const std::string& name : platform::InstalledPrinters(Timeouts())) {
      if (text::LowerCase(name) == wanted) {
        installed = name;
        break;
      }
    }
    if (installed.empty()) throw EZPError(where + "Printer " + fPrinterName + " not found");
    if (fBitmap == nullptr) throw EZPError(where + "No bitmap assigned to print");
    if (fBitmap->Width <= 0 || fBitmap->Height <= 0) throw EZPError(where + "The bitmap is empty");
    // The checks run in this order, so a missing printer is reported before a bad bitmap; the
    // pixel count must be exactly width times height.
    if (fBitmap->Pixels.size() !=
        static_cast<std::size_t>(fBitmap->Width) * static_cast<std::size_t>(fBitmap->Height))
      throw EZPError(where + "The bitmap holds " + std::to_string(fBitmap->Pixels.size()) +
                     " pixels, not " + std::to_string(fBitmap->Width) + " x " +
                     std::to_string(fBitmap->Height));

    platform::PrintDocument doc(installed, kNormalJobTitle, Timeouts());
    const kSpoolPlacement p = PlaceSpoolBitmap(fBitmap->Width, fBitmap->Height, doc.Capabilities());
    // With scale 1, W and H equal the bitmap's own size, so it is drawn without stretching.
    if (p.Scale == 1.0L) {
      doc.Canvas().Draw(*fBitmap, p.X, p.Y);
    } else {
      doc.Canvas().StretchDraw(*fBitmap, p.X, p.Y, p.W, p.H);
    }
    doc.End();
    return true;
  } catch (const platform::PrinterError& e) {
    throw EZPError(where + e.what());
  }
}

}  // namespace zp
