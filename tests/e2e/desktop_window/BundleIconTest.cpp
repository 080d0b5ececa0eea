// Which file of the bundle is the window's icon, from the maker's Info.plist, and what a bundle's
// icon file must be before it reaches the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/BundleIcon.h"

namespace {

using nlohmann::json;

TEST(BundleIcon, NamesTheFileInfoPlistNamesOrIconPng) {
  // The cases fix the order of look-up: CFBundleIconFile, unless it is not a string, and the
  // primary icon's list ahead of the top-level CFBundleIconFiles. The last string of a list wins,
  // so "Icon-60", 3 passes over the number and gives Icon-60.png.
  struct Case {
    const char* name;
    json info;
    std::string file;
  } cases[] = {
      {"no key", json::object(), "Icon.png"},
      {"not a dictionary", json::array({"x"}), "Icon.png"},
      {"CFBundleIconFile", {{"CFBundleIconFile", "AppIcon.png"}}, "AppIcon.png"},
      {"without its extension", {{"CFBundleIconFile", "AppIcon"}}, "AppIcon.png"},
      {"mistyped, then the next key",
       {{"CFBundleIconFile", 7}, {"CFBundleIconFiles", {"Small.png", "Large.png"}}},
       "Large.png"},
      {"the primary icon's files",
       {{"CFBundleIcons", {{"CFBundlePrimaryIcon", {{"CFBundleIconFiles", {"Icon-60", 3}}}}}},
        {"CFBundleIconFiles", {"Other.png"}}},
       "Icon-60.png"},
      {"an empty name", {{"CFBundleIconFile", ""}}, "Icon.png"},
      {"a path, left for load to refuse", {{"CFBundleIconFile", "../x.png"}}, "../x.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BundleIcon::fileName(c.info), c.file);
  }
}

TEST(BundleIcon, DecodesTheDemosIconAndRefusesWhatIsNotAWholePng) {
  const auto bundle = std::filesystem::path(CORVEL_SOURCE_DIR) / "app";
  auto icon = BundleIcon::load(bundle, json::object());
  ASSERT_TRUE(icon) << icon.error();
  // The next check reads the first two elements, so a shorter result must end the test here.
  ASSERT_GE(icon->size(), 2u);
  // The icon is its width, its height, then one element for each pixel: 2 by 2 would make 6.
  EXPECT_EQ(icon->size(), 2 + (*icon)[0] * (*icon)[1]);

  std::ifstream in(bundle / "Icon.png", std::ios::binary);
  std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // Stops when Icon.png could not be read; the half-length case would otherwise be just another
  // empty input.
  ASSERT_GT(png.size(), 100u);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string why;
  } cases[] = {
      {"empty", {}, "not a PNG that decodes"},
      {"cut among its pixels", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2),
       "not a PNG that decodes (it ends before its IEND chunk)"},
      {"over the size bound", std::vector<std::uint8_t>(BundleIcon::kMaxBytes + 1, 0),
       "larger than"},
  };
  // The oversized input is all zeros, so no PNG either; expecting "larger than" shows that the
  // size is checked before decoding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = BundleIcon::decode(c.bytes);
    ASSERT_FALSE(decoded);
    // rfind from position 0 matches only a prefix, which leaves the message free to end with
    // details.
    EXPECT_EQ(decoded.error().rfind(c.why, 0), 0u) << decoded.error();
  }
  // This path leads back to the icon loaded above, so the refusal is for the name, not the
  // contents.
  EXPECT_FALSE(BundleIcon::load(bundle, {{"CFBundleIconFile", "../app/Icon.png"}}));
}

}  // namespace
