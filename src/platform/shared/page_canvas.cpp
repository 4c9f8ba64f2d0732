// The page canvas of printed documents and its grey levels: plain computation, the same
// on every platform.
#include <algorithm>
#include <string>

#include "platform/printer.h"

namespace zp::platform {
namespace {

// A page larger than this (about 600 x 600 mm at 600 dpi) is refused rather than drawn.
constexpr std::int64_t kMaxPagePixels = 200'000'000;

}  // namespace

// Weights red, green and blue by 0.299, 0.587 and 0.114 in thousandths and rounds: pure red
// 0xFF0000 gives (299*255+500)/1000 = 76, and white gives 255. The top byte is ignored.
std::uint8_t GreyOf(std::uint32_t aPixel) {
  const std::uint32_t r = (aPixel >> 16) & 0xFF;
  const std::uint32_t g = (aPixel >> 8) & 0xFF;
  const std::uint32_t b = aPixel & 0xFF;
  return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Negative sizes become 0, the pixel count is taken in 64 bits so the limit check cannot overflow,
// and a new page starts all white (255).
PageCanvas::PageCanvas(std::int32_t aWidth, std::int32_t aHeight)
    : fWidth(std::max(aWidth, 0)), fHeight(std::max(aHeight, 0)) {
  if (static_cast<std::int64_t>(fWidth) * fHeight > kMaxPagePixels)
    throw PrinterError("A page of " + std::to_string(fWidth) + " x " + std::to_string(fHeight) +
                       " pixels is too large to print");
  fGrey.assign(static_cast<std::size_t>(fWidth) * static_cast<std::size_t>(fHeight), 255);
}

void PageCanvas::Draw(const Bitmap& aBitmap, std::int32_t aX, std::int32_t aY) {
  StretchDraw(aBitmap, aX, aY, aBitmap.Width, aBitmap.Height);
}

void PageCanvas::StretchDraw(const Bitmap& aBitmap, std::int32_t aX, std::int32_t aY,
                             std::int32_t aW, std::int32_t aH) {
  // Nothing is drawn for an empty target or source; the size check that follows makes the row and
  // column indexing stay inside Pixels.
  if (aW <= 0 || aH <= 0 || aBitmap.Width <= 0 || aBitmap.Height <= 0) return;
  if (aBitmap.Pixels.size() !=
      static_cast<std::size_t>(aBitmap.Width) * static_cast<std::size_t>(aBitmap.Height))
    throw PrinterError("The bitmap holds " + std::to_string(aBitmap.Pixels.size()) +
                       " pixels, not " + std::to_string(aBitmap.Width) + " x " +
                       std::to_string(aBitmap.Height));
  // The target rectangle is clipped to the canvas, with the far edge computed in 64 bits so aX +
  // aW cannot overflow.
  const std::int32_t x0 = std::max(aX, 0);
  const std::int32_t y0 = std::max(aY, 0);
  const std::int32_t x1 =
      static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(aX) + aW, fWidth));
  const std::int32_t y1 = static_cast<std::int32_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(aY) + aH, fHeight));
  for (std::int32_t y = y0; y < y1; ++y) {
    // The source row under the centre of target row y.
    const std::int64_t sy = ((2 * static_cast<std::int64_t>(y - aY) + 1) * aBitmap.Height) /
                            (2 * static_cast<std::int64_t>(aH));
    const std::uint32_t* row = aBitmap.Pixels.data() + static_cast<std::size_t>(sy) *
                                                           static_cast<std::size_t>(aBitmap.Width);
    std::uint8_t* out =
        fGrey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(fWidth);
    for (std::int32_t x = x0; x < x1; ++x) {
      // Nearest-neighbour sampling at pixel centres: stretching 2 source columns over 4 target
      // columns gives sx = 1*2/8, 3*2/8, 5*2/8, 7*2/8 = 0, 0, 1, 1. Since x - aX stays below aW,
      // sx stays below Width.
      const std::int64_t sx = ((2 * static_cast<std::int64_t>(x - aX) + 1) * aBitmap.Width) /
                              (2 * static_cast<std::int64_t>(aW));
      out[x] = GreyOf(row[sx]);
    }
  }
}

}  // namespace zp::platform
