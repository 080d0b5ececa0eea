#pragma once
// Where each of the device's settings came from, for `state`: its default, the device file (kept
// there by an earlier run or command), this run's command line, or a console command of this
// run. A person who sees iOS 8.0 on the phone can tell whether it is the device's or was asked
// for this once. Main thread only.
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
  // {"systemVersion": "default" | "device file" | "command line" | "console", ...}
  nlohmann::json describe() const;

 private:
  std::map<std::string, std::string> sources_;
};
