// The page's reference (docs/page-reference.md) and the new bundle's declarations (shell.d.ts)
// name every action that the plugin configuration registers, and no other, so that neither can
// drift from the plugins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "Classes/AppRegistration.h"
#include "platform/foundation/PropertyList.h"
#include "platform/webshell/PluginRegistry.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each service of a Settings.plist's plugin configuration with the actions its class registers.
std::map<std::string, std::set<std::string>> registeredActions(const fs::path& settings) {
  std::map<std::string, std::set<std::string>> services;
  auto list = PropertyList::readFile(settings);
  if (!list || !list->contains("Plugins")) return services;
  for (const auto& [service, entry] : (*list)["Plugins"].items()) {
    const std::string className =
        entry.is_string() ? entry.get<std::string>() : entry.value("class", std::string());
    auto plugin = PluginRegistry::make(className, nullptr);
    EXPECT_TRUE(plugin) << service << ": no class " << className;
    if (!plugin) continue;
    for (const auto& action : plugin->actionNames()) services[service].insert(action);
  }
  return services;
}

TEST(PageReference, NamesEveryActionThePluginConfigurationRegistersAndNoOther) {
  registerAppClasses();
  const fs::path source(CORVEL_SOURCE_DIR);
  const auto services = registeredActions(source / "app/Settings.plist");
  ASSERT_EQ(services.size(), 3u);
  // The new bundle registers the same.
  EXPECT_EQ(registeredActions(source / "host/install/template/Settings.plist"), services);

  const std::string reference = readText(source / "docs/page-reference.md");
  const std::string declarations = readText(source / "host/install/template/shell.d.ts");
  ASSERT_FALSE(reference.empty());
  ASSERT_FALSE(declarations.empty());
  for (const auto& [service, actions] : services) {
    EXPECT_NE(reference.find("### `" + service + "`"), std::string::npos) << service;
    // The service's block of declarations: from its name to the next service's.
    auto from = declarations.find("\n  " + service + ": {");
    ASSERT_NE(from, std::string::npos) << service;
    const std::string block = declarations.substr(from, declarations.find("\n  };", from) - from);
    std::set<std::string> declared;
    const std::regex member(R"(\n    (\w+): \{ args:)");
    for (std::sregex_iterator it(block.begin(), block.end(), member), end; it != end; ++it)
      declared.insert((*it)[1]);
    EXPECT_EQ(declared, actions) << service;
    // Each action is a row of the reference's table, and each row an action.
    std::set<std::string> documented;
    const std::regex row("\\n\\| `" + service + "\\.(\\w+)` \\|");
    for (std::sregex_iterator it(reference.begin(), reference.end(), row), end; it != end; ++it)
      documented.insert((*it)[1]);
    EXPECT_EQ(documented, actions) << service;
  }
}

}  // namespace
