#pragma once
// Where an app keeps its device when no --device names one: $XDG_DATA_HOME/<the app's id>.
//
// Before each app's device was named by its id, every app kept it in one folder, "corvel", and
// the only app that could be installed then was the demo. The first time the demo starts without a
// folder of its own, that folder becomes its own (renamed, not copied), so that an upgrade loses
// nobody's page storage, badge or notifications. No other app takes it: its contents were never
// theirs as an installed app.
#include <filesystem>
#include <string>

struct DeviceFolder {
  std::filesystem::path path;
  std::string note;  // one line when the earlier folder was taken over (or could not be)

  static constexpr const char* kSharedFolderName = "corvel";
  static constexpr const char* kAppOfTheSharedFolder = "com.corvel.mobile";

  // `dataHome` is $XDG_DATA_HOME's folder (ns::Environment::defaultDeviceFolder's parent).
  static DeviceFolder forApp(const std::filesystem::path& dataHome, const std::string& appId);
};
