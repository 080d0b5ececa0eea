/*
 * Keeps images under string keys up to a cost limit, dropping the least recently used first. A
 * list holds the entries, newest use at the front, an index maps each key to its list position,
 * and a third table counts each distinct image once however many keys hold it. An image's cost can
 * change while it is held, so counts are refreshed before the limit is applied. The Locked helpers
 * need the mutex held exclusively.
 */
#include "platform/services/ImageMemoryCache.h"

ImageMemoryCache::ImageMemoryCache(std::size_t costLimit) : limit_(costLimit) {}

Ref<UIImage> ImageMemoryCache::objectForKey(const std::string& key) {
  {
    std::shared_lock lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    const auto& image = it->second->image;
    // An entry already in front with an unchanged cost needs no writing, so repeated hits share
    // the lock.
    if (it->second == order_.begin() && counted_.at(image.get()).cost == image->cost())
      return image;
  }
  std::list<Ref<UIImage>> released;
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);  // it may have gone in between
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  // Copied before evicting: if the image has outgrown the limit, its own entry may go, yet the
  // caller still gets it.
  Ref<UIImage> image = it->second->image;
  if (recountLocked(image.get())) evictLocked(released);
  return image;
}

void ImageMemoryCache::setObject(Ref<UIImage> image, const std::string& key) {
  if (!image) {
    removeObjectForKey(key);
    return;
  }
  std::list<Ref<UIImage>> released;  // dropped after the lock, so a free does not block readers
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) {
    released.push_back(uncountLocked(it->second));
    order_.erase(it->second);
    index_.erase(it);
  }
  recountAllLocked();
  // Too big to fit even alone; whatever the key held before is already gone.
  if (image->cost() > limit_) {
    evictLocked(released);
    return;
  }
  order_.push_front(Entry{key, image});
  index_.emplace(key, order_.begin());
  countLocked(image);
  evictLocked(released);
}

void ImageMemoryCache::removeObjectForKey(const std::string& key) {
  Ref<UIImage> released;
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return;
  released = uncountLocked(it->second);
  order_.erase(it->second);
  index_.erase(it);
}

void ImageMemoryCache::removeAllObjects() {
  std::list<Entry> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(order_);
  index_.clear();
  counted_.clear();
  total_ = 0;
}

std::size_t ImageMemoryCache::costLimit() const {
  std::shared_lock lock(mutex_);
  return limit_;
}

void ImageMemoryCache::setCostLimit(std::size_t bytes) {
  std::list<Ref<UIImage>> released;
  std::lock_guard lock(mutex_);
  limit_ = bytes;
  recountAllLocked();
  evictLocked(released);
}

std::size_t ImageMemoryCache::totalCost() {
  std::list<Ref<UIImage>> released;
  std::lock_guard lock(mutex_);
  recountAllLocked();
  evictLocked(released);
  return total_;
}

std::size_t ImageMemoryCache::count() const {
  std::shared_lock lock(mutex_);
  return index_.size();
}

void ImageMemoryCache::countLocked(const Ref<UIImage>& image) {
  auto [it, first] = counted_.try_emplace(image.get());
  ++it->second.keys;
  if (first) {
    it->second.cost = image->cost();
    total_ += it->second.cost;
  }
}

// Leaves the entry's image empty, so the caller must erase the entry from the list and the index.
Ref<UIImage> ImageMemoryCache::uncountLocked(std::list<Entry>::iterator entry) {
  auto it = counted_.find(entry->image.get());
  if (it != counted_.end() && --it->second.keys == 0) {
    total_ -= it->second.cost;
    counted_.erase(it);
  }
  return std::move(entry->image);
}

bool ImageMemoryCache::recountLocked(const UIImage* image) {
  auto it = counted_.find(image);
  if (it == counted_.end()) return false;
  const std::size_t now = image->cost();
  if (now == it->second.cost) return false;
  total_ = total_ - it->second.cost + now;
  it->second.cost = now;
  return true;
}

void ImageMemoryCache::recountAllLocked() {
  for (auto& [image, counted] : counted_) {
    const std::size_t now = image->cost();
    total_ = total_ - counted.cost + now;
    counted.cost = now;
  }
}

// Dropping one key of a shared image frees nothing: with limit 100, total 120 and a 30-cost image
// under the two oldest keys, the first removal leaves 120, the second 90.
void ImageMemoryCache::evictLocked(std::list<Ref<UIImage>>& released) {
  while (total_ > limit_ && !order_.empty()) {
    auto last = std::prev(order_.end());
    index_.erase(last->key);
    released.push_back(uncountLocked(last));
    order_.erase(last);
  }
}
