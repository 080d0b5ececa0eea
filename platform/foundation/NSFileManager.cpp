#include "platform/foundation/NSFileManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/foundation/Environment.h"

namespace fs = std::filesystem;

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

Ref<NSFileManager> NSFileManager::defaultManager() {
  // Stateless, so one shared instance is all there is to it.
  static const Ref<NSFileManager> manager = std::make_shared<NSFileManager>();
  return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string& path) const {
  return fileExistsAtPathisDirectory(path, nullptr);
}

bool NSFileManager::fileExistsAtPathisDirectory(const std::string& path, bool* isDirectory) const {
  if (path.empty()) return false;
  std::error_code ec;
  // status() follows symbolic links, so a link whose target is gone counts as missing.
  auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return false;
  if (isDirectory) *isDirectory = fs::is_directory(status);
  return true;
}

bool NSFileManager::createDirectoryAtPathwithIntermediateDirectories(const std::string& path,
                                                                     bool intermediates) const {
  if (path.empty()) return false;
  std::error_code ec;
  if (intermediates)
    fs::create_directories(path, ec);
  else
    fs::create_directory(path, ec);
  // Creating a folder that already exists is no error but returns false, so the outcome is judged
  // by looking at the path afterwards.
  return !ec && fs::is_directory(path, ec);
}

bool NSFileManager::removeItemAtPath(const std::string& path) const {
  if (path.empty()) return false;
  std::error_code ec;
  auto removed = fs::remove_all(path, ec);
  // remove_all gives the number of entries deleted: 0 for a path that did not exist, and the
  // largest value on failure.
  return !ec && removed > 0 && removed != static_cast<std::uintmax_t>(-1);
}

std::optional<NSFileAttributes> NSFileManager::attributesOfItemAtPath(
    const std::string& path) const {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return std::nullopt;
  NSFileAttributes attributes;
  attributes.fileType = S_ISREG(status.st_mode)   ? NSFileAttributes::Type::Regular
                        : S_ISDIR(status.st_mode) ? NSFileAttributes::Type::Directory
                                                  : NSFileAttributes::Type::Other;
  attributes.fileSystemNumber = static_cast<std::uint64_t>(status.st_dev);
  attributes.fileSystemFileNumber = static_cast<std::uint64_t>(status.st_ino);
  attributes.fileSize = static_cast<std::uint64_t>(status.st_size);
  attributes.modificationNs = nanoseconds(status.st_mtim);
  attributes.statusChangeNs = nanoseconds(status.st_ctim);
  return attributes;
}

std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const std::string& path) const {
  std::vector<std::string> names;
  std::error_code ec;
  // A failed step ends the loop, and the names read up to then are still returned.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domains,
                                                             bool expandTilde) {
  if (!(domains & NSUserDomainMask)) return {};
  std::string relative;
  switch (directory) {
    case NSCachesDirectory:
      relative = "Library/Caches";
      break;
    case NSDocumentDirectory:
      relative = "Documents";
      break;
    case NSLibraryDirectory:
      relative = "Library";
      break;
    default:
      return {};
  }
  std::string path = "~/" + relative;
  return {expandTilde ? stringByExpandingTildeInPath(path) : path};
}

std::string stringByExpandingTildeInPath(const std::string& path) {
  if (path == "~") return ns::Environment::deviceFolder().string();
  if (path.rfind("~/", 0) != 0) return path;
  // Both characters of "~/" are dropped, because joining a path that starts with "/" would discard
  // the device folder.
  return (ns::Environment::deviceFolder() / path.substr(2)).string();
}
