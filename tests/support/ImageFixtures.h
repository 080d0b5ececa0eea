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
Bytes bmp(std::uint32_t width, std::uint32_t height);
Bytes ico(std::uint32_t width, std::uint32_t height);
Bytes tiff(std::uint32_t width, std::uint32_t height, bool withAlpha = false);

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
