#pragma once
// `corvel --new DIR`: a bundle to start an app from, in a folder that is new or empty. Its files
// are built into the program (bundleTemplateFiles), so an installed corvel writes the same ones:
// Info.plist and Settings.plist with each key the maker chooses marked, a page that calls each
// native service, shell.js and its TypeScript declarations, an icon, and a flow that passes.
#include <filesystem>
#include <optional>
#include <string>

class NewBundle {
 public:
  // The one-line reason nothing was written, else none.
  static std::optional<std::string> write(const std::filesystem::path& folder);
};
