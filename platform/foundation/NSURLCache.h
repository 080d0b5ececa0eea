#pragma once
// The URL loading system's response cache. The shared instance is read from loading threads and
// replaced from the main thread, so the slot is guarded; each cache guards its own stores.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSURLRequest.h"

class NSURLCache : public NSObject {
 public:
  // The plain initializer: default capacities, no disk path of its own (its disk store then lives
  // under the caches directory, in "NSURLCache").
  NSURLCache();
  NSURLCache(std::size_t memoryCapacity, std::size_t diskCapacity,
             std::optional<std::string> diskPath);
  ~NSURLCache() override;

  static Ref<NSURLCache> sharedURLCache();
  static void setSharedURLCache(Ref<NSURLCache> cache);

  virtual Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request);
  virtual void storeCachedResponse(Ref<NSCachedURLResponse> response, const NSURLRequest& request);
  // Both post NSURLCacheDidRemoveCachedResponsesNotification once the responses are gone, so
  // that copies kept outside (the web view's own cache) go too; a subclass removes its own
  // files before calling these.
  virtual void removeCachedResponseForRequest(const NSURLRequest& request);
  virtual void removeAllCachedResponses();

  std::size_t memoryCapacity() const;
  void setMemoryCapacity(std::size_t bytes);
  std::size_t diskCapacity() const;
  void setDiskCapacity(std::size_t bytes);
  std::size_t currentMemoryUsage() const;
  std::size_t currentDiskUsage() const;

 private:
  struct Stores;
  std::unique_ptr<Stores> stores_;
};
