#pragma once
// What the device keeps across restarts (device.json): the icon badge, the scheduled and the
// delivered local notifications, the push token or the simulated registration failure, and the
// device's settings. A plain value: the application owns the live state and its locks; this only
// turns it into JSON and back. Reading tolerates missing and mistyped members, which keep their
// defaults, so a damaged file costs what it lost and no more.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/uikit/UILocalNotification.h"

// System version, model, system name, locale, screen and texting of the simulated phone.
struct DeviceSettings {
  std::string systemVersion = "17.0";
  std::string model = "iPhone";
  std::string name = "iPhone";
  std::string systemName = "iOS";
  std::string localeIdentifier = "zh_CN";
  double screenWidth = 375, screenHeight = 667, screenScale = 2;
  // Off: a phone without text messaging (the message composer is not available).
  bool canSendText = true;
};

// A notification that waits for its next firing (seconds since 1970).
struct ScheduledNotification {
  Ref<UILocalNotification> notification;
  double nextFireDate = 0;
};

// A notification shown while the app was not active, by its delivery id ("n1", "n2", ...).
using DeliveredNotification = std::pair<std::string, Ref<UILocalNotification>>;

struct DeviceRecord {
  static constexpr std::size_t kPushTokenLength = 32;

  long badge = 0;
  std::vector<ScheduledNotification> scheduled;
  std::vector<DeliveredNotification> delivered;
  std::uint64_t nextDeliveryId = 1;
  // Empty until the first registration asks for one; otherwise kPushTokenLength bytes.
  std::vector<std::uint8_t> pushToken;
  std::optional<std::string> pushFailure;
  DeviceSettings settings;

  nlohmann::json toJSON() const;
  // now: the fire date of a scheduled entry that has none stored.
  static DeviceRecord fromJSON(const nlohmann::json& json, double now);
};
