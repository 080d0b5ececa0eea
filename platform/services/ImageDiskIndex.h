#pragma once
// Which files of the image disk cache's folder are there, answered from memory: the existence
// test runs on every image request the page makes, and a file-system call per request costs more
// than the rest of a hit. Names are learned the first time a lookup finds the file on disk (one
// stat per name), and forgotten when the cache removes a file or when a watch on the folder sees
// a file go (removed or moved away by anyone). The watch's news arrives a moment after the
// removal, so for that moment a name may still read as there; callers treat a failed read as a
// miss and forget the name. Without a watch (none left in the system, or the folder itself gone)
// every lookup asks the disk. Safe from any thread.
//
// A listener may hear of every name the watch sees change (put in place, written, touched,
// removed) and of the moments when changes may have gone unheard.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>

class ImageDiskIndex {
 public:
  struct Listener {
    // On the watch's thread, with no lock of the index held.
    std::function<void(const std::string& name)> changed;
    // Changes may have been missed: the watch's queue overflowed, the folder went, or it is
    // watched anew (also when the watch is first set up) or no longer at all. Any thread.
    std::function<void()> lostTrack;
  };

  explicit ImageDiskIndex(std::filesystem::path folder, Listener listener = {});
  ~ImageDiskIndex();
  ImageDiskIndex(const ImageDiskIndex&) = delete;
  ImageDiskIndex& operator=(const ImageDiskIndex&) = delete;

  // Whether a regular file of this name is in the folder.
  bool exists(const std::string& name);
  void forget(const std::string& name);
  void forgetAll();
  // Whether lookups are answered from memory (the folder is watched).
  bool watching() const;

 private:
  bool known(const std::string& name) const;
  // Watches the folder again when the watch has gone (the folder was removed and made again).
  void rewatch();
  void run();
  void readEvents();
  void tellChanged(const std::string& name) const;
  void tellLostTrack() const;

  const std::filesystem::path folder_;
  const Listener listener_;
  int inotify_ = -1;
  int wake_ = -1;
  mutable std::shared_mutex mutex_;
  std::unordered_set<std::string> names_;
  int watch_ = -1;  // the folder's current watch; -1 while there is none
  // Counts every forgetting, so that a name learned from a stat that raced with the file's
  // removal is not entered after the removal was heard.
  std::uint64_t forgets_ = 0;
  bool readerGone_ = false;
  std::thread reader_;
};
