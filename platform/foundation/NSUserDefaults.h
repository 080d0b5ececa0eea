#pragma once
// User defaults: one XML property list per bundle identifier in the device folder
// (Library/Preferences/<identifier>.plist). Changes are saved shortly after they are made (a
// timer on the main run loop that gathers the changes of its interval), when the application
// enters the background or is about to terminate, and when the object goes away; always by
// replacing the whole file atomically. A file that cannot be read is set aside as
// <file>.corrupt-<time> and the defaults start empty. Safe from any thread.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSObject.h"

class NSUserDefaults : public NSObject {
 public:
  // How long after a change the file is written.
  static constexpr std::chrono::milliseconds kSaveDelay{500};
  // The bundle's identifier names the file; "com.corvel.app" when the bundle has none.
  static constexpr const char* kFallbackIdentifier = "com.corvel.app";

  // The instance for the main bundle in the device folder; a new one when either changes.
  static Ref<NSUserDefaults> standardUserDefaults();
  // Drops the shared instance (it saves first); the next call reads the file again.
  static void resetStandardUserDefaults();

  explicit NSUserDefaults(std::string path);
  ~NSUserDefaults() override;
  NSUserDefaults(const NSUserDefaults&) = delete;
  NSUserDefaults& operator=(const NSUserDefaults&) = delete;

  // A null value removes the key.
  void setValueforKey(const nlohmann::json& value, const std::string& key);
  void setObjectforKey(const nlohmann::json& value, const std::string& key) {
    setValueforKey(value, key);
  }
  void removeObjectForKey(const std::string& key);
  nlohmann::json objectForKey(const std::string& key) const;  // null when absent
  // A string, or a number's text form; nullopt for anything else.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // Numbers, booleans (0/1) and the leading integer of a string; 0 otherwise.
  long long integerForKey(const std::string& key) const;
  // true, a non-zero number, or a string "YES"/"true" (any case) or with a non-zero integer.
  bool boolForKey(const std::string& key) const;
  nlohmann::json dictionaryRepresentation() const;
  // Writes now when anything changed; answers whether the file is up to date.
  bool synchronize();
  const std::string& path() const { return path_; }

 private:
  struct Store;  // shared with the save timer and the broadcast observer, which may outlive us
  std::string path_;
  std::shared_ptr<Store> store_;
};
