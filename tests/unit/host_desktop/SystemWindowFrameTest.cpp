// The browser's profile asks for the desktop's window frame, whatever the profile held before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "host/chromium/SystemWindowFrame.h"

namespace {

namespace fs = std::filesystem;

// The preference is merged into what the profile holds, and a "browser" value that is no
// dictionary is replaced by one. A file that is not JSON, or whose top level is not a dictionary,
// gives false and is left untouched.
TEST(SystemWindowFrame, SetsThePreferenceAndKeepsTheRestOfTheProfile) {
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path root = fs::temp_directory_path() / ("corvel-frame-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    bool ok;
    std::string after;  // the file's JSON afterwards (compared as JSON); empty: left as it was
  } cases[] = {
      {"a new profile", std::nullopt, true, R"({"browser":{"custom_chrome_frame":false}})"},
      {"other preferences kept", R"({"browser":{"x":1},"intl":{"accept_languages":"zh"}})", true,
       R"({"browser":{"x":1,"custom_chrome_frame":false},"intl":{"accept_languages":"zh"}})"},
      {"turned on before", R"({"browser":{"custom_chrome_frame":true}})", true,
       R"({"browser":{"custom_chrome_frame":false}})"},
      {"a mistyped value", R"({"browser":{"custom_chrome_frame":"yes"}})", true,
       R"({"browser":{"custom_chrome_frame":false}})"},
      {"browser not a dictionary", R"({"browser":[1]})", true,
       R"({"browser":{"custom_chrome_frame":false}})"},
      {"not JSON", "{\"browser\":", false, ""},
      {"not a dictionary", "[]", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from nothing keeps one case's file out of the next. For a new profile not even the
    // "Default" directory exists, so use() has to create it.
    fs::remove_all(root);
    const auto file = root / "Default" / "Preferences";
    if (c.before) {
      fs::create_directories(file.parent_path());
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // use() reads it.
      std::ofstream(file) << *c.before;
    }
    EXPECT_EQ(SystemWindowFrame::use(root), c.ok);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // A refused file is compared as text, byte for byte. A changed one is compared as JSON, so key
    // order and spacing do not matter, and a result that does not parse fails the comparison
    // without throwing.
    if (c.after.empty())
      EXPECT_EQ(text.str(), c.before.value_or(""));
    else
      EXPECT_EQ(nlohmann::json::parse(text.str(), nullptr, false), nlohmann::json::parse(c.after));
  }
  fs::remove_all(root);
}

}  // namespace
