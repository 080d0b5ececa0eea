#include "host/phone/DeviceSettingSources.h"

void DeviceSettingSources::started(const DeviceSettings& fromFile,
                                   const std::optional<std::string>& pushFailure,
                                   const HostOptions& options) {
  const DeviceSettings defaults;
  // The file holds every setting once a run has saved it, so a value that is the default's reads
  // as the default: what a person wants to know is whether anyone changed it.
  auto kept = [&](bool differs) { return differs ? "device file" : "default"; };
  sources_ = {
      {"systemVersion", kept(fromFile.systemVersion != defaults.systemVersion)},
      {"model", kept(fromFile.model != defaults.model)},
      {"name", kept(fromFile.name != defaults.name)},
      {"systemName", kept(fromFile.systemName != defaults.systemName)},
      {"localeIdentifier", kept(fromFile.localeIdentifier != defaults.localeIdentifier)},
      {"screen", kept(fromFile.screenWidth != defaults.screenWidth ||
                      fromFile.screenHeight != defaults.screenHeight ||
                      fromFile.screenScale != defaults.screenScale)},
      {"canSendText", kept(fromFile.canSendText != defaults.canSendText)},
      {"pushFailure", kept(pushFailure.has_value())},
  };
  if (options.systemVersion) sources_["systemVersion"] = "command line";
  if (options.canSendText) sources_["canSendText"] = "command line";
  if (options.pushFailure || options.pushSucceeds) sources_["pushFailure"] = "command line";
}

void DeviceSettingSources::setByConsole(const std::string& key) {
  sources_[key] = "console";
}

void DeviceSettingSources::decidedByMachine(const std::string& key,
                                            std::function<std::string()> source) {
  if (source)
    machine_[key] = std::move(source);
  else
    machine_.erase(key);
}

std::optional<std::string> DeviceSettingSources::machineSource(const std::string& key) const {
  auto it = machine_.find(key);
  if (it == machine_.end()) return std::nullopt;
  return it->second();
}

nlohmann::json DeviceSettingSources::describe() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, source] : sources_) out[key] = source;
  for (const auto& [key, source] : machine_) out[key] = source();
  return out;
}
