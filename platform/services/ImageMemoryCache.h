#pragma once
// Decoded images by key, least recently used first out, bounded by the images' pixel bytes.
// Safe from any thread.
#include <cstddef>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/uikit/UIImage.h"

class ImageMemoryCache : public NSObject {
 public:
  explicit ImageMemoryCache(std::size_t costLimit);

  Ref<UIImage> objectForKey(const std::string& key);
  // An image that alone costs more than the limit is not kept.
  void setObject(Ref<UIImage> image, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();

  std::size_t costLimit() const;
  void setCostLimit(std::size_t bytes);
  std::size_t totalCost() const;
  std::size_t count() const;

 private:
  struct Entry {
    std::string key;
    Ref<UIImage> image;
    std::size_t cost;
  };
  void evictLocked();

  // Readers share it: a hit on the most recent image needs nothing more.
  mutable std::shared_mutex mutex_;
  std::size_t limit_;
  std::size_t total_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};
