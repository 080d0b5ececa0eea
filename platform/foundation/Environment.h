#pragma once
// Where this process keeps its state: the device folder (the phone's storage: defaults, caches,
// notifications, the web view's profile) and the bundle folder (Info.plist, Settings.plist, www/).
// The host sets both before the application starts; tests point them at temporary folders.
#include <filesystem>
#include <string>

namespace ns {

class Environment {
 public:
  static void setDeviceFolder(const std::filesystem::path& folder);
  static std::filesystem::path deviceFolder();
  static void setBundleFolder(const std::filesystem::path& folder);
  static std::filesystem::path bundleFolder();
  // The default device folder: $XDG_DATA_HOME/corvel, else ~/.local/share/corvel.
  static std::filesystem::path defaultDeviceFolder();
  // An app's own, by a name of its own (its id): $XDG_DATA_HOME/<name>, else
  // ~/.local/share/<name>. Two apps on one machine keep two devices.
  static std::filesystem::path defaultDeviceFolder(const std::string& name);
};

}  // namespace ns
