#pragma once
// The first directory of a TIFF through libtiff's RGBA interface, read from memory, with
// libtiff's allocation cap set and its messages kept off standard error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/uikit/DecodedImage.h"

class TiffCodec {
 public:
  static std::optional<DecodedImage> decode(const std::uint8_t* bytes, std::size_t length,
                                            const ImageLimits& limits, std::string& error);
};
