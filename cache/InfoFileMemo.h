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
// Safe from any thread, several at once: no file is read, parsed or logged under the table's lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cache/FileKeyedMemo.h"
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
  Found readAndKeep(const std::string& path, const FileIdentity& identity,
                    std::size_t maxFileBytes);

  const Options options_;
  FileKeyedMemo<std::shared_ptr<const StoredInfo>> table_;
  std::atomic<std::uint64_t> fileReads_{0};
};
