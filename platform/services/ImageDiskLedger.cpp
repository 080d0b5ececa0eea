#include "platform/services/ImageDiskLedger.h"

#include <sys/stat.h>

#include <chrono>

namespace fs = std::filesystem;

std::optional<ImageDiskLedger::File> ImageDiskLedger::look(const fs::path& folder,
                                                           const std::string& name) {
  const std::string path = folder.native() + '/' + name;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
    return std::nullopt;
  const auto sinceEpoch =
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  const std::chrono::system_clock::time_point modified(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
  return File{name, static_cast<std::uint64_t>(info.st_size),
              std::chrono::file_clock::from_sys(modified)};
}

void ImageDiskLedger::record(const File& file) {
  std::lock_guard lock(mutex_);
  noteChangeLocked(file.name);
  putLocked(file);
}

void ImageDiskLedger::forget(const std::string& name) {
  std::lock_guard lock(mutex_);
  noteChangeLocked(name);
  eraseLocked(name);
}

void ImageDiskLedger::forgetAll() {
  std::lock_guard lock(mutex_);
  allChangedAt_ = ++changes_;
  changedAt_.clear();  // allChangedAt_ stands for them all
  entries_.clear();
  byAge_.clear();
  total_ = 0;
}

std::optional<ImageDiskLedger::File> ImageDiskLedger::relearn(const fs::path& folder,
                                                              const std::string& name) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = beginLookLocked();
  }
  auto file = look(folder, name);
  std::lock_guard lock(mutex_);
  if (!changedSinceLocked(name, ticket)) {
    // News of its own: a scan that began before this look must not undo it.
    noteChangeLocked(name);
    if (file) {
      putLocked(*file);
    } else {
      eraseLocked(name);
    }
  }
  endLookLocked();
  return file;
}

std::uint64_t ImageDiskLedger::beginScan() {
  std::lock_guard lock(mutex_);
  return beginLookLocked();
}

void ImageDiskLedger::endScan(std::uint64_t ticket, const std::vector<File>& files) {
  std::lock_guard lock(mutex_);
  if (allChangedAt_ <= ticket) {
    // The names changed during the scan keep what they have now; every other name is dropped
    // and taken again from the scan.
    std::vector<std::string> unchanged;
    for (const auto& [name, entry] : entries_)
      if (!changedSinceLocked(name, ticket)) unchanged.push_back(name);
    for (const auto& name : unchanged) eraseLocked(name);
    for (const auto& file : files)
      if (!changedSinceLocked(file.name, ticket)) putLocked(file);
  }
  // Else the whole folder was emptied during the scan: nothing it read is there any more, and
  // what was written since is entered already.
  endLookLocked();
}

std::vector<ImageDiskLedger::File> ImageDiskLedger::olderThan(Time cutoff) const {
  std::lock_guard lock(mutex_);
  std::vector<File> files;
  for (auto it = byAge_.begin(); it != byAge_.end() && it->first < cutoff; ++it)
    files.push_back({it->second, entries_.at(it->second).size, it->first});
  return files;
}

std::vector<ImageDiskLedger::File> ImageDiskLedger::oldestCovering(std::uint64_t bytes) const {
  std::lock_guard lock(mutex_);
  std::vector<File> files;
  std::uint64_t covered = 0;
  for (auto it = byAge_.begin(); it != byAge_.end() && covered < bytes; ++it) {
    const std::uint64_t size = entries_.at(it->second).size;
    files.push_back({it->second, size, it->first});
    covered += size;
  }
  return files;
}

std::uint64_t ImageDiskLedger::totalBytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::size_t ImageDiskLedger::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t ImageDiskLedger::beginLookLocked() {
  ++looks_;
  return changes_;
}

void ImageDiskLedger::endLookLocked() {
  // With no look under way, no ticket is left to compare with.
  if (--looks_ == 0) changedAt_.clear();
}

bool ImageDiskLedger::changedSinceLocked(const std::string& name, std::uint64_t ticket) const {
  if (allChangedAt_ > ticket) return true;
  auto it = changedAt_.find(name);
  return it != changedAt_.end() && it->second > ticket;
}

void ImageDiskLedger::noteChangeLocked(const std::string& name) {
  ++changes_;
  if (looks_ > 0) changedAt_[name] = changes_;
}

void ImageDiskLedger::putLocked(const File& file) {
  eraseLocked(file.name);
  entries_.emplace(file.name, Entry{file.size, file.modified});
  byAge_.emplace(file.modified, file.name);
  total_ += file.size;
}

void ImageDiskLedger::eraseLocked(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  byAge_.erase({it->second.modified, name});
  total_ -= it->second.size;
  entries_.erase(it);
}
