// Where the spooler transport puts a bitmap on the page, and how the page is drawn and
// encoded for a CUPS queue: no server needed.
#include <gtest/gtest.h>

#include "io/io_handler_spool.h"
#include "platform/printer.h"
#include "support/pwg_raster.h"

namespace zp {
namespace {

using platform::Bitmap;
using platform::PageCanvas;
using platform::PrinterCapabilities;

PrinterCapabilities Caps(int aDpi, int aHorz, int aVert, int aOffX = 0, int aOffY = 0) {
  PrinterCapabilities c;
  c.DpiX = c.DpiY = aDpi;
  c.HorzRes = aHorz;
  c.VertRes = aVert;
  c.OffsetX = aOffX;
  c.OffsetY = aOffY;
  c.PageWidth = aHorz + 2 * aOffX;
  c.PageHeight = aVert + 2 * aOffY;
  return c;
}

Bitmap Solid(int aW, int aH, std::uint32_t aColour) {
  return {aW, aH, std::vector<std::uint32_t>(static_cast<std::size_t>(aW * aH), aColour)};
}

TEST(SpoolPlacement, ScalesFitsRoundsAndCentres) {
  struct Case {
    const char* name;
    PrinterCapabilities caps;
    int width, height;
    int x, y, w, h;
  };
  const Case cases[] = {
      // A 300 dpi picture on a 600 dpi printer doubles.
      {"600 dpi", Caps(600, 2126, 3307, 118, 118), 300, 100, 118 + 763, 118 + 1553, 600, 200},
      // Too wide for a 576-pixel receipt: shrunk to the width, at the left edge + offset.
      {"receipt", Caps(203, 576, 1598, 32, 0), 1000, 200, 32, 741, 576, 115},
      // Too tall: the height decides (100 / 400), the centring truncates 487.5 to 487.
      {"tall", Caps(300, 1000, 100), 100, 400, 487, 0, 25, 100},
      // Halves go to the even neighbour: 1.5 -> 2, 2.5 -> 2, 3.5 -> 4 (scale 0.5).
      {"half 1.5", Caps(300, 512, 10000), 1024, 3, 0, 4999, 512, 2},
      {"half 2.5", Caps(300, 512, 10000), 1024, 5, 0, 4999, 512, 2},
      {"half 3.5", Caps(300, 512, 10000), 1024, 7, 0, 4998, 512, 4},
  };
  for (const Case& c : cases) {
    const kSpoolPlacement p = PlaceSpoolBitmap(c.width, c.height, c.caps);
    EXPECT_EQ(p.X, c.x) << c.name;
    EXPECT_EQ(p.Y, c.y) << c.name;
    EXPECT_EQ(p.W, c.w) << c.name;
    EXPECT_EQ(p.H, c.h) << c.name;
  }
}

TEST(SpoolPlacement, ThreeHundredDpiIsExactlyUnscaled) {
  const kSpoolPlacement p = PlaceSpoolBitmap(200, 100, Caps(300, 2480, 3508));
  EXPECT_EQ(p.Scale, 1.0L);
  EXPECT_EQ(p.W, 200);
  EXPECT_EQ(p.X, 1140);
  EXPECT_EQ(p.Y, 1704);
  // Any other resolution scales, even when the result happens to fit.
  EXPECT_NE(PlaceSpoolBitmap(200, 100, Caps(301, 2480, 3508)).Scale, 1.0L);
}

TEST(SpoolCanvas, StretchTakesThePixelUnderEachCentre) {
  // A 2 x 2 bitmap (black, white / white, black) stretched into 4 x 4 at (1, 1).
  const Bitmap b{2, 2, {0x000000, 0xFFFFFF, 0xFFFFFF, 0x000000}};
  PageCanvas page(6, 6);
  page.StretchDraw(b, 1, 1, 4, 4);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 5;
      const bool black = inside && ((x < 3) == (y < 3));
      EXPECT_EQ(page.At(x, y), black ? 0 : 255) << x << "," << y;
    }
  // Shrinking 4 -> 2 keeps every second pixel (the centres fall on 1 and 3).
  const Bitmap stripes{4, 1, {0x000000, 0xFFFFFF, 0x000000, 0x808080}};
  PageCanvas small(2, 1);
  small.StretchDraw(stripes, 0, 0, 2, 1);
  EXPECT_EQ(small.At(0, 0), 255);
  EXPECT_EQ(small.At(1, 0), 128);
}

TEST(SpoolCanvas, DrawingOffThePageIsCutOff) {
  PageCanvas page(3, 3);
  page.Draw(Solid(2, 2, 0), -1, 2);  // only (0, 2) lies on the page
  int ink = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      ink += page.At(x, y) == 0;
  EXPECT_EQ(ink, 1);
  EXPECT_EQ(page.At(0, 2), 0);
  page.StretchDraw(Solid(2, 2, 0), 1000, 1000, 5, 5);  // nowhere near: nothing, no fault
}

TEST(SpoolCanvas, GreyLevelsAndBadBitmaps) {
  EXPECT_EQ(platform::GreyOf(0xFFFFFF), 255);
  EXPECT_EQ(platform::GreyOf(0x000000), 0);
  EXPECT_EQ(platform::GreyOf(0xFF0000), 76);
  EXPECT_EQ(platform::GreyOf(0x00FF00), 150);
  PageCanvas page(4, 4);
  const Bitmap short_{3, 3, std::vector<std::uint32_t>(8, 0)};
  EXPECT_THROW(page.Draw(short_, 0, 0), platform::PrinterError);
  EXPECT_THROW(PageCanvas(100000, 100000), platform::PrinterError);
}

TEST(SpoolCanvas, PwgRasterCarriesThePageExactly) {
  PageCanvas page(37, 23);  // odd sizes, runs and literals of every length
  Bitmap b{37, 23, {}};
  for (int i = 0; i < 37 * 23; ++i) {
    const auto g = static_cast<std::uint32_t>((i / 7 % 3 == 0) ? 0xFF : (i * 13) & 0xFF);
    b.Pixels.push_back(g << 16 | g << 8 | g);
  }
  page.Draw(b, 0, 0);
  const auto decoded = test::DecodePwgRaster(platform::EncodePwgRaster(page, 203, 406));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->DpiX, 203u);
  EXPECT_EQ(decoded->DpiY, 406u);
  EXPECT_EQ(decoded->Width, 37u);
  EXPECT_EQ(decoded->Height, 23u);
  EXPECT_EQ(decoded->Pixels, page.Grey());
}

}  // namespace
}  // namespace zp
