#pragma once
// The phone as this app sees it: application state with its lifecycle, the icon badge, local
// notifications (scheduled and delivered), notification registration with the push token, and
// opened URLs. It persists in the device folder (device.json, see DeviceRecord) so a restart
// keeps what a phone keeps; the scheduled notifications are a LocalNotificationScheduler's.
// Members that change the device are called on the main thread; the readers (state, badge,
// lists, deviceState, deviceSettings) may be called from any thread. The OS-side events (home,
// reopen, memory warning, a tapped banner, ...) are the `device*` members: the host's console and
// the tests call them.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSURL.h"
#include "platform/uikit/DeviceRecord.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UILocalNotification.h"
#include "platform/uikit/UIUserNotificationSettings.h"
#include "platform/uikit/UIViewController.h"

enum class UIApplicationState { Active = 0, Inactive = 1, Background = 2 };
// The state's name wherever the device tells it: "active", "inactive" or "background".
const char* UIApplicationStateName(UIApplicationState state);

enum UIRemoteNotificationType : unsigned {
  UIRemoteNotificationTypeNone = 0,
  UIRemoteNotificationTypeBadge = 1,
  UIRemoteNotificationTypeSound = 2,
  UIRemoteNotificationTypeAlert = 4,
};

// Makes application delegates by class name, as UIApplicationMain is given one.
class UIApplicationDelegateRegistry {
 public:
  using Factory = std::function<Ref<UIApplicationDelegate>()>;
  static void registerClass(const std::string& name, Factory factory);
  static Ref<UIApplicationDelegate> make(const std::string& name);
};

class UIApplication : public NSObject {
 public:
  static Ref<UIApplication> sharedApplication();
  // Drops the shared application (tests): the next sharedApplication() reads the device folder.
  static void resetSharedApplication();

  Ref<UIApplicationDelegate> delegate() const;
  UIApplicationState applicationState() const;

  long applicationIconBadgeNumber() const;
  void setApplicationIconBadgeNumber(long number);

  void presentLocalNotificationNow(Ref<UILocalNotification> notification);
  void scheduleLocalNotification(Ref<UILocalNotification> notification);
  std::vector<Ref<UILocalNotification>> scheduledLocalNotifications() const;
  void cancelLocalNotification(const Ref<UILocalNotification>& notification);
  void cancelAllLocalNotifications();

  void registerUserNotificationSettings(Ref<UIUserNotificationSettings> settings);
  void registerForRemoteNotifications();
  void registerForRemoteNotificationTypes(unsigned types);

  // Shows the URL to the person (presenter "openURL"); answers whether it is a URL with a scheme.
  bool openURL(Ref<NSURL> url);

  // The window made key last (none before any); UIWindow::makeKeyAndVisible sets it.
  Ref<UIWindow> keyWindow() const;
  void setKeyWindow(const Ref<UIWindow>& window);
  // The delegate's answer, or the bundle's declared orientations when it gives none (-1).
  long supportedInterfaceOrientationsForWindow(UIWindow* window) const;
  // The orientation the interface is shown in: portrait at launch, then what deviceRotate took.
  UIInterfaceOrientation statusBarOrientation() const;
  // The orientations the interface may take now: those the key window allows (the delegate's
  // mask, else the bundle's) that its root controller also agrees to. None without a window.
  std::vector<UIInterfaceOrientation> allowedInterfaceOrientations();
  // What the delegate was launched with; UIApplicationDidFinishLaunchingNotification carries the
  // application as its object, and observers read the options here.
  NSLaunchOptions launchOptions() const;

  // --- The process side: creating the delegate and launching ---
  // Creates the delegate by class name (its constructor is its init) and launches it with the
  // options; the application then becomes active. Answers false when the class is unknown.
  bool launch(const std::string& delegateClassName, const NSLaunchOptions& options);
  // Tells the delegate, posts will-terminate, saves the device (waiting for the write) and stops
  // the main run loop.
  void terminate();
  // Writes at once what changed on the device and is not on disk yet, and waits for it, a few
  // seconds at most: the device is otherwise saved shortly after each change, on a thread of its
  // own, and when the application goes. Answers whether device.json is up to date. Any thread.
  bool synchronizeDevice();

  // --- The OS's events (console and tests) ---
  void deviceHome();    // resign active, enter background
  void deviceReopen();  // will enter foreground, become active
  // A desktop window loses and regains the focus while it stays on screen: only the active
  // state changes (an application in the background is left there).
  void deviceResignActive();
  void deviceBecomeActive();
  void deviceMemoryWarning();
  // The person turns the phone: the interface follows only when the key window allows the
  // orientation and its root controller agrees (asked in that order); answers whether it did.
  bool deviceRotate(UIInterfaceOrientation orientation);
  // One of the two entries, as the delegate provides them.
  bool deviceOpenURL(Ref<NSURL> url, const std::string& sourceApplication);
  bool deviceTapBanner(const std::string& deliveredId);
  // What a push registration answers: the token, or a failure with this text.
  void deviceSetPushFailure(std::optional<std::string> failure);
  // The delivered notification to launch with, by its delivery id; none when unknown.
  Ref<UILocalNotification> deliveredNotification(const std::string& deliveredId) const;
  std::vector<std::pair<std::string, Ref<UILocalNotification>>> deliveredNotifications() const;
  Ref<NSData> pushToken() const;
  // The whole device state as JSON (the console's "state" command).
  nlohmann::json deviceState() const;

  // Device settings (persisted): system version, model, system name, locale, screen, texting.
  using DeviceSettings = ::DeviceSettings;
  // While the machine decides a setting (below), setDeviceSettings leaves that setting's stored
  // value alone: what a caller read back there was the machine's, not the phone's.
  DeviceSettings deviceSettings() const;
  void setDeviceSettings(const DeviceSettings& settings);

  // What the machine of this run can do where it differs from the simulated phone: a desktop
  // without a modem cannot send text messages, and no push service reaches it. Held in memory
  // for this run and never written to the device folder, so the phone's own settings are there
  // for its next run however this one ends (a kill -9 included). The readers (deviceSettings,
  // deviceState, the push registration) answer with it over the stored settings; none (nullopt)
  // hands the setting back to the phone. Main thread.
  void setMachineCanSendText(std::optional<bool> canSendText);
  void setMachinePushFailure(std::optional<std::string> failure);

  UIApplication();
  ~UIApplication() override;

 private:
  struct Impl;
  friend struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process entry: sets up the shared application, launches the delegate class and runs the
// main run loop until termination. Answers the process's exit status.
int UIApplicationMain(int argc, char** argv, const char* principalClassName,
                      const char* delegateClassName);
// What UIApplicationMain launches with (the host sets it from its options).
void UIApplicationSetLaunchOptions(NSLaunchOptions options);
