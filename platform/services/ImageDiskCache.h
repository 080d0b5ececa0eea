#pragma once
// The original bytes of images, one file a key in one folder, the file named by a digest of the
// key. Writes go atomically to disk on a background queue; until a write lands, the existence
// test and reads see it from the queue. A size limit and an age limit are kept by sweeps in the
// background. A file damaged or removed by someone else is simply absent: the existence test
// answers from an index of the folder (ImageDiskIndex), which hears of a removal by someone else
// a moment after it happens, and a read that finds no file forgets the key at once. Safe from
// any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSOperationQueue.h"
#include "platform/services/ImageDiskIndex.h"

class ImageDiskCache : public NSObject {
 public:
  struct Limits {
    std::uint64_t maxBytes = 200ull << 20;
    std::chrono::seconds maxAge = std::chrono::hours(24 * 7);
    // A sweep is queued after this many stores (and once when the cache is made).
    unsigned storesPerSweep = 64;
    // Bytes waiting for the disk; past this a store is dropped rather than letting a burst of
    // images pile up in memory behind a slow disk.
    std::size_t maxPendingBytes = 32u << 20;
  };

  ImageDiskCache(std::filesystem::path folder, Limits limits);
  ~ImageDiskCache() override;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path pathForKey(const std::string& key) const;

  bool exists(const std::string& key) const;
  Ref<NSData> dataForKey(const std::string& key) const;
  void store(Ref<NSData> data, const std::string& key);
  void remove(const std::string& key);
  // Drops every file (and every queued write).
  void clear();

  // Deletes files older than the age limit, then the oldest until the folder is back under half
  // the size limit (so that sweeps stay rare). Runs on the calling thread.
  void sweep();
  // Queues a sweep on the background queue.
  void sweepInBackground();
  // Returns once every queued write and sweep has finished.
  void waitForBackgroundWork();

  std::uint64_t totalSize() const;
  std::size_t fileCount() const;

 private:
  struct Pending {
    Ref<NSData> data;
    std::uint64_t generation;
  };
  Ref<NSData> pendingData(const std::string& key) const;

  const std::filesystem::path folder_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Pending> pending_;
  // pending_.size(), readable without the lock: most lookups find nothing queued.
  std::atomic<std::size_t> pendingCount_{0};
  std::uint64_t generation_ = 0;
  std::size_t pendingBytes_ = 0;
  unsigned storesSinceSweep_ = 0;
  // A memo of what is on disk: lookups that learn from the disk change it.
  mutable ImageDiskIndex index_;
  std::unique_ptr<NSOperationQueue> queue_;
};
