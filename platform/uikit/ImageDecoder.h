#pragma once
// Picks the codec from the first bytes (never from a URL or a MIME type) and decodes the first
// picture of JPEG, PNG, GIF, BMP/DIB, ICO and TIFF data. Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/uikit/DecodedImage.h"

enum class ImageFormat { Unknown, JPEG, PNG, GIF, BMP, ICO, TIFF };

class ImageDecoder {
 public:
  static ImageFormat sniff(const std::uint8_t* bytes, std::size_t length);
  // Nothing (with the reason in *error) for data that is not an image of those formats, is
  // damaged or truncated, or declares more pixels than the limits allow.
  static std::optional<DecodedImage> decode(const std::uint8_t* bytes, std::size_t length,
                                            const ImageLimits& limits, std::string* error);
};
