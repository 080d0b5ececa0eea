#pragma once
// The URL types the bundle declares (Info.plist's CFBundleURLTypes: each a dict with
// CFBundleURLName and CFBundleURLSchemes), which the phone's OS registers for the app, so that
// another app's `scheme://...` reaches it. The file is the maker's and read as it comes: what is
// not a dict or not a text is left out, and the lists are bounded.
#include <nlohmann/json.hpp>

class AppURLTypes {
 public:
  static constexpr std::size_t kMaxTypes = 64;
  static constexpr std::size_t kMaxSchemes = 64;

  // [{"name": ..., "schemes": [...]}] from an Info.plist as JSON; schemes in lower case, as URL
  // schemes compare.
  static nlohmann::json fromInfo(const nlohmann::json& info);
};
