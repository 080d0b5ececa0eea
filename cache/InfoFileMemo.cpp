#include "cache/InfoFileMemo.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/foundation/NSData.h"

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Filesystems that keep whole seconds (or two, as FAT does) need that long to tell writes apart.
constexpr std::int64_t kCoarseSettleNs = 2 * kNsPerSecond;

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

// What a table entry costs beyond its strings: the list node, the map's node and bucket.
constexpr std::size_t kEntryOverhead = 128;

}  // namespace

InfoFileMemo::InfoFileMemo() : InfoFileMemo(Options{}) {}

InfoFileMemo::InfoFileMemo(Options options) : options_(options) {}

InfoFileMemo::Found InfoFileMemo::lookup(const std::string& path, std::size_t maxFileBytes) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    Order gone;
    {
      std::lock_guard lock(mutex_);
      eraseLocked(path, gone);
    }
    return {};
  }
  if (!S_ISREG(status.st_mode)) return {State::Damaged, nullptr};
  const Identity identity{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                          nanoseconds(status.st_ctim)};
  {
    std::lock_guard lock(mutex_);
    auto found = byPath_.find(path);
    if (found != byPath_.end() && found->second->identity == identity) {
      order_.splice(order_.begin(), order_, found->second);
      return {State::Parsed, found->second->info};
    }
  }
  return readAndKeep(path, identity, maxFileBytes);
}

// The identity was taken before the read: when the file changes between the two, what is kept
// carries the older identity, which the next lookup's stat no longer matches, and it is read again.
InfoFileMemo::Found InfoFileMemo::readAndKeep(const std::string& path, const Identity& identity,
                                              std::size_t maxFileBytes) {
  auto bytes = NSData::dataWithContentsOfFile(path, maxFileBytes);
  std::optional<StoredInfo> parsed;
  if (bytes) parsed = StoredInfo::parse(bytes->view());
  Found found;
  Order gone;
  {
    std::lock_guard lock(mutex_);
    ++fileReads_;
    eraseLocked(path, gone);
  }
  if (!bytes) {
    // Gone since the stat counts as missing, as it would had the stat come later.
    struct stat status {};
    found.state = ::stat(path.c_str(), &status) == 0 ? State::Damaged : State::Missing;
    return found;
  }
  if (!parsed) {
    found.state = State::Damaged;
    return found;
  }
  found.state = State::Parsed;
  found.info = std::make_shared<const StoredInfo>(std::move(*parsed));
  Entry entry{path, identity, found.info, 0};
  entry.bytes = 2 * path.capacity() + found.info->byteSize() + kEntryOverhead;
  if (!settled(identity) || entry.bytes > options_.maxBytes || options_.maxEntries == 0) {
    return found;
  }
  std::lock_guard lock(mutex_);
  // Another thread may have kept the same path meanwhile: the later read wins.
  eraseLocked(path, gone);
  order_.push_front(std::move(entry));
  byPath_.emplace(order_.front().path, order_.begin());
  bytes_ += order_.front().bytes;
  while (order_.size() > options_.maxEntries || bytes_ > options_.maxBytes) {
    eraseLocked(order_.back().path, gone);
  }
  return found;
}

bool InfoFileMemo::settled(const Identity& identity) const {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool wholeSeconds =
      identity.modifiedNs % kNsPerSecond == 0 && identity.changedNs % kNsPerSecond == 0;
  const std::int64_t settle = wholeSeconds ? kCoarseSettleNs : options_.settle.count();
  const std::int64_t latest = std::max(identity.modifiedNs, identity.changedNs);
  return latest <= nanoseconds(now) - settle;
}

void InfoFileMemo::eraseLocked(const std::string& path, Order& gone) {
  auto found = byPath_.find(path);
  if (found == byPath_.end()) return;
  const Order::iterator entry = found->second;
  bytes_ -= entry->bytes;
  byPath_.erase(found);
  gone.splice(gone.end(), order_, entry);
}

void InfoFileMemo::clear() {
  Order gone;
  std::lock_guard lock(mutex_);
  byPath_.clear();
  bytes_ = 0;
  gone.swap(order_);
  // `gone` is declared before the lock, so it is destroyed after the lock is released.
}

std::size_t InfoFileMemo::entryCount() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t InfoFileMemo::byteCount() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::uint64_t InfoFileMemo::fileReads() const {
  std::lock_guard lock(mutex_);
  return fileReads_;
}
