/*
 * Turns loosely typed JSON from the page into ids, texts and integers without throwing on an
 * unexpected type. Lookups by key go through entry, which folds null into absent, and the integer
 * lookups then pass the value to integerValue. Callers choose between a default of 0 and an empty
 * optional.
 */
#include "plugins/NotificationOptions.h"

#include <cmath>
#include <limits>

#include "platform/foundation/NSString.h"

std::optional<NotificationOptions> NotificationOptions::fromArgument(const nlohmann::json& value) {
  if (value.is_null()) return NotificationOptions();
  if (!value.is_object()) return std::nullopt;
  return NotificationOptions(value);
}

std::optional<std::string> NotificationOptions::notificationId(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
  if (value.is_number_float()) return ns::describe(value.get<double>());
  return std::nullopt;
}

std::optional<long long> NotificationOptions::integerValue(const nlohmann::json& value) {
  using Limits = std::numeric_limits<long long>;
  if (value.is_null()) return 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    auto number = value.get<unsigned long long>();
    return number > static_cast<unsigned long long>(Limits::max()) ? Limits::max()
                                                                   : static_cast<long long>(number);
  }
  if (value.is_number_float()) {
    // Truncation drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
    double number = std::trunc(value.get<double>());
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(number)) return 0;
    // The bounds as doubles: 2^63 itself is out of range, -2^63 is not.
    if (number >= 9223372036854775808.0) return Limits::max();
    if (number < -9223372036854775808.0) return Limits::min();
    return static_cast<long long>(number);
  }
  if (value.is_string()) return ns::leadingInteger(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The pointer refers into dictionary_ and is good only while this object lives unchanged.
const nlohmann::json* NotificationOptions::entry(const std::string& key) const {
  auto it = dictionary_.find(key);
  if (it == dictionary_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool NotificationOptions::has(const std::string& key) const {
  return entry(key) != nullptr;
}

std::optional<std::string> NotificationOptions::text(const std::string& key) const {
  const auto* value = entry(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

long long NotificationOptions::integerValueOf(const std::string& key) const {
  return presentIntegerValueOf(key).value_or(0);
}

// Empty for a present value of an unreadable type too, such as true or an array.
std::optional<long long> NotificationOptions::presentIntegerValueOf(const std::string& key) const {
  const auto* value = entry(key);
  if (!value) return std::nullopt;
  return integerValue(*value);
}

// The number 10 does not count, because text rejects it; addNotification then presents a
// notification, without vibration since 10 is not 0.
bool NotificationOptions::asksForShareSheet() const {
  auto shockCon = text("shockCon");
  return shockCon && *shockCon == "10";
}
