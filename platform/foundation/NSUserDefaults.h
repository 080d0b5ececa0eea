#pragma once
// User defaults: one XML property list per bundle identifier in the device folder
// (Library/Preferences/<identifier>.plist). Changes are saved shortly after they are made (on
// the main run loop) and at termination, always by replacing the whole file atomically.
// Safe from any thread.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSObject.h"

class NSUserDefaults : public NSObject {
 public:
  static Ref<NSUserDefaults> standardUserDefaults();
  // Drops the shared instance (it saves first); the next call reads the file again.
  static void resetStandardUserDefaults();

  explicit NSUserDefaults(std::string path);
  ~NSUserDefaults() override;

  void setValueforKey(const nlohmann::json& value, const std::string& key);
  void setObjectforKey(const nlohmann::json& value, const std::string& key) {
    setValueforKey(value, key);
  }
  void removeObjectForKey(const std::string& key);
  nlohmann::json objectForKey(const std::string& key) const;  // null when absent
  std::optional<std::string> stringForKey(const std::string& key) const;
  long long integerForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  // Writes now when anything changed; answers whether the file is up to date.
  bool synchronize();
  const std::string& path() const { return path_; }

 private:
  void load();
  void scheduleSave();
  std::string path_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  bool dirty_ = false;
  bool saveScheduled_ = false;
};
