#pragma once
// What a codec hands back: 8-bit RGBA rows, straight (not premultiplied) alpha, top row first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImageLimits {
  // One limit for every format, checked from the header before any pixel memory is taken, so a
  // small file that declares a huge picture is refused instead of exhausting memory.
  std::uint32_t maxSide = 16384;
  std::uint64_t maxPixels = 40'000'000;

  bool allows(std::uint64_t width, std::uint64_t height) const {
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
           width * height <= maxPixels;
  }
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hasAlpha = false;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};
