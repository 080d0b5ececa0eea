#pragma once
// The image loader's cache: decoded images in memory (bounded by their pixel bytes) over the
// original bytes on disk. Reading a key looks in memory, then on disk (decoding and keeping the
// image in memory); storing keeps the image in memory at once and writes it to disk in the
// background. The memory part empties itself on the memory warning broadcast. Safe from any
// thread.
#include <filesystem>
#include <string>

#include "platform/services/ImageDiskCache.h"
#include "platform/services/ImageMemoryCache.h"

class ImageCache : public NSObject {
 public:
  struct Config {
    std::size_t memoryCostLimit = 64u << 20;
    ImageDiskCache::Limits disk;
    ImageLimits decoding;
  };

  ImageCache(std::filesystem::path diskFolder, Config config);
  ~ImageCache() override;

  Ref<UIImage> imageFromMemoryCacheForKey(const std::string& key);
  // Memory first, else disk (a write still queued before the file), keeping what the disk gave
  // in memory. A file that no longer decodes is removed and read as absent. fromFile (may be
  // null) tells whether the image was decoded from the key's file by this read.
  Ref<UIImage> imageFromDiskCacheForKey(const std::string& key, bool* fromFile = nullptr);
  void storeImage(const Ref<UIImage>& image, const std::string& key, bool toDisk = true);
  // Synchronous; sees writes that are still queued.
  bool diskImageExistsWithKey(const std::string& key) const;
  void removeImageForKey(const std::string& key);
  void clearMemory();
  void clearDisk();

  ImageMemoryCache& memoryCache() { return *memory_; }
  ImageDiskCache& diskCache() { return *disk_; }
  const Config& config() const { return config_; }

 private:
  const Config config_;
  Ref<ImageMemoryCache> memory_;
  Ref<ImageDiskCache> disk_;
};
