#pragma once
// The disk store's two file names for a URL (digests of it), kept for the URLs seen lately: a
// page asks for the same images again and again, and a digest costs more than the rest of a hit's
// bookkeeping together. The names are a pure function of the URL, so what is kept is never stale.
//
// Safe from any thread. Bounded by entries and bytes; when full it starts over, which costs one
// digest per URL on the next round and keeps the bookkeeping to a map.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

class StoreNameMemo {
 public:
  struct Names {
    std::string data, info;
  };
  using Compute = std::function<Names(const std::string& url)>;

  explicit StoreNameMemo(std::size_t maxEntries = 1024, std::size_t maxBytes = 512u << 10)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // The names of `url`, computed by `compute` (outside the lock) the first time.
  Names namesFor(const std::string& url, const Compute& compute);
  std::size_t entryCount() const;

 private:
  const std::size_t maxEntries_, maxBytes_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Names> names_;
  std::size_t bytes_ = 0;
};
