#pragma once
// The image loader's cache: decoded images in memory (bounded by their pixel bytes) over the
// original bytes on disk. Reading a key looks in memory, then on disk (decoding and keeping the
// image in memory); storing keeps the image in memory at once and writes it to disk in the
// background. The memory part empties itself on the memory warning broadcast. Safe from any
// thread.
//
// A read from disk decodes with no lock held, so the key may change before its picture reaches
// memory: it keeps the picture there only if no store or removal of the key, and no clearing of
// the disk, came after it set out. Emptying memory (a memory warning, clearMemory) changes no
// key's picture, so a read under way still keeps the one it decoded, which is what the next read
// would do anyway.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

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

  // The moment of a read of a key that a test may hold, to change the cache while it is under
  // way.
  enum class ReadStep {
    MemoryMissed,     // a read found nothing in memory and is about to set out for the disk
    DiskDecoded,      // a read has decoded what the disk gave and is about to keep it in memory
    DiskUndecodable,  // what the disk gave does not decode, and the read is about to drop it
  };
  using ReadStepHook = std::function<void(ReadStep, const std::string& key)>;
  // For tests: called on the reading thread at each step, with no lock of the cache held.
  void setReadStepHookForTesting(ReadStepHook hook);
  // The keys with a read from disk under way: all that is kept to know what changed under them.
  std::size_t keysReadInFlight() const;

 private:
  class ReadTicket;
  // The reads from disk under way on a key, and how many changes of the key came since the
  // first of them set out. It goes with the last of them, so a read compares only with changes
  // counted in its own lifetime.
  struct InFlight {
    std::size_t readers = 0;
    std::uint64_t changes = 0;
  };
  void changedLocked(const std::string& key);

  const Config config_;
  Ref<ImageMemoryCache> memory_;
  Ref<ImageDiskCache> disk_;
  // Guards flights_ and the hook, and orders a key's changes of memory with the insertions of
  // reads from disk. It is taken before the memory cache's lock, never the other way (the memory
  // cache calls nothing back), and never on a hit from memory.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, InFlight> flights_;
  ReadStepHook readHook_;
};
