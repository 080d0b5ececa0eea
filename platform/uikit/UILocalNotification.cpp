#include "platform/uikit/UILocalNotification.h"

namespace {

// A missing key, a null and a value of another type all give no value, so the nulls that orNull
// writes read back as absent.
std::optional<std::string> optionalString(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json orNull(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string textOrNull(const std::optional<std::string>& value) {
  return value ? *value : "(null)";
}

}  // namespace

Ref<UILocalNotification> UILocalNotification::copy() const {
  return std::make_shared<UILocalNotification>(*this);
}

bool UILocalNotification::isEqual(const UILocalNotification& other) const {
  // An absent text is null in the JSON and an empty one is "", so the two count as different.
  return toJSON() == other.toJSON();
}

nlohmann::json UILocalNotification::bannerFields(const std::string& deliveryId) const {
  return {
      {"alertBody", orNull(alertBody)},
      {"soundName", orNull(soundName)},
      {"badge", applicationIconBadgeNumber != 0 ? nlohmann::json(applicationIconBadgeNumber)
                                                : nlohmann::json(nullptr)},
      {"userInfo", userInfo},
      {"notification", deliveryId},
  };
}

nlohmann::json UILocalNotification::toJSON() const {
  return {
      {"fireDate", fireDate ? nlohmann::json(*fireDate) : nlohmann::json(nullptr)},
      {"timeZone", orNull(timeZone)},
      {"alertBody", orNull(alertBody)},
      {"alertAction", orNull(alertAction)},
      {"hasAction", hasAction},
      {"soundName", orNull(soundName)},
      {"applicationIconBadgeNumber", applicationIconBadgeNumber},
      {"userInfo", userInfo},
      {"repeatInterval", repeatInterval},
  };
}

Ref<UILocalNotification> UILocalNotification::fromJSON(const nlohmann::json& json) {
  auto n = std::make_shared<UILocalNotification>();
  // Input that is not an object gives a notification with every default, not a null reference.
  if (!json.is_object()) return n;
  if (auto it = json.find("fireDate"); it != json.end() && it->is_number())
    n->fireDate = it->get<double>();
  n->timeZone = optionalString(json, "timeZone");
  n->alertBody = optionalString(json, "alertBody");
  n->alertAction = optionalString(json, "alertAction");
  if (auto it = json.find("hasAction"); it != json.end() && it->is_boolean())
    n->hasAction = it->get<bool>();
  n->soundName = optionalString(json, "soundName");
  if (auto it = json.find("applicationIconBadgeNumber"); it != json.end() && it->is_number())
    n->applicationIconBadgeNumber = it->get<long>();
  if (auto it = json.find("userInfo"); it != json.end() && it->is_object()) n->userInfo = *it;
  // Stricter than the other numbers: 64 parsed from JSON text is taken, but -1 and 64.0 leave the
  // default 0, and so does a value stored from a signed int in code, because the library records
  // its type as signed.
  if (auto it = json.find("repeatInterval"); it != json.end() && it->is_number_unsigned())
    n->repeatInterval = it->get<unsigned long>();
  return n;
}

// The unit is matched as one whole value, not as a mask: 64 gives 60 and 8192 gives 604800, but 96
// (hour and minute together) gives 0, as NSCalendarUnitEra does.
double UILocalNotification::secondsForRepeatInterval(unsigned long unit) {
  constexpr double day = 86400;
  switch (unit) {
    case NSCalendarUnitSecond:
      return 1;
    case NSCalendarUnitMinute:
      return 60;
    case NSCalendarUnitHour:
      return 3600;
    case NSCalendarUnitDay:
      return day;
    case NSCalendarUnitWeekOfYear:
    case 256:  // the older week unit
      return 7 * day;
    case NSCalendarUnitMonth:
      return 30 * day;
    case NSCalendarUnitYear:
      return 365 * day;
    default:
      return 0;
  }
}

// alertAction and hasAction are not part of this text, so two notifications that isEqual tells
// apart can read the same here.
std::string UILocalNotification::description() const {
  std::string fire = fireDate ? std::to_string(*fireDate) : "(null)";
  return "<UILocalNotification>{fire date = " + fire + ", time zone = " + textOrNull(timeZone) +
         ", repeat interval = " + std::to_string(repeatInterval) +
         ", alert body = " + textOrNull(alertBody) + ", sound = " + textOrNull(soundName) +
         ", badge = " + std::to_string(applicationIconBadgeNumber) +
         ", user info = " + (userInfo.is_null() ? std::string("(null)") : userInfo.dump()) + "}";
}
