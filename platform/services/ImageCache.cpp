#include "platform/services/ImageCache.h"

#include "platform/foundation/NSNotificationCenter.h"

// A read from disk under way on a key: counted in the key's flight from before the disk is asked
// until the read returns, however it returns.
class ImageCache::ReadTicket {
 public:
  ReadTicket(ImageCache& cache, const std::string& key) : cache_(cache), key_(key) {
    {
      std::lock_guard lock(cache_.mutex_);
      hook_ = cache_.readHook_;
      if (!hook_) {
        setOutLocked();
        return;
      }
    }
    reach(ReadStep::MemoryMissed);
    std::lock_guard lock(cache_.mutex_);
    setOutLocked();
  }
  ~ReadTicket() {
    std::lock_guard lock(cache_.mutex_);
    auto it = cache_.flights_.find(key_);
    if (it != cache_.flights_.end() && --it->second.readers == 0) cache_.flights_.erase(it);
  }
  ReadTicket(const ReadTicket&) = delete;
  ReadTicket& operator=(const ReadTicket&) = delete;

  void reach(ReadStep step) const {
    if (hook_) hook_(step, key_);
  }

  // Keeps the picture in memory unless the key changed since the read set out. Under the lock,
  // so that no change of the key falls between the test and the insertion.
  void keep(const Ref<UIImage>& image) {
    std::lock_guard lock(cache_.mutex_);
    if (unchangedLocked()) cache_.memory_->setObject(image, key_);
  }
  bool unchanged() const {
    std::lock_guard lock(cache_.mutex_);
    return unchangedLocked();
  }

 private:
  void setOutLocked() {
    InFlight& flight = cache_.flights_[key_];
    ++flight.readers;
    seen_ = flight.changes;
  }
  bool unchangedLocked() const { return cache_.flights_.at(key_).changes == seen_; }

  ImageCache& cache_;
  const std::string& key_;
  std::uint64_t seen_ = 0;
  ReadStepHook hook_;
};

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
  ReadTicket ticket(*this, key);
  // A store that kept its picture only in memory, between the look above and the ticket, leaves
  // the disk as it was: the disk's older picture must not be kept over it.
  if (auto image = memory_->objectForKey(key)) return image;
  bool read = false;
  auto data = disk_->dataForKey(key, &read);
  if (!data) return nullptr;
  auto image = UIImage::imageWithData(data, config_.decoding, nullptr);
  if (!image) {
    ticket.reach(ReadStep::DiskUndecodable);
    // Not over a store made since: what it queued is the key's copy now. A store that queues its
    // bytes between this test and the removal below is still lost from disk (memory keeps it).
    if (ticket.unchanged()) disk_->remove(key);
    return nullptr;
  }
  ticket.reach(ReadStep::DiskDecoded);
  ticket.keep(image);
  if (fromFile) *fromFile = read;
  return image;
}

void ImageCache::storeImage(const Ref<UIImage>& image, const std::string& key, bool toDisk) {
  if (!image) return;
  if (toDisk) {
    // The original bytes keep the format and quality the server sent; a picture made from pixels
    // has none, and is kept at the best JPEG quality.
    Ref<NSData> bytes = image->sourceData();
    if (!bytes || bytes->length() == 0) bytes = image->JPEGRepresentation(1.0);
    disk_->store(std::move(bytes), key);
  }
  // After the disk has the bytes, so that a read setting out from here on finds them there; a
  // read already under way sees the change and keeps nothing.
  std::lock_guard lock(mutex_);
  changedLocked(key);
  memory_->setObject(image, key);
}

bool ImageCache::diskImageExistsWithKey(const std::string& key) const {
  return disk_->exists(key);
}

void ImageCache::removeImageForKey(const std::string& key) {
  // The disk first, so that a read setting out once the key has left memory finds no file.
  disk_->remove(key);
  std::lock_guard lock(mutex_);
  changedLocked(key);
  memory_->removeObjectForKey(key);
}

void ImageCache::clearMemory() {
  memory_->removeAllObjects();
}

void ImageCache::clearDisk() {
  disk_->clear();
  // Once the files are gone: a read that took one must not bring it back into memory. Memory
  // keeps what it held, as it would had the read ended before the clear.
  std::lock_guard lock(mutex_);
  for (auto& [key, flight] : flights_) ++flight.changes;
}

std::size_t ImageCache::keysReadInFlight() const {
  std::lock_guard lock(mutex_);
  return flights_.size();
}

void ImageCache::changedLocked(const std::string& key) {
  if (auto it = flights_.find(key); it != flights_.end()) ++it->second.changes;
}

void ImageCache::setReadStepHookForTesting(ReadStepHook hook) {
  std::lock_guard lock(mutex_);
  readHook_ = std::move(hook);
}
