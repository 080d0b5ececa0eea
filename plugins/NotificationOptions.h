#pragma once
// What the page hands LocalNotification, read the way the plugin reads it: the options
// dictionary of addNotification and queueNotification, the notification id, and the integer
// value of an entry. The page's values may be of any JSON type: null counts as absent
// everywhere, and an entry of a type that a rule does not read (a boolean, an array, a
// dictionary; a number where text is read) counts as absent too.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class NotificationOptions {
 public:
  // The options given at a position: a dictionary, or no options at all when the position is
  // missing or null; none when it holds anything else.
  static std::optional<NotificationOptions> fromArgument(const nlohmann::json& value);
  NotificationOptions() = default;

  // The "%@" text of an id: a string unchanged, a number's decimal text; none for anything else.
  static std::optional<std::string> notificationId(const nlohmann::json& value);
  // A number's integer part (truncated toward zero, held within the range of long long); the
  // decimal integer at the start of a text (0 when it starts with no digits); 0 when absent or
  // null. None for the other types.
  static std::optional<long long> integerValue(const nlohmann::json& value);

  const nlohmann::json& dictionary() const { return dictionary_; }
  // Present and not null.
  bool has(const std::string& key) const;
  // The entry when it is text; none otherwise.
  std::optional<std::string> text(const std::string& key) const;
  // The entry's integer value; 0 when the entry counts as absent.
  long long integerValueOf(const std::string& key) const;
  // The entry's integer value, or none when it counts as absent (the badge is set only then).
  std::optional<long long> presentIntegerValueOf(const std::string& key) const;
  // "shockCon" is exactly the text "10": the share sheet, not a notification.
  bool asksForShareSheet() const;

 private:
  explicit NotificationOptions(nlohmann::json dictionary) : dictionary_(std::move(dictionary)) {}
  const nlohmann::json* entry(const std::string& key) const;

  nlohmann::json dictionary_ = nlohmann::json::object();
};
