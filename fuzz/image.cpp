// An image decoder on any bytes, with the pixel limits lowered to 4 megapixels (so that a run
// spends its time on the decoder's checks rather than on filling large pictures): a picture within
// the limits, with all of its pixels, or a refusal with its reason. Built once a decoder:
// CORVEL_FUZZ_IMAGE names it.
#include "fuzz/FuzzSupport.h"
#include "platform/uikit/DecodedImage.h"
#include "platform/uikit/GifCodec.h"
#include "platform/uikit/ImageDecoder.h"
#include "platform/uikit/JpegCodec.h"
#include "platform/uikit/PixbufCodec.h"
#include "platform/uikit/PngCodec.h"
#include "platform/uikit/TiffCodec.h"

#define JPEG 1
#define PNG 2
#define GIF 3
#define TIFF 4
#define BMP_ICO 5

namespace {

// Lower than the app's own limits: 4 megapixels, 4096 pixels a side.
const ImageLimits kLimits{4096, 4'000'000};

std::optional<DecodedImage> decode(const std::uint8_t* data, std::size_t size, std::string& error) {
#if CORVEL_FUZZ_IMAGE == JPEG
  return JpegCodec::decode(data, size, kLimits, error);
#elif CORVEL_FUZZ_IMAGE == PNG
  return PngCodec::decode(data, size, kLimits, error);
#elif CORVEL_FUZZ_IMAGE == GIF
  return GifCodec::decode(data, size, kLimits, error);
#elif CORVEL_FUZZ_IMAGE == TIFF
  return TiffCodec::decode(data, size, kLimits, error);
#elif CORVEL_FUZZ_IMAGE == BMP_ICO
  const char* type = ImageDecoder::sniff(data, size) == ImageFormat::ICO ? "ico" : "bmp";
  return PixbufCodec::decode(data, size, type, kLimits, error);
#else
#error "CORVEL_FUZZ_IMAGE names no decoder"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  std::string error;
  auto image = decode(data, size, error);
  if (!image) {
    fuzz::require(!error.empty(), "a refused image has no reason");
    return 0;
  }
  fuzz::require(kLimits.allows(image->width, image->height), "a picture beyond the limits");
  fuzz::require(image->rgba.size() == std::size_t{image->width} * image->height * 4,
                "the pixels do not fill the picture");
  if (!image->hasAlpha) {
    for (std::size_t i = 3; i < image->rgba.size(); i += 4)
      fuzz::require(image->rgba[i] == 255, "an opaque picture with a transparent pixel");
  }
  return 0;
}
