#pragma once
// A fresh phone for tests of the disk response store: a store cache on the sandbox's folder, the
// shared URL cache as the app installs it (a routing cache that answers no page GET, so every
// fetch reaches the server), and a loopback server to fetch from. Header only: it stands on the
// app's cache, which the support library does not link.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cache/CorvelURLCache.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "support/DeviceSandbox.h"
#include "support/LoopbackHttpServer.h"

class ResponseStoreSandbox {
 public:
  explicit ResponseStoreSandbox(std::int32_t cacheTime = 60)
      : previousShared_(NSURLCache::sharedURLCache()),
        diskPath_((device_.folder() / "Caches").string()) {
    ns::LogSettings::setEchoToStandardError(false);
    NSURLCache::setSharedURLCache(std::make_shared<CorvelURLCache>());
    cache_ = makeCache(cacheTime);
    // Loading reads the bundle once (and says so when a test has none); that line is not the
    // store's, so it is taken before the tests look at the log.
    NSBundle::mainBundle();
    log_.clear();
  }
  ~ResponseStoreSandbox() { NSURLCache::setSharedURLCache(previousShared_); }
  ResponseStoreSandbox(const ResponseStoreSandbox&) = delete;
  ResponseStoreSandbox& operator=(const ResponseStoreSandbox&) = delete;

  Ref<CorvelURLCache> makeCache(std::int32_t cacheTime) const {
    return CorvelURLCache::initWithMemoryCapacitydiskCapacitydiskPathcacheTime(0, 0, diskPath_,
                                                                               cacheTime);
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  Ref<NSURLRequest> request(const std::string& path) const {
    return NSURLRequest::requestWithURL(NSURL::URLWithString(url(path)));
  }
  std::string dataPath(const std::string& path) const {
    return *cache_->cacheFilePath(cache_->cacheRequestFileName(url(path)));
  }
  std::string infoPath(const std::string& path) const {
    return *cache_->cacheFilePath(cache_->cacheRequestOtherInfoFileName(url(path)));
  }
  // Until the fetch of the path has ended (its files written), in real time.
  bool settle(const std::string& path) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cache_->responseDictionaryContainsKey(url(path))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Names of what is in the store folder.
  std::vector<std::string> storeFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(diskPath_) / "URLCACHE", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  DeviceSandbox device_;
  LoopbackHttpServer server_;
  ns::LogCapture log_;
  Ref<NSURLCache> previousShared_;
  std::string diskPath_;
  Ref<CorvelURLCache> cache_;
};
