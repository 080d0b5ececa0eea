#pragma once
// Push on a desktop: no push service reaches a Linux desktop, so every registration for remote
// notifications fails with one clear error (the delegate's
// didFailToRegisterForRemoteNotificationsWithError) instead of handing out a token that nothing
// would ever send to.
//
// The failure is a device setting, kept in the device folder that the simulated phone shares:
// stop() puts back what the phone had, so a later run of the phone is as it was.
#include <optional>
#include <string>

class UIApplication;

class DesktopPush {
 public:
  static constexpr const char* kFailure =
      "no push service on this desktop: remote notifications are not available";

  // Main thread, before the app launches.
  void start(UIApplication& app);
  // Main thread, after the app's main loop has returned.
  void stop(UIApplication& app);

 private:
  bool started_ = false;
  std::optional<std::string> phoneSetting_;
};
