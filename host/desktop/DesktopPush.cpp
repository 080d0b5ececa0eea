/*
 * Saves the device's push failure setting, replaces it while the desktop runs and restores it on
 * stop; the started flag keeps a second start from saving the replacement.
 */
#include "host/desktop/DesktopPush.h"

#include "platform/uikit/UIApplication.h"

void DesktopPush::start(UIApplication& app) {
  if (started_) return;
  const auto saved = app.deviceState().value("pushFailure", nlohmann::json());
  phoneSetting_ =
      saved.is_string() ? std::optional<std::string>(saved.get<std::string>()) : std::nullopt;
  started_ = true;
  app.deviceSetPushFailure(std::string(kFailure));
}

void DesktopPush::stop(UIApplication& app) {
  if (!started_) return;
  started_ = false;
  app.deviceSetPushFailure(phoneSetting_);
}
