#pragma once
// The disk response store's information files, parsed once and kept in memory by path, so that a
// hit costs one stat of the file instead of its read and parse. A kept entry is used while the
// file's identity and times are as they were when it was read (device, inode, size, modification
// and change times to the nanosecond); any change on disk, a rewrite in place or a new file
// renamed over it, reads it again, and a file that is gone is gone here too.
//
// A file touched within `settle` of its read is not kept: a filesystem stamps times from a coarse
// clock, so a second write in the same tick (into a reused inode, at the same size) could leave
// every field alike. Files without a nanosecond part in their times are taken to come from a
// filesystem that keeps whole seconds, and must be two seconds old.
//
// Safe from any thread, several at once. The mutex guards the table alone: no file is read,
// parsed or logged under it, and entries that leave the table are destroyed after it is released.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cache/StoredInfo.h"

class InfoFileMemo {
 public:
  struct Options {
    // A store holds one information file per response: a few thousand kept cover a page's images
    // many times over, in a fraction of a megabyte.
    std::size_t maxEntries = 4096;
    std::size_t maxBytes = 1u << 20;
    std::chrono::nanoseconds settle = std::chrono::milliseconds(50);
  };
  enum class State {
    Missing,  // nothing at the path (or nothing this process may look at)
    Damaged,  // there, but not a regular file, unreadable, over maxFileBytes or not parsed
    Parsed,
  };
  struct Found {
    State state = State::Missing;
    std::shared_ptr<const StoredInfo> info;  // set when Parsed
  };

  InfoFileMemo();
  explicit InfoFileMemo(Options options);
  InfoFileMemo(const InfoFileMemo&) = delete;
  InfoFileMemo& operator=(const InfoFileMemo&) = delete;

  // The information file at the path, from memory while it is unchanged on disk, otherwise read
  // (up to maxFileBytes) and parsed.
  Found lookup(const std::string& path, std::size_t maxFileBytes);
  // Drops what is kept (the store emptied, or memory short).
  void clear();

  std::size_t entryCount() const;
  std::size_t byteCount() const;
  // How many times a file was read from disk, for tests and measurements.
  std::uint64_t fileReads() const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    std::string path;
    Identity identity;
    std::shared_ptr<const StoredInfo> info;
    std::size_t bytes = 0;
  };
  using Order = std::list<Entry>;  // most recently used first

  Found readAndKeep(const std::string& path, const Identity& identity, std::size_t maxFileBytes);
  bool settled(const Identity& identity) const;
  // Under the lock: drops the path's entry, moved into `gone` to be destroyed after unlocking.
  void eraseLocked(const std::string& path, Order& gone);

  const Options options_;
  mutable std::mutex mutex_;
  Order order_;
  // Keyed by the entries' own paths, which stay put in their list nodes.
  std::unordered_map<std::string_view, Order::iterator> byPath_;
  std::size_t bytes_ = 0;
  std::uint64_t fileReads_ = 0;
};
