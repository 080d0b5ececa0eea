/*
 * Checks the desktop entry text that DesktopEntry::fromInfo builds from a bundle's property list
 * and an application id. Most tests make a small property list in JSON, build the entry and read
 * single keys back with valueOf; the last one uses the demo app's real Info.plist. Together they
 * pin down which schemes are registered, how the name is chosen, escaped and cut, and when there
 * is no entry at all.
 */
#include <gtest/gtest.h>

#include "host/install/DesktopEntry.h"
#include "platform/foundation/PropertyList.h"

namespace {

using nlohmann::json;

// The value of `key` in the entry's text, or none.
std::optional<std::string> valueOf(const std::string& entry, const std::string& key) {
  // The leading newline ties the key to the start of a line, so "Name" cannot match the end of a
  // longer key.
  const std::string start = "\n" + key + "=";
  auto at = entry.find(start);
  if (at == std::string::npos) return std::nullopt;
  at += start.size();
  return entry.substr(at, entry.find('\n', at) - at);
}

// Makes one URL type for each inner list, so a test can spread schemes over several types or
// repeat them.
json types(const std::vector<std::vector<std::string>>& schemeLists) {
  json out = json::array();
  for (const auto& list : schemeLists) out.push_back({{"CFBundleURLSchemes", json(list)}});
  return out;
}

// Schemes are lowercased before duplicates are dropped, across all types: "A+b.c-d" and "a+B.c-d"
// leave one handler, a+b.c-d. With no usable scheme the MimeType key is absent, not empty, and
// malformed types are skipped without losing the entry.
TEST(DesktopEntry, EachDeclaredSchemeIsAHandlerOnce) {
  struct Case {
    json urlTypes;
    std::optional<std::string> mimeType;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {types({{}}), std::nullopt},
      {types({{"corvel", "corvel-demo"}}), "x-scheme-handler/corvel;x-scheme-handler/corvel-demo;"},
      {types({{"A+b.c-d"}, {"a+B.c-d", "wx5f3c"}}),
       "x-scheme-handler/a+b.c-d;x-scheme-handler/wx5f3c;"},
      // Not schemes: what a URL cannot start with never reaches the entry.
      {types({{"9lives", "has space", "semi;colon", "line\nbreak", "", "ok"}}),
       "x-scheme-handler/ok;"},
      {json::array({"not a dict", {{"CFBundleURLSchemes", "not a list"}}}), std::nullopt},
  };
  for (const auto& c : cases) {
    json info = {{"CFBundleDisplayName", "Demo"}};
    // A null row leaves the key out altogether, which is the case of an app that declares no URL
    // types.
    if (!c.urlTypes.is_null()) info["CFBundleURLTypes"] = c.urlTypes;
    auto entry = DesktopEntry::fromInfo(info, "corvel-demo");
    ASSERT_TRUE(entry) << info.dump();
    EXPECT_EQ(valueOf(*entry, "MimeType"), c.mimeType) << info.dump();
  }
}

TEST(DesktopEntry, TheDesktopStartsItOverDBusByItsId) {
  auto entry = DesktopEntry::fromInfo({{"CFBundleDisplayName", "Demo"}}, "com.corvel.mobile");
  ASSERT_TRUE(entry);
  EXPECT_EQ(valueOf(*entry, "DBusActivatable"), "true");
  // Where the desktop does not activate over D-Bus, it still runs the command.
  EXPECT_EQ(valueOf(*entry, "Exec"), "corvel --desktop %u");
}

// The display name wins over CFBundleName unless it is blank or not a string. With neither, or
// when the info is not an object, there is no entry. Newline, tab, backslash and a leading blank
// are written as escapes, and the control character \x01 is dropped.
TEST(DesktopEntry, TheNameIsTheBundlesOnOneLine) {
  const std::pair<json, std::optional<std::string>> cases[] = {
      {{{"CFBundleDisplayName", "提示 App"}, {"CFBundleName", "Other"}}, "提示 App"},
      {{{"CFBundleName", "Fallback"}}, "Fallback"},
      {{{"CFBundleDisplayName", "  "}, {"CFBundleName", "Fallback"}}, "Fallback"},
      {{{"CFBundleDisplayName", 7}, {"CFBundleName", "Fallback"}}, "Fallback"},
      {{{"CFBundleDisplayName", "two\nlines\\ and\ttab\x01"}}, "two\\nlines\\\\ and\\ttab"},
      {{{"CFBundleDisplayName", " lead"}}, "\\slead"},
      {json::object(), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [info, name] : cases) {
    auto entry = DesktopEntry::fromInfo(info, "corvel-demo");
    EXPECT_EQ(entry.has_value(), name.has_value()) << info.dump();
    // The EXPECT above does not stop the test, so both sides are checked again before they are
    // dereferenced.
    if (entry && name) {
      EXPECT_EQ(valueOf(*entry, "Name"), name) << info.dump();
    }
  }
  auto longName = DesktopEntry::fromInfo({{"CFBundleDisplayName", std::string(1000, 'n')}}, "x");
  ASSERT_TRUE(longName);
  EXPECT_EQ(valueOf(*longName, "Name"), std::string(256, 'n'));
  // Three bytes a character: the cut falls before the one that would cross the bound.
  std::string wide;
  // 100 characters of 3 bytes make 300 bytes. Under the 256-byte bound 85 of them fit, which is
  // 255 bytes; a cut at 256 would split the next one and leave invalid UTF-8.
  for (int i = 0; i < 100; ++i) wide += "提";
  auto longWide = DesktopEntry::fromInfo({{"CFBundleDisplayName", wide}}, "x");
  ASSERT_TRUE(longWide);
  EXPECT_EQ(valueOf(*longWide, "Name"), wide.substr(0, 255));
}

TEST(DesktopEntry, StartsTheDesktopAppWithTheWindowClassAndIconOfItsId) {
  auto entry = DesktopEntry::fromInfo({{"CFBundleDisplayName", "Demo"}}, "corvel-demo");
  ASSERT_TRUE(entry);
  // Searching backwards from position 0 can match only at the very start, so nothing may come
  // before the group header.
  EXPECT_EQ(entry->rfind("[Desktop Entry]\n", 0), 0u);
  const std::pair<const char*, const char*> keys[] = {
      {"Type", "Application"},           {"Exec", "corvel --desktop %u"}, {"Icon", "corvel-demo"},
      {"StartupWMClass", "corvel-demo"}, {"Terminal", "false"},
  };
  for (const auto& [key, value] : keys) EXPECT_EQ(valueOf(*entry, key), value) << key;
  EXPECT_TRUE(valueOf(*entry, "Categories")) << *entry;
}

TEST(DesktopEntry, TheDemoBundlesEntryRegistersItsOwnScheme) {
  auto info =
      PropertyList::readFile(std::filesystem::path(CORVEL_SOURCE_DIR) / "app" / "Info.plist");
  ASSERT_TRUE(info);
  auto entry = DesktopEntry::fromInfo(*info, "corvel-demo");
  ASSERT_TRUE(entry);
  EXPECT_EQ(valueOf(*entry, "Name"), (*info)["CFBundleDisplayName"].get<std::string>());
  // The closing semicolon makes the scheme match to its end, so a longer one with the same
  // beginning does not count. Without a MimeType key the empty fallback fails the check instead of
  // throwing.
  EXPECT_NE(valueOf(*entry, "MimeType").value_or("").find("x-scheme-handler/corvel-demo;"),
            std::string::npos);
}

}  // namespace
