#include "platform/services/ImageMemoryCache.h"

ImageMemoryCache::ImageMemoryCache(std::size_t costLimit) : limit_(costLimit) {}

Ref<UIImage> ImageMemoryCache::objectForKey(const std::string& key) {
  {
    std::shared_lock lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (it->second == order_.begin()) return it->second->image;
  }
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);  // it may have gone in between
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->image;
}

void ImageMemoryCache::setObject(Ref<UIImage> image, const std::string& key) {
  if (!image) {
    removeObjectForKey(key);
    return;
  }
  const std::size_t cost = image->cost();
  Ref<UIImage> released;  // dropped after the lock, so a large free does not block readers
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    total_ -= it->second->cost;
    released = std::move(it->second->image);
    order_.erase(it->second);
    index_.erase(it);
  }
  if (cost > limit_) return;
  order_.push_front(Entry{key, std::move(image), cost});
  index_.emplace(key, order_.begin());
  total_ += cost;
  evictLocked();
}

void ImageMemoryCache::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return;
  total_ -= it->second->cost;
  order_.erase(it->second);
  index_.erase(it);
}

void ImageMemoryCache::removeAllObjects() {
  std::list<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(order_);
    index_.clear();
    total_ = 0;
  }
}

std::size_t ImageMemoryCache::costLimit() const {
  std::shared_lock lock(mutex_);
  return limit_;
}

void ImageMemoryCache::setCostLimit(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
  evictLocked();
}

std::size_t ImageMemoryCache::totalCost() const {
  std::shared_lock lock(mutex_);
  return total_;
}

std::size_t ImageMemoryCache::count() const {
  std::shared_lock lock(mutex_);
  return index_.size();
}

void ImageMemoryCache::evictLocked() {
  while (total_ > limit_ && !order_.empty()) {
    total_ -= order_.back().cost;
    index_.erase(order_.back().key);
    order_.pop_back();
  }
}
