#pragma once
// The browser draws a title bar of its own inside an app window under most window managers (its
// "custom frame"): browser chrome in the app's window, with the browser's menu. The profile's
// preference turns it off, so that the desktop's own frame holds the title and the buttons and the
// window shows nothing but the page.
#include <filesystem>

class SystemWindowFrame {
 public:
  // Beyond this the Preferences file is not the browser's own: it is left alone.
  static constexpr std::size_t kMaxPreferencesBytes = 8u << 20;
  // Sets the preference in the profile (keeping what else the file holds); before the browser
  // starts. False when the file could not be read as JSON or written.
  static bool use(const std::filesystem::path& profileFolder);
};
