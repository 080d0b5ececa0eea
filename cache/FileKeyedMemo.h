#pragma once
// What was made from a file, kept in memory by the file's path while the file is as it was (its
// FileIdentity from one stat), least recently used first out, bounded by entries and by bytes.
// The memos of the disk store's information files and of the routing cache's answers are tables
// of this kind.
//
// Safe from any thread. The mutex guards the table alone: values that leave it are destroyed after
// it is released, so a value's destructor may do what it likes.
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cache/FileIdentity.h"

template <class Value>
class FileKeyedMemo {
 public:
  // What an entry costs beyond its value and its path (held twice: the list node's and the key's
  // view): the list node, the map's node and bucket.
  static constexpr std::size_t kEntryOverhead = 128;

  FileKeyedMemo(std::size_t maxEntries, std::size_t maxBytes)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}
  FileKeyedMemo(const FileKeyedMemo&) = delete;
  FileKeyedMemo& operator=(const FileKeyedMemo&) = delete;

  // The value kept for the path under this identity, made the most recently used; none when the
  // path has no entry or one made from another state of the file.
  std::optional<Value> find(const std::string& path, const FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    auto found = byPath_.find(path);
    if (found == byPath_.end() || !(found->second->identity == identity)) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->value;
  }

  // Keeps the value in place of what the path had, unless it alone is over the byte bound.
  // `valueBytes` is what the value holds.
  void keep(const std::string& path, const FileIdentity& identity, Value value,
            std::size_t valueBytes) {
    Order gone;
    Entry entry{path, identity, std::move(value), 0};
    entry.cost = valueBytes + 2 * entry.path.capacity() + kEntryOverhead;
    std::lock_guard lock(mutex_);
    eraseLocked(path, gone);
    if (entry.cost > maxBytes_ || maxEntries_ == 0) return;
    order_.push_front(std::move(entry));
    byPath_.emplace(order_.front().path, order_.begin());
    bytes_ += order_.front().cost;
    while (order_.size() > maxEntries_ || bytes_ > maxBytes_) eraseLocked(order_.back().path, gone);
  }

  void forget(const std::string& path) {
    Order gone;
    std::lock_guard lock(mutex_);
    eraseLocked(path, gone);
  }

  void clear() {
    Order gone;
    std::lock_guard lock(mutex_);
    byPath_.clear();
    bytes_ = 0;
    gone.swap(order_);
  }

  std::size_t entryCount() const {
    std::lock_guard lock(mutex_);
    return order_.size();
  }
  std::size_t byteCount() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  struct Entry {
    std::string path;
    FileIdentity identity;
    Value value;
    std::size_t cost = 0;
  };
  using Order = std::list<Entry>;  // most recently used first

  // Under the lock: the path's entry moves into `gone`, declared before the lock by every caller
  // so that it is destroyed after the lock is released.
  void eraseLocked(const std::string& path, Order& gone) {
    auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    const typename Order::iterator entry = found->second;
    bytes_ -= entry->cost;
    byPath_.erase(found);
    gone.splice(gone.end(), order_, entry);
  }

  const std::size_t maxEntries_, maxBytes_;
  mutable std::mutex mutex_;
  Order order_;
  // Keyed by the entries' own paths, which stay put in their list nodes.
  std::unordered_map<std::string_view, typename Order::iterator> byPath_;
  std::size_t bytes_ = 0;
};
