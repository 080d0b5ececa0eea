#pragma once
// A decoded picture: RGBA pixels with straight alpha, the bytes it was decoded from, and its
// JPEG forms, each encoded once on first request and kept, so repeated answers do not encode
// again. Immutable apart from that memo; safe to share across threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/DecodedImage.h"

inline const std::string UIImageErrorDomain = "UIImageErrorDomain";

class UIImage : public NSObject {
 public:
  // None when the data is not a JPEG, PNG, GIF, BMP/DIB, ICO or TIFF picture, is damaged, or
  // declares more pixels than the limits allow.
  static Ref<UIImage> imageWithData(const Ref<NSData>& data);
  static Ref<UIImage> imageWithData(const Ref<NSData>& data, const ImageLimits& limits,
                                    Ref<NSError>* error);

  UIImage(DecodedImage pixels, Ref<NSData> source);

  CGSize size() const {
    return {static_cast<double>(pixels_.width), static_cast<double>(pixels_.height)};
  }
  std::uint32_t pixelWidth() const { return pixels_.width; }
  std::uint32_t pixelHeight() const { return pixels_.height; }
  bool hasAlpha() const { return pixels_.hasAlpha; }
  const std::vector<std::uint8_t>& rgba() const { return pixels_.rgba; }
  // What the picture occupies in memory, for caches bounded by cost: its pixels, the bytes it
  // was decoded from, and every JPEG form kept so far (so it grows when one is first made).
  std::size_t cost() const {
    return pixels_.rgba.size() + (source_ ? source_->length() : 0) +
           jpegBytes_.load(std::memory_order_relaxed);
  }
  // The encoded bytes the picture came from (none for a picture made from pixels).
  const Ref<NSData>& sourceData() const { return source_; }

  // quality 0.0 ... 1.0; pixels with alpha are laid over white first. None only when the
  // encoder fails.
  Ref<NSData> JPEGRepresentation(double quality) const;
  std::string description() const override;

 private:
  DecodedImage pixels_;
  Ref<NSData> source_;
  mutable std::shared_mutex jpegMutex_;  // shared by readers of an encoding already made
  mutable std::map<int, Ref<NSData>> jpegByQuality_;
  mutable std::atomic<std::size_t> jpegBytes_{0};  // the lengths of jpegByQuality_'s forms
};

Ref<NSData> UIImageJPEGRepresentation(const Ref<UIImage>& image, double quality);
