#pragma once
// The image loader: one shared image cache and one shared downloader. A download first looks in
// the cache (memory, then disk) under the loader's key for the URL (its absolute string), else
// fetches it; a fetched image is kept under that key. Completions run on the main thread.
// Safe from any thread.
#include <functional>
#include <string>

#include "platform/foundation/NSOperationQueue.h"
#include "platform/services/ImageCache.h"
#include "platform/services/ImageDownloader.h"

enum ImageLoaderOptions : unsigned {
  ImageLoaderRetryFailed = 1u << 0,  // accepted; a failed URL is tried again in any case
  ImageLoaderLowPriority = 1u << 1,
  ImageLoaderCacheMemoryOnly = 1u << 2,
  ImageLoaderProgressiveDownload = 1u << 3,
  ImageLoaderHighPriority = 1u << 4,
};

// Where a delivered image came from.
enum class ImageCacheType { None, Disk, Memory };

class ImageLoader : public NSObject {
 public:
  using Progress = ImageDownloader::Progress;
  using Completion = std::function<void(Ref<UIImage> image, Ref<NSError> error,
                                        ImageCacheType cacheType, bool finished)>;

  ImageLoader(Ref<ImageCache> cache, Ref<ImageDownloader> downloader);
  ~ImageLoader() override;

  // Made on first use over the caches directory ("ImageCache" in it).
  static Ref<ImageLoader> sharedLoader();
  // Replaces the shared loader (tests, or the host at start).
  static void setSharedLoader(Ref<ImageLoader> loader);

  const Ref<ImageCache>& imageCache() const { return cache_; }
  const Ref<ImageDownloader>& imageDownloader() const { return downloader_; }

  std::string cacheKeyForURL(const Ref<NSURL>& url) const;
  // Synchronous: whether the cache holds the URL's image on its disk (queued writes count).
  bool diskImageExistsForURL(const Ref<NSURL>& url) const;

  // A URL that failed before (whatever the reason) is fetched again by the next request: the
  // downloader's one transfer per URL is what keeps a page from storming a server. An offer of
  // the body that the loading system is receiving for the URL (see ResponseBodyOffer) spares
  // the fetch: the downloader takes those bytes when the image is not in the cache.
  void downloadImageWithURL(const Ref<NSURL>& url, unsigned options, Progress progress,
                            Completion completed, Ref<ResponseBodyOffer> offer = nullptr);

 private:
  void deliver(Completion completed, Ref<UIImage> image, Ref<NSError> error,
               ImageCacheType type) const;
  void fetch(const Ref<NSURL>& url, const std::string& key, unsigned options, Progress progress,
             Completion completed, Ref<ResponseBodyOffer> offer);

  Ref<ImageCache> cache_;
  Ref<ImageDownloader> downloader_;
  std::unique_ptr<NSOperationQueue> ioQueue_;  // disk reads and their decoding
};
