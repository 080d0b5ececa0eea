/*
 * Builds notification settings from a type mask and category identifiers, and describes them as
 * text.
 */
#include "platform/uikit/UIUserNotificationSettings.h"

Ref<UIUserNotificationSettings> UIUserNotificationSettings::settingsForTypescategories(
    unsigned types, std::vector<std::string> categories) {
  return std::make_shared<UIUserNotificationSettings>(types, std::move(categories));
}

// The mask prints as one number: badge and alert with categories a and b give "types = 5,
// categories = (a, b)".
std::string UIUserNotificationSettings::description() const {
  std::string out =
      "<UIUserNotificationSettings>{types = " + std::to_string(types_) + ", categories = (";
  for (std::size_t i = 0; i < categories_.size(); ++i) {
    if (i) out += ", ";
    out += categories_[i];
  }
  return out + ")}";
}
