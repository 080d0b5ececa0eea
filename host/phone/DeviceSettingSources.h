#pragma once
// Where each of the device's settings came from, for `state`: its default, the device file (kept
// there by an earlier run or command), this run's command line, or a console command of this
// run. A person who sees iOS 8.0 on the phone can tell whether it is the device's or was asked
// for this once. Where the machine of this run decides a setting instead (a desktop's modem
// decides whether texts can be sent), that is its source, whatever the phone's is. Main thread
// only.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/HostOptions.h"
#include "platform/uikit/DeviceRecord.h"

class DeviceSettingSources {
 public:
  // The settings as the device file gave them (before this run's options), and the options.
  void started(const DeviceSettings& fromFile, const std::optional<std::string>& pushFailure,
               const HostOptions& options);
  // A console command of this run set it ("canSendText", "pushFailure").
  void setByConsole(const std::string& key);
  // While the machine decides `key`, `source` says how ("desktop: no modem (...)"); an empty
  // function hands the setting back to the phone's sources.
  void decidedByMachine(const std::string& key, std::function<std::string()> source);
  // The machine's source for `key`, while it decides it.
  std::optional<std::string> machineSource(const std::string& key) const;
  // {"systemVersion": "default" | "device file" | "command line" | "console", ...}, or the
  // machine's source where it decides.
  nlohmann::json describe() const;

 private:
  std::map<std::string, std::string> sources_;
  std::map<std::string, std::function<std::string()>> machine_;
};
