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
  // The bundle at ns::Environment::bundleFolder(), read once; reloadMainBundle() reads it again.
  static Ref<NSBundle> mainBundle();
  static void reloadMainBundle();
  explicit NSBundle(std::filesystem::path folder);

  const std::filesystem::path& bundlePath() const { return folder_; }
  // www/: the web content folder.
  std::filesystem::path webContentPath() const { return folder_ / "www"; }
  std::string bundleIdentifier() const;
  // Info.plist as JSON (an object; empty when the file is missing or unreadable).
  const nlohmann::json& infoDictionary() const { return info_; }
  nlohmann::json objectForInfoDictionaryKey(const std::string& key) const;
  // Settings.plist value for key, with the environment override applied; null when absent.
  nlohmann::json settingForKey(const std::string& key) const;
  std::optional<std::string> stringSettingForKey(const std::string& key) const;
  std::optional<std::string> pathForResourceofType(const std::string& name,
                                                   const std::string& type) const;

 private:
  std::filesystem::path folder_;
  nlohmann::json info_;
  nlohmann::json settings_;
};
