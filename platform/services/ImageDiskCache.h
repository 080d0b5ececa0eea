#pragma once
// The original bytes of images, one file a key in one folder, the file named by a digest of the
// key. Writes go atomically to disk on a background queue; until a write lands, the existence
// test and reads see it from the queue, and a removal is seen at once even when a write of the
// key was already under way. A size limit and an age limit are kept in the background from a
// ledger of the files' sizes and ages (ImageDiskLedger), built from one scan of the folder when
// the cache is made and kept as files are written and removed, so that keeping them costs the
// same however many files there are. A file damaged or removed by someone else is simply absent:
// the existence test answers from an index of the folder (ImageDiskIndex), which hears of a
// removal by someone else a moment after it happens, and a read that finds no file forgets the
// key at once; the ledger hears of the same changes from the index's watch. Writes are atomic
// (a new file renamed into place) but not flushed to the device one by one: a power loss may
// lose the latest copies, which are fetched again. Safe from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSOperationQueue.h"
#include "platform/services/ImageDiskIndex.h"
#include "platform/services/ImageDiskLedger.h"

class ImageDiskCache : public NSObject {
 public:
  struct Limits {
    std::uint64_t maxBytes = 200ull << 20;
    std::chrono::seconds maxAge = std::chrono::hours(24 * 7);
    // The bounds are kept after this many stores, from the ledger (and once, with a scan of the
    // folder, when the cache is made).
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
  // A write still queued, else the key's file. fromFile (may be null) tells whether the bytes
  // came from the file.
  Ref<NSData> dataForKey(const std::string& key, bool* fromFile = nullptr) const;
  // Whether a read of the key goes to its file now: no write of it is queued and no removal of it
  // waits behind one. What is derived from the file may stand for the key only then.
  bool readsFromFile(const std::string& key) const;
  void store(Ref<NSData> data, const std::string& key);
  void remove(const std::string& key);
  // Drops every file (and every queued write).
  void clear();

  // Scans the folder, building the ledger anew and dropping what writes cut short by a crash left
  // behind, then keeps the bounds. Runs on the calling thread.
  void sweep();
  // Queues a sweep on the background queue.
  void sweepInBackground();
  // Deletes files older than the age limit, then the oldest until the folder is back under half
  // the size limit (so that this work stays rare), going by the ledger. Runs on the calling
  // thread.
  void keepBounds();
  // Returns once every queued write and sweep has finished.
  void waitForBackgroundWork();

  // What is in the folder now, counted on the disk.
  std::uint64_t totalSize() const;
  std::size_t fileCount() const;
  // What the ledger, which the bounds go by, holds of the cache's files.
  std::uint64_t ledgerSize() const { return ledger_.totalBytes(); }
  std::size_t ledgerCount() const { return ledger_.count(); }

  // The moments of the background queue's work on a key that a test may hold, to look at the
  // cache between two of them.
  enum class QueueStep {
    WriteBytesTaken,  // a write has taken the bytes it is about to put in place
    RemovalDue,       // the removal queued behind a write of the key is about to run
  };
  using QueueStepHook = std::function<void(QueueStep, const std::string& key)>;
  // For tests: called on the background queue at each step, with no lock of the cache held.
  void setQueueStepHookForTesting(QueueStepHook hook);

 private:
  struct Pending {
    Ref<NSData> data;
    std::uint64_t generation;
  };
  // What the queue says of a key before the disk is asked: the bytes of a write still queued, or
  // that the key was removed behind a write and must read as absent.
  struct Queued {
    Ref<NSData> data;
    bool removed = false;
  };
  Queued queuedFor(const std::string& key) const;
  ImageDiskIndex::Listener ledgerListener();
  void scanFolder();
  // Deletes one file of the ledger for a bound, unless the disk shows it changed since.
  void dropForBound(const ImageDiskLedger::File& file);
  void recountQueuedLocked();
  void reachStep(QueueStep step, const std::string& key) const;

  const std::filesystem::path folder_;
  const Limits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Pending> pending_;
  // Keys removed while a write of theirs was queued, by the generation of their removal, until
  // the removal queued behind that write has run: a write already under way may put its file in
  // place after the removal deleted it, and lookups must not find it meanwhile. A later store of
  // the key lifts it.
  std::unordered_map<std::string, std::uint64_t> removing_;
  // pending_.size() + removing_.size(), readable without the lock: most lookups find nothing
  // queued.
  std::atomic<std::size_t> queuedCount_{0};
  std::uint64_t generation_ = 0;
  std::size_t pendingBytes_ = 0;
  unsigned storesSinceSweep_ = 0;
  QueueStepHook stepHook_;
  // Before the index, whose watch tells it of changes: it must outlive the watch.
  ImageDiskLedger ledger_;
  // A memo of what is on disk: lookups that learn from the disk change it.
  mutable ImageDiskIndex index_;
  std::unique_ptr<NSOperationQueue> queue_;
};
