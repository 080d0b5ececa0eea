#pragma once
// The sizes and ages of the image disk cache's files, kept in memory so that its bounds are kept
// without looking at every file each time: built from one scan of the folder, then told of each
// write and removal the cache makes and of each change the folder's watch hears. The total and
// the oldest files are answered from memory.
//
// What a caller learns from the disk (a scan, a stat of one file) may be older than a change
// made while it looked: it applies only to names that no change has touched since the look
// began, so a write or a removal that raced with it is never undone by it. Safe from any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ImageDiskLedger {
 public:
  using Time = std::filesystem::file_time_type;
  struct File {
    std::string name;
    std::uint64_t size = 0;
    Time modified;
  };

  // One stat of folder/name: its size and age, or none when no regular file is there.
  static std::optional<File> look(const std::filesystem::path& folder, const std::string& name);

  void record(const File& file);
  void forget(const std::string& name);
  void forgetAll();

  // Looks at one name on the disk and enters what it finds (the file, or its absence) unless a
  // change of the name raced with the look. Returns what the disk showed.
  std::optional<File> relearn(const std::filesystem::path& folder, const std::string& name);

  // A scan of the whole folder: begin before reading it, end with what was read. Names changed
  // meanwhile keep what the changes said; every other name is as the scan found it.
  std::uint64_t beginScan();
  void endScan(std::uint64_t ticket, const std::vector<File>& files);

  // Files last modified before the cutoff, oldest first.
  std::vector<File> olderThan(Time cutoff) const;
  // The oldest files, oldest first, as many as it takes for their sizes to reach `bytes`.
  std::vector<File> oldestCovering(std::uint64_t bytes) const;
  std::uint64_t totalBytes() const;
  std::size_t count() const;

  // The folder's watch may have missed changes (its queue overflowed, the folder went or was
  // watched anew): the next keeping of the bounds scans the folder first.
  void markUnsure() { unsure_.store(true); }
  bool takeUnsure() { return unsure_.exchange(false); }

 private:
  struct Entry {
    std::uint64_t size;
    Time modified;
  };
  std::uint64_t beginLookLocked();
  void endLookLocked();
  bool changedSinceLocked(const std::string& name, std::uint64_t ticket) const;
  void putLocked(const File& file);
  void eraseLocked(const std::string& name);
  void noteChangeLocked(const std::string& name);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::set<std::pair<Time, std::string>> byAge_;
  std::uint64_t total_ = 0;
  // Counts every change; a look's ticket is the count when it began.
  std::uint64_t changes_ = 0;
  // While any look is under way: the count at each name's latest change, and at the latest
  // forgetting of every name.
  std::size_t looks_ = 0;
  std::unordered_map<std::string, std::uint64_t> changedAt_;
  std::uint64_t allChangedAt_ = 0;
  std::atomic<bool> unsure_{false};
};
