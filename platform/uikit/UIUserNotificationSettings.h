#pragma once
// What kinds of notification presentation the app asks the person to allow.
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

enum UIUserNotificationType : unsigned {
  UIUserNotificationTypeNone = 0,
  UIUserNotificationTypeBadge = 1,
  UIUserNotificationTypeSound = 2,
  UIUserNotificationTypeAlert = 4,
};

class UIUserNotificationSettings : public NSObject {
 public:
  // categories: the identifiers of the action categories (none in this app).
  static Ref<UIUserNotificationSettings> settingsForTypescategories(
      unsigned types, std::vector<std::string> categories = {});

  UIUserNotificationSettings(unsigned types, std::vector<std::string> categories)
      : types_(types), categories_(std::move(categories)) {}

  unsigned types() const { return types_; }
  const std::vector<std::string>& categories() const { return categories_; }
  std::string description() const override;

 private:
  unsigned types_;
  std::vector<std::string> categories_;
};
