// The plugins stand on the platform (and on each other), never on the application above them:
// every header a plugin source names in quotes is one of those.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(PluginIncludesTest, PluginsIncludeOnlyPlatformAndPluginHeaders) {
  const fs::path plugins = fs::path(CORVEL_SOURCE_DIR) / "plugins";
  const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::size_t sources = 0;
  std::vector<std::string> upward;
  for (const auto& entry : fs::directory_iterator(plugins)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h") continue;
    ++sources;
    std::ifstream in(entry.path());
    ASSERT_TRUE(in) << entry.path();
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (!std::regex_search(line, match, quoted)) continue;
      const std::string header = match[1];
      if (!header.starts_with("platform/") && !header.starts_with("plugins/"))
        upward.push_back(entry.path().filename().string() + ": " + header);
    }
  }
  EXPECT_GT(sources, 0u) << "no plugin sources found under " << plugins;
  EXPECT_EQ(upward, std::vector<std::string>{});
}

}  // namespace
