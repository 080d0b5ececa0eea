// The URL types a bundle declares: read as the maker wrote them, whatever else the file holds,
// and the demo bundle declares every scheme that a share target comes back with.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/AppURLTypes.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/services/ShareService.h"

namespace {

using nlohmann::json;

TEST(AppURLTypes, ReadsEachDeclaredTypeAndLeavesOutWhatIsNotOne) {
  struct Case {
    const char* what;
    json info;
    json types;
  };
  // Schemes come back in lower case, "Corvel" as "corvel". In the last case the entry that is a
  // plain text is dropped, while the two dicts stay even with nothing usable in them: the name 3
  // becomes null, the schemes lose 4, "" and null, and a scheme list that is the text "c" becomes
  // empty.
  const Case cases[] = {
      {"one type",
       {{"CFBundleURLTypes", {{{"CFBundleURLName", "app"}, {"CFBundleURLSchemes", {"Corvel"}}}}}},
       {{{"name", "app"}, {"schemes", {"corvel"}}}}},
      {"none declared", json::object(), json::array()},
      {"not an array", {{"CFBundleURLTypes", "corvel"}}, json::array()},
      {"not an object at all", json::array({1, 2}), json::array()},
      {"entries that are not dicts, names and schemes that are not texts",
       {{"CFBundleURLTypes",
         {"corvel",
          {{"CFBundleURLName", 3}, {"CFBundleURLSchemes", {"a", 4, "", nullptr, "B"}}},
          {{"CFBundleURLSchemes", "c"}}}}},
       {{{"name", nullptr}, {"schemes", {"a", "b"}}},
        {{"name", nullptr}, {"schemes", json::array()}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AppURLTypes::fromInfo(c.info), c.types);
  }
}

// Both limits must lie at or below 1000 for this input to reach them. The types are cut as well as
// the schemes within one type.
TEST(AppURLTypes, AreBoundedHoweverManyTheFileDeclares) {
  json schemes = json::array();
  for (int i = 0; i < 1000; ++i) schemes.push_back("s" + std::to_string(i));
  json types = json::array();
  for (int i = 0; i < 1000; ++i) types.push_back({{"CFBundleURLSchemes", schemes}});
  auto read = AppURLTypes::fromInfo({{"CFBundleURLTypes", types}});
  // Stops the test on a wrong size, so that read[0] below exists.
  ASSERT_EQ(read.size(), AppURLTypes::kMaxTypes);
  EXPECT_EQ(read[0]["schemes"].size(), AppURLTypes::kMaxSchemes);
}

TEST(AppURLTypes, TheDemoBundleDeclaresItsOwnSchemeAndEveryShareTargetsReturn) {
  const auto folder = std::filesystem::path(CORVEL_SOURCE_DIR) / "app";
  // The bundle folder is process-wide, so it is kept here and put back once the share service has
  // been asked.
  const auto previous = ns::Environment::bundleFolder();
  ns::Environment::setBundleFolder(folder);
  // The key is set before the schemes are asked for, and the result is held in returns before
  // reset clears the service.
  ShareService::setAppKey(NSBundle::mainBundle()->stringSettingForKey("ShareAppKey").value_or(""));
  auto returns = ShareService::returnSchemes();
  ShareService::reset();
  ns::Environment::setBundleFolder(previous);

  std::vector<std::string> declared;
  // Reads the folder through a bundle of its own, because the environment has already been set
  // back.
  for (const auto& type : AppURLTypes::fromInfo(NSBundle(folder).infoDictionary()))
    for (const auto& scheme : type["schemes"]) declared.push_back(scheme.get<std::string>());
  // "corvel" on the phone, "corvel-demo" on a desktop, whose menu entry registers it.
  for (const char* own : {"corvel", "corvel-demo"})
    EXPECT_NE(std::find(declared.begin(), declared.end(), own), declared.end()) << own;
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(returns.empty());
  for (const auto& scheme : returns)
    EXPECT_NE(std::find(declared.begin(), declared.end(), scheme), declared.end()) << scheme;
}

}  // namespace
