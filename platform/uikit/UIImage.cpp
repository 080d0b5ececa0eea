/*
 * Turns encoded bytes into a picture and the picture back into JPEG. The factories check and
 * decode the data, then keep the original bytes beside the pixels. JPEG forms are memoised by
 * whole-number quality under a reader-writer lock, and their sizes feed the picture's cost.
 */
#include "platform/uikit/UIImage.h"

#include <cmath>

#include "platform/uikit/ImageDecoder.h"
#include "platform/uikit/JpegCodec.h"

Ref<UIImage> UIImage::imageWithData(const Ref<NSData>& data) {
  return imageWithData(data, ImageLimits{}, nullptr);
}

// Code 1 means no data, code 2 a decoder refusal with its reason; on success the error is left
// untouched.
Ref<UIImage> UIImage::imageWithData(const Ref<NSData>& data, const ImageLimits& limits,
                                    Ref<NSError>* error) {
  if (!data || data->length() == 0) {
    if (error) *error = NSError::errorWithDomain(UIImageErrorDomain, 1, "no data");
    return nullptr;
  }
  std::string reason;
  auto decoded = ImageDecoder::decode(data->bytes().data(), data->length(), limits, &reason);
  if (!decoded) {
    if (error) *error = NSError::errorWithDomain(UIImageErrorDomain, 2, reason);
    return nullptr;
  }
  return std::make_shared<UIImage>(std::move(*decoded), data);
}

UIImage::UIImage(DecodedImage pixels, Ref<NSData> source)
    : pixels_(std::move(pixels)), source_(std::move(source)) {}

Ref<NSData> UIImage::JPEGRepresentation(double quality) const {
  if (!(quality >= 0)) quality = 0;  // NaN too
  if (quality > 1) quality = 1;
  // Rounding makes close qualities share one form: 0.849 and 0.851 both become 85. The floor is 1,
  // so 0 is encoded as 1.
  const int q = std::max(1, static_cast<int>(std::lround(quality * 100)));
  {
    std::shared_lock lock(jpegMutex_);
    if (auto it = jpegByQuality_.find(q); it != jpegByQuality_.end()) return it->second;
  }
  // Encoding runs unlocked: two threads asking at once may both encode, and the first result
  // is kept, which costs less than making every reader wait behind an encoder.
  std::optional<std::vector<std::uint8_t>> encoded;
  if (pixels_.hasAlpha) {
    std::vector<std::uint8_t> flat(pixels_.rgba);
    for (std::size_t i = 0; i + 3 < flat.size(); i += 4) {
      const unsigned a = flat[i + 3];
      for (int c = 0; c < 3; ++c) {
        // Blends over white, with 127 added to round to nearest: value 100 at alpha 128 gives
        // 45312 / 255, so 177.
        flat[i + c] = static_cast<std::uint8_t>((flat[i + c] * a + 255 * (255 - a) + 127) / 255);
      }
      flat[i + 3] = 0xFF;
    }
    encoded = JpegCodec::encode(flat.data(), pixels_.width, pixels_.height, q);
  } else {
    encoded = JpegCodec::encode(pixels_.rgba.data(), pixels_.width, pixels_.height, q);
  }
  if (!encoded) return nullptr;
  auto data = std::make_shared<NSData>(std::move(*encoded));
  std::lock_guard lock(jpegMutex_);
  // If another thread stored this quality first, its form is returned and the size isn't counted
  // twice.
  auto [it, kept] = jpegByQuality_.emplace(q, std::move(data));
  if (kept) jpegBytes_.fetch_add(it->second->length(), std::memory_order_relaxed);
  return it->second;
}

std::string UIImage::description() const {
  return "<UIImage " + std::to_string(pixels_.width) + "x" + std::to_string(pixels_.height) + ">";
}

Ref<NSData> UIImageJPEGRepresentation(const Ref<UIImage>& image, double quality) {
  return image ? image->JPEGRepresentation(quality) : nullptr;
}
