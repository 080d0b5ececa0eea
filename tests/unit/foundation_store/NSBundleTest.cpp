/*
 * Exercises how a bundle loads its two property lists, answers settings with overrides from the
 * environment, and finds resource files. Tests write files into the fixture's bundle folder, then
 * build a private NSBundle or ask for the shared one. Loading happens in the constructor, so a
 * test that checks log lines starts its LogCapture before it builds the bundle. The shared bundle
 * keeps what it read until the bundle folder changes or reloadMainBundle is called.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "StoreFixture.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/PropertyList.h"

namespace {

using nlohmann::json;

// Sets an environment variable for one test and removes it afterwards.
class ScopedEnv {
 public:
  // The 1 lets setenv replace an existing value. That value is not remembered, so the variable
  // ends up unset even if it was set before the test.
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    setenv(name_.c_str(), value, 1);
  }
  ~ScopedEnv() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

class NSBundleTest : public StoreFixture {
 protected:
  // A failed ASSERT returns from this helper only; the calling test records the failure and runs
  // on.
  void writeInfo(const json& info) {
    ASSERT_TRUE(PropertyList::writeFile(bundle_ / "Info.plist", info));
  }
  void writeSettings(const json& settings) {
    ASSERT_TRUE(PropertyList::writeFile(bundle_ / "Settings.plist", settings));
  }
};

TEST_F(NSBundleTest, ReadsIdentityFromInfoPlist) {
  json info = {
      {"CFBundleIdentifier", "com.example.corvel"},
      {"CFBundleShortVersionString", "2.3"},
      {"CFBundleVersion", "230"},
      {"CFBundleDisplayName", "光"},
      {"CFBundleName", "Corvel"},
      {"UISupportedInterfaceOrientations",
       json::array({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft"})}};
  writeInfo(info);
  writeSettings(json::object());
  auto bundle = NSBundle::mainBundle();
  EXPECT_EQ(bundle->bundlePath(), bundle_);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.example.corvel");
  // Whole-dictionary equality covers the round trip through the file, including the non-ASCII
  // display name and the nested array.
  EXPECT_EQ(bundle->infoDictionary(), info);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), "2.3");
  // An unknown key yields a null value, not an empty string.
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Missing").is_null());
  EXPECT_EQ(bundle->webContentPath(), bundle_ / "www");
}

TEST_F(NSBundleTest, MainBundleFollowsTheBundleFolder) {
  writeInfo({{"CFBundleIdentifier", "first"}});
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "first");
  EXPECT_EQ(NSBundle::mainBundle(), NSBundle::mainBundle());  // read once

  auto other = root_ / "other";
  ASSERT_TRUE(PropertyList::writeFile(other / "Info.plist", {{"CFBundleIdentifier", "second"}}));
  // Changing the folder is enough to replace the shared bundle; no reload call is needed.
  ns::Environment::setBundleFolder(other);
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "second");

  // A rewritten file in the same folder goes unnoticed: the identifier stays "second" until the
  // explicit reload below.
  ASSERT_TRUE(PropertyList::writeFile(other / "Info.plist", {{"CFBundleIdentifier", "third"}}));
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "second");
  NSBundle::reloadMainBundle();
  EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "third");
}

TEST_F(NSBundleTest, MissingOrBrokenPlistsGiveEmptyDictionariesAndOneLogLineEach) {
  // expectedLines is compared whole and in order, the Info.plist line before the Settings.plist
  // one. A row with one good file must therefore log exactly one line.
  struct Case {
    const char* name;
    std::optional<std::string> infoBytes;  // nullopt: no file
    std::optional<std::string> settingsBytes;
    std::vector<std::string> expectedLines;
  } cases[] = {
      {"both missing",
       std::nullopt,
       std::nullopt,
       {"NSBundle: " + (bundle_ / "Info.plist").string() + " is missing; using an empty dictionary",
        "NSBundle: " + (bundle_ / "Settings.plist").string() +
            " is missing; using an empty dictionary"}},
      {"garbage settings",
       PropertyList::serialize({{"CFBundleIdentifier", "x"}}),
       std::string("<plist><dict><key>ShareAppKey</key><string>0123456789abcdef01234567"),
       {"NSBundle: " + (bundle_ / "Settings.plist").string() +
        " is not a property-list dictionary; using an empty dictionary"}},
      {"array as info",
       PropertyList::serialize(json::array({"a"})),
       PropertyList::serialize(json::object()),
       {"NSBundle: " + (bundle_ / "Info.plist").string() +
        " is not a property-list dictionary; using an empty dictionary"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row wrote, since nullopt means the file must be absent. Removing a
    // file that is not there is no error.
    std::filesystem::remove(bundle_ / "Info.plist");
    std::filesystem::remove(bundle_ / "Settings.plist");
    if (c.infoBytes) writeText(bundle_ / "Info.plist", *c.infoBytes);
    if (c.settingsBytes) writeText(bundle_ / "Settings.plist", *c.settingsBytes);
    // Has to exist before the bundle, whose constructor logs the lines.
    ns::LogCapture log;
    NSBundle bundle(bundle_);
    EXPECT_EQ(log.lines(), c.expectedLines);
    // The torn settings text does contain ShareAppKey and the start of a value, yet the key must
    // read as null: nothing is salvaged from a file that fails to parse.
    EXPECT_TRUE(bundle.settingForKey("ShareAppKey").is_null());
    // Skips the row with a valid Info.plist, whose dictionary is not empty. The array row lacks
    // the identifier in its bytes, so it is checked.
    if (!c.infoBytes || c.infoBytes->find("CFBundleIdentifier") == std::string::npos) {
      EXPECT_EQ(bundle.infoDictionary(), json::object());
    }
  }
}

TEST_F(NSBundleTest, EnvironmentOverridesStringSettingsWithoutLoggingThem) {
  // Equals the override in both the ShareAppKey and the Plugins row, so the log search at the end
  // covers an override that is used and one that is ignored.
  const std::string secret = "ffffeeeeddddccccbbbbaaaa";
  writeSettings({{"ShareAppKey", "0123456789abcdef01234567"},
                 {"LookupURL", "http://127.0.0.1/lookup"},
                 {"Plugins", json{{"LocalNotification", "LocalNotification"}}}});
  // A null env leaves the file's value in force, while an empty one is a real override and gives
  // "". SecondHost shows that an override can supply a setting the file lacks. Plugins is a
  // dictionary, so its override is dropped and the file's value stays.
  struct Case {
    const char* key;
    const char* env;  // nullptr: not set
    json expected;
  } cases[] = {
      {"ShareAppKey", nullptr, "0123456789abcdef01234567"},
      {"ShareAppKey", "ffffeeeeddddccccbbbbaaaa", "ffffeeeeddddccccbbbbaaaa"},
      {"ShareAppKey", "", ""},
      {"SecondHost", "m.example.com", "m.example.com"},  // not in the file
      {"SecondHost", nullptr, nullptr},
      {"Plugins", "ffffeeeeddddccccbbbbaaaa", json{{"LocalNotification", "LocalNotification"}}},
  };
  ns::LogCapture log;
  // One bundle serves all rows although the variables change after it is built, so settingForKey
  // has to consult the environment on each call.
  NSBundle bundle(bundle_);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << "=" << (c.env ? c.env : "(unset)"));
    // Lives until the end of the loop body, so both lookups below see the variable and the next
    // row does not. The unset SecondHost row relies on this, as the row before it sets the same
    // variable.
    std::optional<ScopedEnv> env;
    if (c.env) env.emplace(std::string("CORVEL_SETTING_") + c.key, c.env);
    EXPECT_EQ(bundle.settingForKey(c.key), c.expected);
    auto text = bundle.stringSettingForKey(c.key);
    // Text is present exactly when the setting is a string. An empty string counts as present; a
    // dictionary or a null does not.
    EXPECT_EQ(text.has_value(), c.expected.is_string());
  }
  // The key of an ignored override is named; no value of any setting ever is.
  EXPECT_TRUE(log.contains(
      "NSBundle: CORVEL_SETTING_Plugins is ignored: the setting Plugins is not a string or an "
      "array of strings"));
  // Looks for only the first sixteen characters of the file's value, so a line that prints it
  // shortened is caught too.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("0123456789abcdef"), std::string::npos) << line;
  }
}

TEST_F(NSBundleTest, EnvironmentReplacesAnArrayOfStringsWithItsWords) {
  // Braces around a single string build a one-element json array here; parentheses would build a
  // plain string.
  writeSettings({{"BridgeOrigins", json{"https://a.example"}},
                 {"Empty", json::array()},
                 {"Mixed", json{"a", 1}}});
  // Words are split at runs of whitespace: two spaces, a tab and a final newline still give three
  // entries and no empty one. An empty or blank override gives an empty array. An empty array in
  // the file counts as an array of strings, so "x" replaces it, but the number in Mixed blocks its
  // override.
  struct Case {
    const char* key;
    const char* env;
    json expected;
  } cases[] = {
      {"BridgeOrigins", nullptr, json{"https://a.example"}},
      {"BridgeOrigins", "https://b.example  https://c.example\thttps://d.example\n",
       json{"https://b.example", "https://c.example", "https://d.example"}},
      {"BridgeOrigins", "", json::array()},
      {"BridgeOrigins", "   ", json::array()},
      {"Empty", "x", json{"x"}},
      {"Mixed", "x y", json{"a", 1}},  // not an array of strings: kept, the key logged
  };
  ns::LogCapture log;
  NSBundle bundle(bundle_);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << "=" << (c.env ? c.env : "(unset)"));
    std::optional<ScopedEnv> env;
    if (c.env) env.emplace(std::string("CORVEL_SETTING_") + c.key, c.env);
    EXPECT_EQ(bundle.settingForKey(c.key), c.expected);
  }
  EXPECT_TRUE(log.contains(
      "NSBundle: CORVEL_SETTING_Mixed is ignored: the setting Mixed is not a string or an array "
      "of strings"));
}

TEST_F(NSBundleTest, FindsResourcesInTheBundleThenInWww) {
  // An empty file is no property list, but looking it up as a resource only needs it to exist.
  writeText(bundle_ / "Settings.plist", "");
  writeText(bundle_ / "www/index.html", "<html>");
  writeText(bundle_ / "www/js/shell.js", "//");
  writeText(bundle_ / "both.txt", "top");
  writeText(bundle_ / "www/both.txt", "www");
  writeText(root_ / "outside.txt", "no");
  NSBundle bundle(bundle_);
  struct Case {
    const char* name;
    const char* type;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"index", "html", bundle_ / "www/index.html"},
      {"Settings", "plist", bundle_ / "Settings.plist"},
      {"both", "txt", bundle_ / "both.txt"},
      {"js/shell", ".js", bundle_ / "www/js/shell.js"},
      {"index.html", "", bundle_ / "www/index.html"},
      {"www", "", std::nullopt},  // a folder is not a resource
      {"missing", "png", std::nullopt},
      {"../outside", "txt", std::nullopt},
      {"/etc/hostname", "", std::nullopt},
      {"", "html", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " . " << c.type);
    auto found = bundle.pathForResourceofType(c.name, c.type);
    // Once presence agrees, a found path implies an expected one, so the dereference of c.expected
    // below is valid.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(*found, c.expected->string());
    }
  }
}

}  // namespace
