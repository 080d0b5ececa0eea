#pragma once
// Decoded images by key, least recently used first out, bounded by what the images occupy
// (UIImage::cost: pixels, source bytes and kept JPEG forms). An image kept under several keys
// is counted once. Safe from any thread.
//
// An image's cost grows when a JPEG form of it is first made, which happens after the cache
// handed it out; the cache brings its count up to date (and evicts if need be) whenever an image
// is stored, read or its total asked for.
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
  std::size_t totalCost();
  std::size_t count() const;

 private:
  struct Entry {
    std::string key;
    Ref<UIImage> image;
  };
  struct Counted {
    std::size_t keys = 0;  // entries holding the image
    std::size_t cost = 0;  // as last counted into total_
  };
  void countLocked(const Ref<UIImage>& image);
  Ref<UIImage> uncountLocked(std::list<Entry>::iterator entry);
  // Re-reads the cost of one image, or of all; true when total_ changed.
  bool recountLocked(const UIImage* image);
  void recountAllLocked();
  // Released images are handed back so that large frees happen after the lock.
  void evictLocked(std::list<Ref<UIImage>>& released);

  // Readers share it: a hit on the most recent image, whose cost has not changed, needs nothing
  // more.
  mutable std::shared_mutex mutex_;
  std::size_t limit_;
  std::size_t total_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::unordered_map<const UIImage*, Counted> counted_;
};
