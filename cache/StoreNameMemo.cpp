/*
 * Looks a URL's names up under the lock, computes them outside it when absent, then keeps them.
 */
#include "cache/StoreNameMemo.h"

StoreNameMemo::Names StoreNameMemo::namesFor(const std::string& url, const Compute& compute) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = names_.find(url); it != names_.end()) return it->second;
  }
  Names names = compute(url);
  const std::size_t bytes = url.size() + names.data.size() + names.info.size();
  // A URL too long to be worth keeping is computed each time.
  if (bytes > maxBytes_ / 8) return names;
  // Declared outside the locked block, so a full table's old names are destroyed after the mutex
  // is released.
  std::unordered_map<std::string, Names> gone;
  {
    std::lock_guard lock(mutex_);
    if (names_.size() >= maxEntries_ || bytes_ + bytes > maxBytes_) {
      gone.swap(names_);
      bytes_ = 0;
    }
    // When two threads computed the same URL, only the one that inserts adds its bytes.
    if (names_.emplace(url, names).second) bytes_ += bytes;
  }
  return names;
}

std::size_t StoreNameMemo::entryCount() const {
  std::lock_guard lock(mutex_);
  return names_.size();
}
