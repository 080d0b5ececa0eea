#pragma once
// The first frame of a GIF through giflib, composed on the logical screen (clipped to it), with
// the frame's transparent index honoured and interlaced rows put back in order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/uikit/DecodedImage.h"

class GifCodec {
 public:
  static std::optional<DecodedImage> decode(const std::uint8_t* bytes, std::size_t length,
                                            const ImageLimits& limits, std::string& error);
};
