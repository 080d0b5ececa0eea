#include "platform/foundation/Environment.h"

#include <cstdlib>
#include <mutex>

namespace ns {
namespace {
struct Folders {
  std::mutex mutex;
  std::filesystem::path device;
  std::filesystem::path bundle;
};
Folders& folders() {
  static Folders f;
  return f;
}
}  // namespace

void Environment::setDeviceFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(folders().mutex);
  folders().device = folder;
}

// While no folder is set, the default is worked out from the environment on each call; setting an
// empty path brings it back.
std::filesystem::path Environment::deviceFolder() {
  std::lock_guard lock(folders().mutex);
  return folders().device.empty() ? defaultDeviceFolder() : folders().device;
}

void Environment::setBundleFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(folders().mutex);
  folders().bundle = folder;
}

std::filesystem::path Environment::bundleFolder() {
  std::lock_guard lock(folders().mutex);
  return folders().bundle;
}

std::filesystem::path Environment::defaultDeviceFolder() {
  return defaultDeviceFolder("corvel");
}

std::filesystem::path Environment::defaultDeviceFolder(const std::string& name) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / name;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share" / name;
}

}  // namespace ns
