/*
 * Turns a device record into JSON and back. Reading is lenient: a missing or mistyped field keeps
 * its default, and an unusable list entry is skipped without losing the rest. The two directions
 * share key names by hand, so a field added to one must be added to the other. Push tokens travel
 * as hex text, and numbers pass a range check before they are converted.
 */
#include "platform/uikit/DeviceRecord.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

// Writes two digits for each byte, high half first, so 0x0A becomes "0a" and the length is always
// even, as bytesOfHex requires.
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// All or nothing: an odd length or one bad digit gives an empty result, never a partial one. "1a"
// gives 1 * 16 + 10 = 26.
std::vector<std::uint8_t> bytesOfHex(const std::string& hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  if (hex.size() % 2) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Whether a stored number can be held by T: a float is truncated toward zero, and one beyond T's
// range (a converted cast would be undefined) counts as mistyped, as does a wrapped integer.
template <class T>
bool fits(const nlohmann::json& value) {
  if constexpr (std::is_floating_point_v<T>) {
    return true;
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // This is one past T's largest value, a power of two that a double holds exactly, whereas the
    // maximum of a 64-bit type would be rounded. For an 8-bit unsigned T it is 256: 255.9 passes
    // and becomes 255, and -0.5 passes and becomes 0. NaN fails every comparison and is refused.
    const double bound = std::ldexp(1.0, std::numeric_limits<T>::digits);
    return std::is_signed_v<T> ? (d >= -bound && d < bound) : (d > -1.0 && d < bound);
  } else if (value.is_number_unsigned()) {
    // Checked as unsigned first, since a value above the signed 64-bit maximum would wrap to a
    // negative number in the branch below.
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  } else {
    const auto i = value.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      return i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max();
    } else {
      return i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<T>::max();
    }
  }
}

// Leaves the target untouched unless a usable number is found, so callers put the default there
// beforehand. JSON booleans are not numbers and are ignored.
template <class T>
void readNumber(const nlohmann::json& json, const char* key, T& into) {
  if (auto it = json.find(key); it != json.end() && it->is_number() && fits<T>(*it))
    into = it->get<T>();
}
void readString(const nlohmann::json& json, const char* key, std::string& into) {
  if (auto it = json.find(key); it != json.end() && it->is_string()) into = it->get<std::string>();
}

nlohmann::json settingsToJSON(const DeviceSettings& s) {
  return {{"systemVersion", s.systemVersion},
          {"model", s.model},
          {"name", s.name},
          {"systemName", s.systemName},
          {"localeIdentifier", s.localeIdentifier},
          {"screenWidth", s.screenWidth},
          {"screenHeight", s.screenHeight},
          {"screenScale", s.screenScale},
          {"canSendText", s.canSendText}};
}

DeviceSettings settingsFromJSON(const nlohmann::json& json) {
  // Starts from the defaults, which remain for whatever the JSON doesn't supply.
  DeviceSettings s;
  if (!json.is_object()) return s;
  readString(json, "systemVersion", s.systemVersion);
  readString(json, "model", s.model);
  readString(json, "name", s.name);
  readString(json, "systemName", s.systemName);
  readString(json, "localeIdentifier", s.localeIdentifier);
  readNumber(json, "screenWidth", s.screenWidth);
  readNumber(json, "screenHeight", s.screenHeight);
  readNumber(json, "screenScale", s.screenScale);
  if (auto it = json.find("canSendText"); it != json.end() && it->is_boolean())
    s.canSendText = it->get<bool>();
  return s;
}

// Gives JSON null for an absent key, so callers can pass the result straight to a reader. It
// returns a copy, not a reference into the entry.
nlohmann::json member(const nlohmann::json& entry, const char* key) {
  auto it = entry.find(key);
  return it == entry.end() ? nlohmann::json() : *it;
}

}  // namespace

nlohmann::json DeviceRecord::toJSON() const {
  nlohmann::json out = nlohmann::json::object();
  out["badge"] = badge;
  out["scheduled"] = nlohmann::json::array();
  // Notifications in both lists are dereferenced, so none may be null.
  for (const auto& s : scheduled)
    out["scheduled"].push_back(
        {{"notification", s.notification->toJSON()}, {"nextFireDate", s.nextFireDate}});
  out["delivered"] = nlohmann::json::array();
  for (const auto& [id, n] : delivered)
    out["delivered"].push_back({{"id", id}, {"notification", n->toJSON()}});
  out["nextDeliveryId"] = nextDeliveryId;
  // An empty token is written as null; fromJSON skips null because it isn't a string and ends with
  // an empty token again.
  out["pushToken"] = pushToken.empty() ? nlohmann::json(nullptr) : nlohmann::json(hexOf(pushToken));
  out["pushFailure"] = pushFailure ? nlohmann::json(*pushFailure) : nlohmann::json(nullptr);
  out["settings"] = settingsToJSON(settings);
  return out;
}

DeviceRecord DeviceRecord::fromJSON(const nlohmann::json& json, double now) {
  DeviceRecord record;
  if (!json.is_object()) return record;
  readNumber(json, "badge", record.badge);
  if (auto it = json.find("scheduled"); it != json.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      // An entry without a usable fire date is kept and becomes due at the time passed in.
      double next = now;
      readNumber(entry, "nextFireDate", next);
      record.scheduled.push_back(
          {UILocalNotification::fromJSON(member(entry, "notification")), next});
    }
  }
  if (auto it = json.find("delivered"); it != json.end() && it->is_array()) {
    for (const auto& entry : *it) {
      // A delivered entry needs a string id; without one it is dropped.
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
      record.delivered.emplace_back(entry["id"].get<std::string>(),
                                    UILocalNotification::fromJSON(member(entry, "notification")));
    }
  }
  readNumber(json, "nextDeliveryId", record.nextDeliveryId);
  std::string hex;
  readString(json, "pushToken", hex);
  record.pushToken = bytesOfHex(hex);
  // Only a token of exactly the expected length is kept. Bad hex has already become empty and ends
  // up the same way as a missing token.
  if (record.pushToken.size() != kPushTokenLength) record.pushToken.clear();
  if (auto it = json.find("pushFailure"); it != json.end() && it->is_string())
    record.pushFailure = it->get<std::string>();
  record.settings = settingsFromJSON(member(json, "settings"));
  return record;
}
