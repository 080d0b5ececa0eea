#include "platform/services/ImageCache.h"

#include "platform/foundation/NSNotificationCenter.h"

ImageCache::ImageCache(std::filesystem::path diskFolder, Config config)
    : config_(config),
      memory_(std::make_shared<ImageMemoryCache>(config.memoryCostLimit)),
      disk_(std::make_shared<ImageDiskCache>(std::move(diskFolder), config.disk)) {
  // The handler holds the memory cache, not this object, so a broadcast racing with our
  // destruction still finds a live cache.
  NSNotificationCenter::defaultCenter().addObserver(
      this, UIApplicationDidReceiveMemoryWarningNotification,
      [memory = memory_](const NSNotification&) { memory->removeAllObjects(); });
}

ImageCache::~ImageCache() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

Ref<UIImage> ImageCache::imageFromMemoryCacheForKey(const std::string& key) {
  return memory_->objectForKey(key);
}

Ref<UIImage> ImageCache::imageFromDiskCacheForKey(const std::string& key, bool* fromFile) {
  if (fromFile) *fromFile = false;
  if (auto image = memory_->objectForKey(key)) return image;
  bool read = false;
  auto data = disk_->dataForKey(key, &read);
  if (!data) return nullptr;
  auto image = UIImage::imageWithData(data, config_.decoding, nullptr);
  if (!image) {
    disk_->remove(key);
    return nullptr;
  }
  memory_->setObject(image, key);
  if (fromFile) *fromFile = read;
  return image;
}

void ImageCache::storeImage(const Ref<UIImage>& image, const std::string& key, bool toDisk) {
  if (!image) return;
  memory_->setObject(image, key);
  if (!toDisk) return;
  // The original bytes keep the format and quality the server sent; a picture made from pixels
  // has none, and is kept at the best JPEG quality.
  Ref<NSData> bytes = image->sourceData();
  if (!bytes || bytes->length() == 0) bytes = image->JPEGRepresentation(1.0);
  disk_->store(std::move(bytes), key);
}

bool ImageCache::diskImageExistsWithKey(const std::string& key) const {
  return disk_->exists(key);
}

void ImageCache::removeImageForKey(const std::string& key) {
  memory_->removeObjectForKey(key);
  disk_->remove(key);
}

void ImageCache::clearMemory() {
  memory_->removeAllObjects();
}

void ImageCache::clearDisk() {
  disk_->clear();
}
