#pragma once
// The application bundle: a folder with Info.plist (identity), Settings.plist (configuration)
// and www/ (the web content). Settings named in Settings.plist can be overridden from the
// environment as CORVEL_SETTING_<Key>; their values are never logged.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSObject.h"

class NSBundle : public NSObject {
 public:
  // The bundle at ns::Environment::bundleFolder(), read once per folder: pointing the
  // environment at another folder gives that folder's bundle. reloadMainBundle() reads again.
  static Ref<NSBundle> mainBundle();
  static void reloadMainBundle();
  // Reads Info.plist and Settings.plist; a missing or unreadable one is logged and left empty.
  explicit NSBundle(std::filesystem::path folder);

  const std::filesystem::path& bundlePath() const { return folder_; }
  // www/: the web content folder.
  std::filesystem::path webContentPath() const { return folder_ / "www"; }
  // CFBundleIdentifier; empty when Info.plist has none.
  std::string bundleIdentifier() const;
  // Info.plist as JSON (an object; empty when the file is missing or unreadable).
  const nlohmann::json& infoDictionary() const { return info_; }
  nlohmann::json objectForInfoDictionaryKey(const std::string& key) const;
  // Settings.plist value for key; null when absent. CORVEL_SETTING_<key> in the environment
  // replaces a string value (or supplies one that the file lacks), and an array of strings with
  // its words (separated by blanks).
  nlohmann::json settingForKey(const std::string& key) const;
  std::optional<std::string> stringSettingForKey(const std::string& key) const;
  // "<name>.<type>" (or "<name>" with no type) in the bundle folder, else in www/.
  std::optional<std::string> pathForResourceofType(const std::string& name,
                                                   const std::string& type) const;

 private:
  std::filesystem::path folder_;
  nlohmann::json info_ = nlohmann::json::object();
  nlohmann::json settings_ = nlohmann::json::object();
};
