#pragma once
// BMP/DIB and ICO through gdk-pixbuf's loaders, created for the sniffed type (never by its own
// detection). The declared size is read from the headers first, so an oversized picture is
// refused before the loader allocates it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/uikit/DecodedImage.h"

class PixbufCodec {
 public:
  // type: "bmp" or "ico".
  static std::optional<DecodedImage> decode(const std::uint8_t* bytes, std::size_t length,
                                            const char* type, const ImageLimits& limits,
                                            std::string& error);
};
