#include "host/webkit/HitStore.h"

HitStore::HitStore(std::size_t maxBytes, std::size_t maxEntries)
    : maxBytes_(maxBytes), maxEntries_(maxEntries) {}

std::vector<std::string> HitStore::pin(const std::string& url, PinnedAnswer answer) {
  std::vector<std::string> evicted;
  std::size_t length = answer.bytes ? answer.bytes->length() : 0;
  std::lock_guard lock(mutex_);
  dropLocked(url);
  if (length > maxBytes_ || maxEntries_ == 0) return evicted;
  while (!ages_.empty() && (bytes_ + length > maxBytes_ || entries_.size() >= maxEntries_)) {
    std::string oldest = ages_.back();
    dropLocked(oldest);
    evicted.push_back(std::move(oldest));
  }
  ages_.push_front(url);
  entries_.emplace(url, Entry{std::move(answer), ages_.begin()});
  bytes_ += length;
  return evicted;
}

std::optional<PinnedAnswer> HitStore::find(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  ages_.splice(ages_.begin(), ages_, it->second.age);
  return it->second.answer;
}

std::vector<std::string> HitStore::clear() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> gone(ages_.begin(), ages_.end());
  entries_.clear();
  ages_.clear();
  bytes_ = 0;
  return gone;
}

void HitStore::dropLocked(const std::string& url) {
  auto it = entries_.find(url);
  if (it == entries_.end()) return;
  bytes_ -= it->second.answer.bytes ? it->second.answer.bytes->length() : 0;
  ages_.erase(it->second.age);
  entries_.erase(it);
}

std::size_t HitStore::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t HitStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
