#include "platform/services/ImageLoader.h"

#include <mutex>

#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}

Ref<ImageLoader>& sharedSlot() {
  static Ref<ImageLoader> loader;
  return loader;
}

}  // namespace

ImageLoader::ImageLoader(Ref<ImageCache> cache, Ref<ImageDownloader> downloader)
    : cache_(std::move(cache)),
      downloader_(std::move(downloader)),
      ioQueue_(std::make_unique<NSOperationQueue>(2)) {}

ImageLoader::~ImageLoader() {
  // A disk read holds the loader while it runs, and may be the last to let go: then there is
  // nothing to wait for but that read itself, and the queue's teardown lets it finish alone.
  if (NSOperationQueue::currentQueue() != ioQueue_.get())
    ioQueue_->waitUntilAllOperationsAreFinished();
}

Ref<ImageLoader> ImageLoader::sharedLoader() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  if (!slot) {
    auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    std::filesystem::path folder = caches.empty() ? std::filesystem::temp_directory_path()
                                                  : std::filesystem::path(caches.back());
    slot = std::make_shared<ImageLoader>(
        std::make_shared<ImageCache>(folder / "ImageCache", ImageCache::Config{}),
        std::make_shared<ImageDownloader>(ImageDownloader::Config{}));
  }
  return slot;
}

void ImageLoader::setSharedLoader(Ref<ImageLoader> loader) {
  Ref<ImageLoader> previous;
  std::lock_guard lock(sharedMutex());
  previous = std::move(sharedSlot());
  sharedSlot() = std::move(loader);
  // previous is released after the lock: its destruction waits for its queues.
}

std::string ImageLoader::cacheKeyForURL(const Ref<NSURL>& url) const {
  return url ? url->absoluteString() : std::string();
}

bool ImageLoader::diskImageExistsForURL(const Ref<NSURL>& url) const {
  return url && cache_->diskImageExistsWithKey(cacheKeyForURL(url));
}

void ImageLoader::deliver(Completion completed, Ref<UIImage> image, Ref<NSError> error,
                          ImageCacheType type) const {
  if (!completed) return;
  RunLoop::main().post([completed = std::move(completed), image = std::move(image),
                        error = std::move(error), type] { completed(image, error, type, true); });
}

void ImageLoader::downloadImageWithURL(const Ref<NSURL>& url, unsigned options, Progress progress,
                                       Completion completed, Ref<ResponseBodyOffer> offer) {
  if (!url) {
    deliver(
        std::move(completed), nullptr,
        NSError::errorWithDomain(ImageDownloaderErrorDomain, ImageDownloaderErrorNoURL, "no URL"),
        ImageCacheType::None);
    return;
  }
  const std::string key = cacheKeyForURL(url);
  if (auto image = cache_->imageFromMemoryCacheForKey(key)) {
    deliver(std::move(completed), std::move(image), nullptr, ImageCacheType::Memory);
    return;
  }
  if (!cache_->diskImageExistsWithKey(key)) {
    fetch(url, key, options, std::move(progress), std::move(completed), std::move(offer));
    return;
  }
  // Disk reads and decoding stay off the caller's thread (a loading thread or the main one). The
  // read holds the loader weakly: were it the last owner, the loader's destructor would wait
  // for its own queue from inside it.
  WeakRef<ImageLoader> weak = this->self<ImageLoader>();
  ioQueue_->addOperationWithBlock([weak, url, key, options, progress = std::move(progress),
                                   completed = std::move(completed),
                                   offer = std::move(offer)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (auto image = self->cache_->imageFromDiskCacheForKey(key)) {
      self->deliver(std::move(completed), std::move(image), nullptr, ImageCacheType::Disk);
    } else {
      // The offer may have been withdrawn meanwhile: the downloader then fetches.
      self->fetch(url, key, options, std::move(progress), std::move(completed), std::move(offer));
    }
  });
}

void ImageLoader::fetch(const Ref<NSURL>& url, const std::string& key, unsigned options,
                        Progress progress, Completion completed, Ref<ResponseBodyOffer> offer) {
  const auto priority = (options & ImageLoaderHighPriority)  ? ImageDownloadPriority::High
                        : (options & ImageLoaderLowPriority) ? ImageDownloadPriority::Low
                                                             : ImageDownloadPriority::Normal;
  WeakRef<ImageLoader> weak = self<ImageLoader>();
  downloader_->downloadImageWithURL(
      url, priority, std::move(progress),
      [weak, key, options, completed = std::move(completed)](Ref<UIImage> image, Ref<NSData>,
                                                             Ref<NSError> error) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (image) self->cache_->storeImage(image, key, !(options & ImageLoaderCacheMemoryOnly));
        self->deliver(std::move(completed), std::move(image), std::move(error),
                      ImageCacheType::None);
      },
      std::move(offer));
}
