#pragma once
// PNG through libspng, with its image and chunk limits set before the header is read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/uikit/DecodedImage.h"

class PngCodec {
 public:
  static std::optional<DecodedImage> decode(const std::uint8_t* bytes, std::size_t length,
                                            const ImageLimits& limits, std::string& error);
};
