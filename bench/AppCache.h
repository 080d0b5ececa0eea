#pragma once
// The app's URL cache and the image loader it asks, made the shared ones for as long as this
// lives, so that the host's request hook consults them as it does in the app.
#include <filesystem>
#include <memory>

#include "cache/CorvelURLCache.h"
#include "platform/services/ImageLoader.h"

namespace bench {

struct AppCache {
  std::shared_ptr<ImageLoader> loader;

  explicit AppCache(const std::filesystem::path& imagesFolder)
      : loader(std::make_shared<ImageLoader>(
            std::make_shared<ImageCache>(imagesFolder, ImageCache::Config{}),
            std::make_shared<ImageDownloader>(ImageDownloader::Config{}))) {
    ImageLoader::setSharedLoader(loader);
    NSURLCache::setSharedURLCache(std::make_shared<CorvelURLCache>());
  }
  ~AppCache() {
    NSURLCache::setSharedURLCache(nullptr);
    ImageLoader::setSharedLoader(nullptr);
  }
  AppCache(const AppCache&) = delete;
  AppCache& operator=(const AppCache&) = delete;
};

}  // namespace bench
