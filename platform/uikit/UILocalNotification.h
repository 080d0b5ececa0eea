#pragma once
// A local notification: what to show (alert body, sound, badge), when (fire date, repeat
// interval) and the app's own data (user info). The application keeps copies of what it is
// given, so a caller may go on changing its object without touching what is scheduled.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSObject.h"

// Calendar units, with the values that the app's repeat intervals use (minute = 64).
enum NSCalendarUnit : unsigned long {
  NSCalendarUnitEra = 2,
  NSCalendarUnitYear = 4,
  NSCalendarUnitMonth = 8,
  NSCalendarUnitDay = 16,
  NSCalendarUnitHour = 32,
  NSCalendarUnitMinute = 64,
  NSCalendarUnitSecond = 128,
  NSCalendarUnitWeekOfYear = 8192,
};
// The older name of the minute unit.
inline constexpr unsigned long NSMinuteCalendarUnit = NSCalendarUnitMinute;

inline const std::string UILocalNotificationDefaultSoundName =
    "UILocalNotificationDefaultSoundName";

class UILocalNotification : public NSObject {
 public:
  UILocalNotification() = default;

  // Seconds since 1970 (UTC); none: fire at once when scheduled.
  std::optional<double> fireDate;
  // The time zone's name; none: the fire date is absolute.
  std::optional<std::string> timeZone;
  std::optional<std::string> alertBody;
  std::optional<std::string> alertAction;
  bool hasAction = true;
  std::optional<std::string> soundName;
  // 0 leaves the icon badge as it is when the notification is delivered.
  long applicationIconBadgeNumber = 0;
  // An object, or null.
  nlohmann::json userInfo;
  // 0: fires once; else one calendar unit (NSCalendarUnit) between firings.
  unsigned long repeatInterval = 0;

  Ref<UILocalNotification> copy() const;
  // Same content, field by field.
  bool isEqual(const UILocalNotification& other) const;

  nlohmann::json toJSON() const;
  // What a banner of this notification shows, as delivered under `deliveryId` ("n3"): its body,
  // sound, badge (null for 0) and user info, and the delivery id as "notification".
  nlohmann::json bannerFields(const std::string& deliveryId) const;
  // Tolerates missing and mistyped members (they keep their defaults).
  static Ref<UILocalNotification> fromJSON(const nlohmann::json& json);

  // The length of one repeat interval in seconds; 0 when it does not repeat. Months and years
  // count as 30 and 365 days.
  static double secondsForRepeatInterval(unsigned long unit);

  std::string description() const override;
};
