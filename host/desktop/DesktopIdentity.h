#pragma once
// Who the app is on a desktop, read from the bundle's Info.plist in one place: the application id
// that makes it a single instance on the session bus and names its installed ".desktop" file, its
// icon and its window class (StartupWMClass), by which docks, notification servers and the
// feedback daemon key the app; the name a person sees; the URL schemes it answers. The installed
// .desktop file is made from the same values.
#include <nlohmann/json.hpp>
#include <set>
#include <string>

struct DesktopIdentity {
  std::string applicationId;  // a valid D-Bus well-known name
  std::string windowClass;
  std::string displayName;
  std::string iconName;           // the icon's name in the icon theme
  std::string desktopEntry;       // the .desktop file's id: its name without the suffix
  std::set<std::string> schemes;  // lower case

  // From an Info.plist as JSON, which is the maker's file: anything missing or mistyped falls
  // back to a usable value.
  static DesktopIdentity fromInfo(const nlohmann::json& info);
  // `id` made a D-Bus well-known name: at least two elements of [A-Za-z0-9_-] not starting
  // with a digit, at most 255 characters.
  static std::string busName(const std::string& id);
};
