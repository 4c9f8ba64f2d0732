// A reader of PWG raster streams (the first page), written from the published layout, to
// check in tests what a printer queue received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zp::test {

struct PwgPage {
  std::uint32_t DpiX = 0;
  std::uint32_t DpiY = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t BitsPerPixel = 0;
  std::vector<std::uint8_t> Pixels;  // Width x Height, one byte per pixel (8-bit pages)
  std::uint8_t At(std::uint32_t aX, std::uint32_t aY) const {
    return Pixels[static_cast<std::size_t>(aY) * Width + aX];
  }
};

// nullopt when the stream is not an 8-bit-per-pixel PWG raster or is cut short.
inline std::optional<PwgPage> DecodePwgRaster(const std::vector<std::uint8_t>& aData) {
  constexpr std::size_t kHeader = 1796;
  if (aData.size() < 4 + kHeader || std::string(aData.begin(), aData.begin() + 4) != "RaS2")
    return std::nullopt;
  const std::uint8_t* h = aData.data() + 4;
  auto field = [h](std::size_t aOffset) {
    return (std::uint32_t{h[aOffset]} << 24) | (std::uint32_t{h[aOffset + 1]} << 16) |
           (std::uint32_t{h[aOffset + 2]} << 8) | std::uint32_t{h[aOffset + 3]};
  };
  PwgPage page;
  page.DpiX = field(276);
  page.DpiY = field(280);
  page.Width = field(372);
  page.Height = field(376);
  page.BitsPerPixel = field(388);
  if (page.BitsPerPixel != 8 || field(392) != page.Width) return std::nullopt;
  page.Pixels.reserve(static_cast<std::size_t>(page.Width) * page.Height);
  std::size_t pos = 4 + kHeader;
  std::uint32_t y = 0;
  while (y < page.Height) {
    if (pos >= aData.size()) return std::nullopt;
    const std::uint32_t repeat = aData[pos++] + 1u;  // the line counts 1 + this byte
    std::vector<std::uint8_t> line;
    while (line.size() < page.Width) {
      if (pos >= aData.size()) return std::nullopt;
      const std::uint8_t c = aData[pos++];
      if (c == 128) {
        line.resize(page.Width, 0xFF);  // the rest of the line is white
      } else if (c < 128) {
        if (pos >= aData.size()) return std::nullopt;
        line.insert(line.end(), c + 1u, aData[pos++]);
      } else {
        const std::size_t n = 257u - c;
        if (pos + n > aData.size()) return std::nullopt;
        line.insert(line.end(), aData.begin() + static_cast<std::ptrdiff_t>(pos),
                    aData.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
      }
    }
    if (line.size() != page.Width) return std::nullopt;
    for (std::uint32_t r = 0; r < repeat && y < page.Height; ++r, ++y)
      page.Pixels.insert(page.Pixels.end(), line.begin(), line.end());
  }
  return page;
}

struct PixelBox {
  std::int64_t Left = -1, Top = -1, Right = -1, Bottom = -1;  // inclusive; -1: no pixel
  bool operator==(const PixelBox&) const = default;
};

// The smallest box around the pixels that are not white.
inline PixelBox InkBox(const PwgPage& aPage) {
  PixelBox b;
  for (std::uint32_t y = 0; y < aPage.Height; ++y)
    for (std::uint32_t x = 0; x < aPage.Width; ++x) {
      if (aPage.At(x, y) == 0xFF) continue;
      if (b.Left < 0 || x < b.Left) b.Left = x;
      if (b.Top < 0) b.Top = y;
      if (x > b.Right) b.Right = x;
      b.Bottom = y;
    }
  return b;
}

}  // namespace zp::test
