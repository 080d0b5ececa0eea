#pragma once
// JPEG through TurboJPEG. Its handles are not shareable across threads, so each thread keeps
// its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/DecodedImage.h"

class JpegCodec {
 public:
  static std::optional<DecodedImage> decode(const std::uint8_t* bytes, std::size_t length,
                                            const ImageLimits& limits, std::string& error);
  // Encodes opaque RGBA (alpha ignored: callers flatten first). quality is 1..100; from 90 up
  // the chroma is kept at full resolution.
  static std::optional<std::vector<std::uint8_t>> encode(const std::uint8_t* rgba,
                                                         std::uint32_t width, std::uint32_t height,
                                                         int quality);
};
