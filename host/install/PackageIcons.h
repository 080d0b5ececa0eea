#pragma once
// The app's icon at the desktop's sizes (hicolor/<n>x<n>/apps/<id>.png), made from the bundle's
// one picture: the file that BundleIcon finds and checks for the window, so that the menu and the
// window show the same icon and the package refuses what the window would.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class PackageIcons {
 public:
  // The sizes a desktop asks for, in pixels a side.
  static const std::vector<int>& sizes();
  // Writes <folder>/<n>x<n>/apps/<id>.png for each size; the reason it wrote none, else none.
  static std::optional<std::string> write(const std::filesystem::path& bundle,
                                          const nlohmann::json& info, const std::string& id,
                                          const std::filesystem::path& folder);
};
