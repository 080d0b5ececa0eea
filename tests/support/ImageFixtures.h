#pragma once
// Small pictures of every format the image decoder reads, made here with the codec libraries
// (or byte by byte where a format is simple), plus damaged variants and decompression bombs:
// files of a few hundred bytes whose headers declare far more pixels than any limit allows.
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// A picture whose pixel (x, y) is pixelAt(x, y), so a decode can be checked point by point.
struct Rgba {
  std::uint8_t r, g, b, a;
};
Rgba pixelAt(std::uint32_t x, std::uint32_t y, bool withAlpha);

Bytes jpeg(std::uint32_t width, std::uint32_t height, int quality = 95);
Bytes png(std::uint32_t width, std::uint32_t height, bool withAlpha = false);
// Eight colours in a band pattern; transparent index 0 when asked (colour of band 0).
Bytes gif(std::uint32_t width, std::uint32_t height, bool interlaced, bool transparentIndex0);
std::uint8_t gifBandIndex(std::uint32_t x, std::uint32_t y);
Rgba gifPalette(std::uint8_t index);
// A GIF whose one frame (the band pattern, at 0,0) is larger than its canvas.
Bytes gifFrameOverCanvas(std::uint16_t canvasWidth, std::uint16_t canvasHeight,
                         std::uint16_t frameWidth, std::uint16_t frameHeight);
Bytes bmp(std::uint32_t width, std::uint32_t height);
Bytes ico(std::uint32_t width, std::uint32_t height);
Bytes tiff(std::uint32_t width, std::uint32_t height, bool withAlpha = false);

// Four-channel JPEGs, 32x32, made with libjpeg, in four flat quadrants of ink: cyan (top
// left), magenta (top right), yellow (bottom left), and a quarter cyan over half black (bottom
// right). Print workflows write them three ways:
enum class InkJpeg {
  Cmyk,       // CMYK, ink values as they are, no Adobe segment
  AdobeCmyk,  // CMYK with an Adobe segment, inks stored inverted (255 is no ink)
  AdobeYcck,  // YCCK (the Adobe segment says so), inks stored inverted
};
Bytes inkJpeg(InkJpeg kind);

// A 16x16 grey progressive JPEG of 1 + 63 * (refinements + 1) scans: one DC scan, then for each
// AC coefficient a first scan and that many refinement scans. Every scan is valid.
Bytes progressiveJpeg(int refinements);

// Headers declaring width x height, with (almost) no pixel data behind them.
Bytes jpegBomb(std::uint16_t width, std::uint16_t height);
Bytes pngBomb(std::uint32_t width, std::uint32_t height);
Bytes gifBomb(std::uint16_t width, std::uint16_t height);
Bytes bmpBomb(std::int32_t width, std::int32_t height);
Bytes icoBomb(std::int32_t width, std::int32_t height);
Bytes tiffBomb(std::uint32_t width, std::uint32_t height);

inline Bytes truncated(const Bytes& b, std::size_t keep) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(keep, b.size())));
}
inline std::string asString(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace fixtures
