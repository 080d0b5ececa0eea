#pragma once
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

class NSFileManager : public NSObject {
 public:
  static Ref<NSFileManager> defaultManager();
  bool fileExistsAtPath(const std::string& path) const;
  bool fileExistsAtPathisDirectory(const std::string& path, bool* isDirectory) const;
  bool createDirectoryAtPathwithIntermediateDirectories(const std::string& path,
                                                        bool intermediates) const;
  // Removes a file, or a folder with everything in it; false when nothing was removed.
  bool removeItemAtPath(const std::string& path) const;
  std::vector<std::string> contentsOfDirectoryAtPath(const std::string& path) const;
};

enum NSSearchPathDirectory { NSCachesDirectory = 13, NSDocumentDirectory = 9, NSLibraryDirectory = 5 };
enum NSSearchPathDomainMask { NSUserDomainMask = 1 };
// The device folder's Library/Caches, Documents, Library. With expandTilde false the paths start
// with "~" standing for the device folder.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domains,
                                                             bool expandTilde);
std::string stringByExpandingTildeInPath(const std::string& path);
