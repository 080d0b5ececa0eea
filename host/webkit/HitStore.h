#pragma once
// The answers the UI process has promised the page: what the shared URL cache answered for a URL,
// held (pinned) from the moment the page's process is told "hit" until the answer is evicted, so
// that a rewritten request never finds nothing (it cannot go back to the network from the cache
// scheme). Bounded by bytes and entries, the least recently used going first; the URLs that went
// are handed back, to be dropped from the page's index. Safe from any thread.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/NSData.h"

struct PinnedAnswer {
  Ref<NSData> bytes;
  std::string mimeType;
  // The cached response's own headers (an HTTP answer's), for its CORS decision.
  std::map<std::string, std::string> headers;
};

class HitStore {
 public:
  HitStore(std::size_t maxBytes, std::size_t maxEntries);
  // Holds `answer` for `url` (replacing an older one); answers the URLs evicted to make room.
  std::vector<std::string> pin(const std::string& url, PinnedAnswer answer);
  std::optional<PinnedAnswer> find(const std::string& url);
  // Everything goes (the cache was emptied); answers the URLs that went.
  std::vector<std::string> clear();
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  struct Entry {
    PinnedAnswer answer;
    std::list<std::string>::iterator age;
  };
  void dropLocked(const std::string& url);

  const std::size_t maxBytes_, maxEntries_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> ages_;  // most recently used first
  std::size_t bytes_ = 0;
};
