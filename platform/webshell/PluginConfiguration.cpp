/*
 * Reads the plugin dictionary into a list of entries and finds a class in it by service name. A
 * malformed entry costs only itself, while a setting that is not a dictionary leaves the list
 * empty.
 */
#include "platform/webshell/PluginConfiguration.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

PluginConfiguration PluginConfiguration::fromJson(const nlohmann::json& plugins) {
  PluginConfiguration configuration;
  // Null counts as not configured, so it gives an empty list without the log line that another
  // wrong type gets.
  if (plugins.is_null()) return configuration;
  if (!plugins.is_object()) {
    NSLog("Plugins setting is not a dictionary; no plugins are configured");
    return configuration;
  }
  for (const auto& [service, value] : plugins.items()) {
    // Starts with the service name as the class and onload off, so an entry A holding only
    // "onload": true makes class A at once.
    Entry entry{service, service, false};
    if (value.is_string()) {
      entry.className = value.get<std::string>();
    } else if (value.is_object()) {
      auto className = value.find("class");
      auto onload = value.find("onload");
      // An absent member is fine, but one of the wrong type rejects the whole entry instead of
      // falling back to the default: "onload": 1 is skipped.
      bool classOK = className == value.end() ||
                     (className->is_string() && !className->get_ref<const std::string&>().empty());
      bool onloadOK = onload == value.end() || onload->is_boolean();
      if (!classOK || !onloadOK) {
        NSLog("Plugins setting: skipping the malformed entry %@", service);
        continue;
      }
      if (className != value.end()) entry.className = className->get<std::string>();
      if (onload != value.end()) entry.onload = onload->get<bool>();
    } else {
      NSLog("Plugins setting: skipping the malformed entry %@", service);
      continue;
    }
    // Catches an empty plain string, and an empty service name that was taken as the class.
    if (entry.className.empty()) {
      NSLog("Plugins setting: skipping the malformed entry %@", service);
      continue;
    }
    configuration.entries_.push_back(std::move(entry));
  }
  return configuration;
}

PluginConfiguration PluginConfiguration::fromMainBundle() {
  auto bundle = NSBundle::mainBundle();
  return bundle ? fromJson(bundle->settingForKey("Plugins")) : PluginConfiguration();
}

std::optional<std::string> PluginConfiguration::classNameForService(
    const std::string& service) const {
  // Services come from the keys of one JSON object and so are unique: the first match is the only
  // one.
  for (const auto& entry : entries_)
    if (entry.service == service) return entry.className;
  return std::nullopt;
}
