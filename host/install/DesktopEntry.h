#pragma once
// The desktop's menu entry for an app bundle (a freedesktop.org `.desktop` file), written from
// the bundle's Info.plist at build time: its name (CFBundleDisplayName, else CFBundleName), and one
// x-scheme-handler MIME type for each URL scheme the bundle declares (CFBundleURLTypes), so that
// the desktop opens `scheme://...` with `corvel --desktop URL`. The plist is the maker's file:
// what is malformed there is left out, never written into the entry.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class DesktopEntry {
 public:
  // `id` names the icon and the window class (StartupWMClass) the app's window carries;
  // `command` is the installed command that starts it, found on PATH (a Debian package name, so
  // nothing in it needs quoting). None when the bundle has no name to show.
  static std::optional<std::string> fromInfo(const nlohmann::json& info, const std::string& id,
                                             const std::string& command = "corvel");

  // Whether `scheme` is a URL scheme as URLs write it: a letter, then letters, digits, + - .
  static bool isScheme(const std::string& scheme);
  // `text` as a desktop entry's string value: one line, with \s \n \t \r \\ escaped.
  static std::string escapeValue(const std::string& text);
};
