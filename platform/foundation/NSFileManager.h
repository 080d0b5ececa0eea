#pragma once
// Files and folders, plus the device folder's standard places (Library/Caches and the like).
// Paths are plain strings; "~" stands for the device folder, not the user's home.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

// What attributesOfItemAtPath tells of an item: its type, the file system's number (the device)
// and the file's number in it (the inode), its size, and its modification and status change times
// in nanoseconds since 1970.
struct NSFileAttributes {
  enum class Type { Regular, Directory, Other };
  Type fileType = Type::Other;
  std::uint64_t fileSystemNumber = 0;
  std::uint64_t fileSystemFileNumber = 0;
  std::uint64_t fileSize = 0;
  std::int64_t modificationNs = 0;
  std::int64_t statusChangeNs = 0;

  bool operator==(const NSFileAttributes&) const = default;
};

class NSFileManager : public NSObject {
 public:
  static Ref<NSFileManager> defaultManager();
  bool fileExistsAtPath(const std::string& path) const;
  // isDirectory (may be null) is set only when the path exists.
  bool fileExistsAtPathisDirectory(const std::string& path, bool* isDirectory) const;
  // Succeeds when the folder exists afterwards (also when it was already there).
  bool createDirectoryAtPathwithIntermediateDirectories(const std::string& path,
                                                        bool intermediates) const;
  // Removes a file, or a folder with everything in it; false when nothing was removed.
  bool removeItemAtPath(const std::string& path) const;
  // The attributes of what the path leads to (links followed), from one look at it; none when
  // nothing is there or it may not be looked at.
  std::optional<NSFileAttributes> attributesOfItemAtPath(const std::string& path) const;
  // Names (not paths) of a folder's entries, sorted; empty when it is not a readable folder.
  std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path) const;
};

enum NSSearchPathDirectory {
  NSCachesDirectory = 13,
  NSDocumentDirectory = 9,
  NSLibraryDirectory = 5
};
enum NSSearchPathDomainMask { NSUserDomainMask = 1 };
// The device folder's Library/Caches, Documents, Library. With expandTilde false the paths start
// with "~" standing for the device folder.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domains,
                                                             bool expandTilde);
// "~" and "~/…" become the device folder and paths in it; anything else is returned unchanged.
std::string stringByExpandingTildeInPath(const std::string& path);
