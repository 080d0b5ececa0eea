#pragma once
// The app's icon, from the bundle, for its window on a desktop and the panel's home screen: the
// PNG that Info.plist names
// (CFBundleIconFile, else the last of CFBundleIcons' primary CFBundleIconFiles, else the last of
// CFBundleIconFiles), or Icon.png, decoded into what X11's _NET_WM_ICON holds: the width, the
// height, then one ARGB value a pixel, row by row, not premultiplied.
//
// The bundle is the maker's and the file outside input: a name that leaves the bundle's folder,
// a file past kMaxBytes, an image past kMaxSide pixels a side or one that is not a whole PNG is
// refused with the reason, and nothing of it is kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

class BundleIcon {
 public:
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
  static constexpr int kMaxSide = 1024;

  // The icon file's name in the bundle from its Info.plist (as JSON), or "Icon.png".
  static std::string fileName(const nlohmann::json& info);
  // The icon file's bytes, read no further than kMaxBytes; not yet known to be a PNG.
  static Result<std::vector<std::uint8_t>> readFile(const std::filesystem::path& bundle,
                                                    const nlohmann::json& info);
  // The decoded icon in _NET_WM_ICON's order; X11 carries format-32 values as longs.
  static Result<std::vector<unsigned long>> load(const std::filesystem::path& bundle,
                                                 const nlohmann::json& info);
  // The same from a PNG file's bytes.
  static Result<std::vector<unsigned long>> decode(const std::vector<std::uint8_t>& png);
};
