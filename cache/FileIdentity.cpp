/*
 * Takes a file's identity from a single stat and tells, against the wall clock, whether its times
 * are old enough to rely on.
 */
#include "cache/FileIdentity.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Filesystems that keep whole seconds (or two, as FAT does) need that long to tell writes apart.
constexpr std::int64_t kCoarseSettleNs = 2 * kNsPerSecond;

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

}  // namespace

FileIdentity::Kind FileIdentity::of(const std::string& path, FileIdentity* identity) {
  struct stat status {};
  // stat follows symbolic links, so a link is judged by its target; `*identity` is written for a
  // regular file alone.
  if (::stat(path.c_str(), &status) != 0) return Kind::Missing;
  if (!S_ISREG(status.st_mode)) return Kind::Other;
  *identity = {status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
               nanoseconds(status.st_ctim)};
  return Kind::Regular;
}

bool FileIdentity::settled(std::chrono::nanoseconds settle) const {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool wholeSeconds = modifiedNs % kNsPerSecond == 0 && changedNs % kNsPerSecond == 0;
  const std::int64_t wait = wholeSeconds ? kCoarseSettleNs : settle.count();
  // The later time decides, so a file whose modification time was set back still waits on its
  // change time.
  return std::max(modifiedNs, changedNs) <= nanoseconds(now) - wait;
}
