// The app layer (Classes/, cache/, plugins/) stands on the platform alone: it names platform and
// app headers in quotes, and in angle brackets only the C++ standard library and the general
// libraries it is allowed, never an operating system's header. The plugins, in turn, never stand
// on the application above them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  std::string file;    // relative to the source tree
  std::string header;  // as written between the quotes or brackets
  bool angled = false;
};

// Every #include of the folder's sources and headers, its subfolders' included.
std::vector<Include> includesUnder(const std::string& folder, std::size_t* sources) {
  const fs::path root = fs::path(CORVEL_SOURCE_DIR);
  const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
    ++*sources;
    std::ifstream in(entry.path());
    EXPECT_TRUE(in) << entry.path();
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (!std::regex_search(line, match, directive)) continue;
      found.push_back({fs::relative(entry.path(), root).string(), match[2], match[1] == "<"});
    }
  }
  return found;
}

// A C++ standard library header: one lower-case word (<string>, <cstdio>, <string_view>).
bool isStandardLibrary(const std::string& header) {
  static const std::regex word("[a-z_]+");
  return std::regex_match(header, word);
}

TEST(PluginIncludesTest, PluginsIncludeOnlyPlatformAndPluginHeaders) {
  std::size_t sources = 0;
  std::vector<std::string> upward;
  for (const auto& include : includesUnder("plugins", &sources)) {
    if (include.angled) continue;
    if (!include.header.starts_with("platform/") && !include.header.starts_with("plugins/"))
      upward.push_back(include.file + ": " + include.header);
  }
  EXPECT_GT(sources, 0u) << "no plugin sources found";
  EXPECT_EQ(upward, std::vector<std::string>{});
}

TEST(AppLayerIncludesTest, TheAppNamesNoOperatingSystemHeader) {
  // The general libraries that the app may use directly.
  const std::set<std::string> libraries = {"nlohmann/json.hpp"};
  const std::vector<std::string> ownFolders = {"platform/", "Classes/", "cache/", "plugins/"};
  for (const std::string folder : {"Classes", "cache", "plugins"}) {
    SCOPED_TRACE(folder);
    std::size_t sources = 0;
    std::vector<std::string> refused;
    for (const auto& include : includesUnder(folder, &sources)) {
      bool allowed = false;
      if (include.angled) {
        // <sys/stat.h>, <unistd.h>, <fcntl.h>, <pthread.h>, <glib.h>: each names a system.
        allowed = isStandardLibrary(include.header) || libraries.count(include.header) > 0;
      } else {
        for (const auto& own : ownFolders) allowed = allowed || include.header.starts_with(own);
      }
      if (!allowed) refused.push_back(include.file + ": " + include.header);
    }
    EXPECT_GT(sources, 0u);
    EXPECT_EQ(refused, std::vector<std::string>{});
  }
}

TEST(AppLayerIncludesTest, TheCheckRefusesWhatAnOperatingSystemNames) {
  // The check itself: what it must refuse, and what it must let through.
  for (const char* header : {"sys/stat.h", "sys/types.h", "unistd.h", "fcntl.h", "stdlib.h",
                             "linux/inotify.h", "gtk/gtk.h"})
    EXPECT_FALSE(isStandardLibrary(header)) << header;
  for (const char* header : {"string", "cstdio", "string_view", "unordered_map"})
    EXPECT_TRUE(isStandardLibrary(header)) << header;
}

}  // namespace
