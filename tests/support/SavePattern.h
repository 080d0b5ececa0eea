#pragma once
// What the saving writer of tests/helpers/store_writer.cpp writes in generation g, so that a
// test can tell a whole file of some generation from a torn one.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/ImageFixtures.h"

namespace save_pattern {

inline constexpr const char* kDefaultsKey = "pushtoken";
inline constexpr const char* kGenerationKey = "generation";

inline std::filesystem::path defaultsPath(const std::filesystem::path& folder) {
  return folder / "com.corvel.app.plist";
}
inline std::filesystem::path deviceFilePath(const std::filesystem::path& folder) {
  return folder / "device.json";
}
// The same contents as the device file, written behind the changes as the application writes
// its own (a CoalescingSaver).
inline std::filesystem::path deferredDeviceFilePath(const std::filesystem::path& folder) {
  return folder / "device-deferred.json";
}
inline std::filesystem::path imageFolder(const std::filesystem::path& folder) {
  return folder / "ImageCache";
}

// Some tens of kilobytes each, so that a write takes long enough for kills to land inside it.
inline std::string defaultsValue(long g) {
  std::string value;
  for (int i = 0; i < 2000; ++i) value += std::to_string(g) + (i % 2 ? "-" : ":");
  return value;
}

inline nlohmann::json deviceContents(long g) {
  nlohmann::json contents = {{"generation", g}, {"badge", g % 100}};
  for (int i = 0; i < 400; ++i) contents["notifications"].push_back({{"id", i}, {"fire", g}});
  return contents;
}

// Three keys taking turns, each picture of a size its generation sets.
inline std::string pictureKey(long g) {
  return "http://pictures.test/" + std::to_string(g % 3) + ".png";
}
inline std::uint32_t pictureWidth(long g) {
  return 40 + static_cast<std::uint32_t>(g % 50);
}
inline std::vector<std::uint8_t> picture(long g) {
  return fixtures::png(pictureWidth(g), 60);
}

}  // namespace save_pattern
