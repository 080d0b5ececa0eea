#pragma once
// Which plugin class serves each service name the page calls, and which plugins are made as soon
// as the web view exists. It is the "Plugins" dictionary of the bundle's settings:
//
//   "Plugins": {
//     "LocalNotification": {"class": "LocalNotification", "onload": true},
//     "SMSMsgPlugin": "SMSMsgPlugin"
//   }
//
// A plain string names the class; a dictionary has "class" (the service name when absent) and
// "onload" (false when absent). Entries of any other shape are skipped with a log line.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class PluginConfiguration {
 public:
  struct Entry {
    std::string service;
    std::string className;
    bool onload = false;
  };

  PluginConfiguration() = default;
  static PluginConfiguration fromJson(const nlohmann::json& plugins);
  // The "Plugins" setting of the main bundle (empty when there is none).
  static PluginConfiguration fromMainBundle();

  std::optional<std::string> classNameForService(const std::string& service) const;
  // In service-name order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};
