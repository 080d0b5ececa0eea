#pragma once
// Push on a desktop: no push service reaches a Linux desktop, so every registration for remote
// notifications fails with one clear error (the delegate's
// didFailToRegisterForRemoteNotificationsWithError) instead of handing out a token that nothing
// would ever send to.
//
// The failure is what this machine can do, not a setting of the simulated phone: it is held in
// memory for the run (UIApplication::setMachinePushFailure) and never written to the device
// folder the phone shares, so the phone's next run finds its own setting however this one ended.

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
};
