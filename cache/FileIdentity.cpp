#include "cache/FileIdentity.h"

#include <algorithm>

#include "platform/foundation/NSFileManager.h"

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Filesystems that keep whole seconds (or two, as FAT does) need that long to tell writes apart.
constexpr std::int64_t kCoarseSettleNs = 2 * kNsPerSecond;

}  // namespace

FileIdentity::Kind FileIdentity::of(const std::string& path, FileIdentity* identity) {
  // Stateless and shared: held once, so that a hit's look at its file costs no reference count.
  static const Ref<NSFileManager> files = NSFileManager::defaultManager();
  const auto attributes = files->attributesOfItemAtPath(path);
  if (!attributes) return Kind::Missing;
  if (attributes->fileType != NSFileAttributes::Type::Regular) return Kind::Other;
  *identity = {attributes->fileSystemNumber, attributes->fileSystemFileNumber, attributes->fileSize,
               attributes->modificationNs, attributes->statusChangeNs};
  return Kind::Regular;
}

bool FileIdentity::settled(std::chrono::nanoseconds settle) const {
  // The file's times come from the same wall clock.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const bool wholeSeconds = modifiedNs % kNsPerSecond == 0 && changedNs % kNsPerSecond == 0;
  const std::int64_t wait = wholeSeconds ? kCoarseSettleNs : settle.count();
  return std::max(modifiedNs, changedNs) <= now - wait;
}
