/*
 * Matches the leading bytes against known signatures and hands the data to the codec for that
 * format, passing the same limits along. The codecs report failure through a local string, copied
 * out only when no image came back. A decoded image then has its alpha flag checked against the
 * actual pixels before it is returned.
 */
#include "platform/uikit/ImageDecoder.h"

#include <cstring>

#include "platform/uikit/GifCodec.h"
#include "platform/uikit/JpegCodec.h"
#include "platform/uikit/PixbufCodec.h"
#include "platform/uikit/PngCodec.h"
#include "platform/uikit/TiffCodec.h"

namespace {

// The length is tested first, so data shorter than the signature is never read past its end.
bool startsWith(const std::uint8_t* bytes, std::size_t length, const char* magic, std::size_t n) {
  return length >= n && std::memcmp(bytes, magic, n) == 0;
}

}  // namespace

ImageFormat ImageDecoder::sniff(const std::uint8_t* bytes, std::size_t length) {
  // Null data ends up as "not an image" in decode and reaches no codec.
  if (!bytes) return ImageFormat::Unknown;
  if (startsWith(bytes, length, "\xFF\xD8\xFF", 3)) return ImageFormat::JPEG;
  if (startsWith(bytes, length, "\x89PNG", 4)) return ImageFormat::PNG;
  if (startsWith(bytes, length, "GIF87a", 6) || startsWith(bytes, length, "GIF89a", 6))
    return ImageFormat::GIF;
  if (startsWith(bytes, length, "BM", 2)) return ImageFormat::BMP;
  // Little-endian and big-endian byte order marks. The signature contains a zero byte, hence the
  // explicit length instead of a string comparison.
  if (startsWith(bytes, length, "II*\0", 4) || startsWith(bytes, length, "MM\0*", 4))
    return ImageFormat::TIFF;
  if (startsWith(bytes, length, "\0\0\1\0", 4)) return ImageFormat::ICO;
  return ImageFormat::Unknown;
}

std::optional<DecodedImage> ImageDecoder::decode(const std::uint8_t* bytes, std::size_t length,
                                                 const ImageLimits& limits, std::string* error) {
  std::string reason;
  std::optional<DecodedImage> image;
  switch (sniff(bytes, length)) {
    case ImageFormat::JPEG:
      image = JpegCodec::decode(bytes, length, limits, reason);
      break;
    case ImageFormat::PNG:
      image = PngCodec::decode(bytes, length, limits, reason);
      break;
    case ImageFormat::GIF:
      image = GifCodec::decode(bytes, length, limits, reason);
      break;
    case ImageFormat::TIFF:
      image = TiffCodec::decode(bytes, length, limits, reason);
      break;
    case ImageFormat::BMP:
      image = PixbufCodec::decode(bytes, length, "bmp", limits, reason);
      break;
    case ImageFormat::ICO:
      image = PixbufCodec::decode(bytes, length, "ico", limits, reason);
      break;
    case ImageFormat::Unknown:
      reason = "not an image";
      break;
  }
  if (!image) {
    // A caller that does not want the reason may pass null.
    if (error) *error = reason;
    return image;
  }
  // Formats that always carry an alpha channel (32-bit icons, RGBA PNGs) are often opaque;
  // knowing it spares the flattening when they are encoded as JPEG.
  if (image->hasAlpha) {
    bool translucent = false;
    // Starts at the first alpha byte and steps one pixel at a time; the first value below 255
    // settles it.
    for (std::size_t i = 3; i < image->rgba.size(); i += 4) {
      if (image->rgba[i] != 0xFF) {
        translucent = true;
        break;
      }
    }
    image->hasAlpha = translucent;
  }
  return image;
}
