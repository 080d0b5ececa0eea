#pragma once
// The desktop as the app's operating system: the app's own window (the browser's app window),
// the application state that the window's life gives, one running instance per session with the
// URLs later launches hand over, and the desktop's handlers for what the app shows (through the
// presenter's routes). The simulated phone's console (and panel, when asked for) stays beside the
// window for scripts: it sees every presentation and every state change as on the phone.
//
// Made and used on the main thread. Its GTK and GIO work runs on its GLib thread; what comes back
// (window changes, opened URLs) is posted to the main thread, so the window never holds it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/HostOptions.h"
#include "host/OperatingSystemSide.h"
#include "host/desktop/DesktopIdentity.h"
#include "host/desktop/DesktopPresenter.h"
#include "host/desktop/DesktopPush.h"
#include "host/desktop/DesktopSingleInstance.h"
#include "host/desktop/DesktopWindowState.h"
#include "host/desktop/GLibThread.h"
#include "host/desktop/NotificationActivation.h"
#include "host/desktop/RefusalLog.h"

class DesktopDialogs;
class DesktopNotifications;
class EventSound;
class HapticFeedback;
class LauncherBadge;
class MemoryMonitor;
class ModemMessaging;
class SimulatedPhone;
class X11WindowWatch;

class DesktopSession : public OperatingSystemSide,
                       public std::enable_shared_from_this<DesktopSession> {
 public:
  // Main thread, once the device and bundle folders are set.
  explicit DesktopSession(const HostOptions& options);
  ~DesktopSession() override;

  // Before the browser starts: the first launch in a desktop session goes on (Primary, or Alone
  // without a bus); a later one has handed `url` (or a "come to the front") to it (HandedOver)
  // and ends. A URL kept by the first launch enters once the app has launched.
  // Started by D-Bus activation (--gapplication-service), it first waits a bounded time for the
  // call that started it: an activated notification becomes the launch's notification
  // (UIApplicationLaunchOptionsLocalNotificationKey), as when a phone starts an app from one.
  DesktopSingleInstance::Claim claimInstance(const std::string& url);

  // The presenter's routes, one line a kind: `router().route("alert", ...)`.
  DesktopPresenter& router() { return *presenter_; }
  GLibThread& glib() { return glib_; }

  std::shared_ptr<Presenter> presenter() override { return presenter_; }
  void configureEngine(WebEngineOptions& options) override;
  std::string start(const std::shared_ptr<WebEngine>& engine) override;
  void webViewShown(const std::shared_ptr<EngineWebView>& view) override;
  void stop(int status) override;
  void browserClosed(int status) override;

 private:
  void windowChanged(DesktopWindowState::View view);  // main thread
  void windowClosed();                                // main thread
  void takeSteps(const std::vector<DesktopWindowState::Step>& steps);
  void urlArrived(const std::string& url, const std::string& source);  // main thread
  void openInApp(const std::string& url, const std::string& source);
  // GLib thread: an action call of the desktop; the error to answer, empty when taken.
  std::string actionCalled(const DesktopSingleInstance::ActionCall& call);
  // GLib thread: a call of the desktop's arrived (the first one ends the wait of a bus start).
  void desktopCalled(std::optional<NotificationActivation> notification);
  void waitForFirstCall();                                      // main thread
  void launchFrom(const NotificationActivation& notification);  // main thread, before launch
  void notificationActivated(const NotificationActivation& activated);  // main thread
  // Main thread: the device's notification that `activated` names, when the app delivered it;
  // else none, and a refusal logged that ends with what happens instead.
  Ref<UILocalNotification> deliveredOrRefused(const NotificationActivation& activated,
                                              const std::string& otherwise);
  // Shows an alert, a share sheet or a composer (or takes one away) over the window.
  void showDialog(const Presentation& presentation);
  void takeAway(std::uint64_t id);
  void routeToDesktop();
  nlohmann::json servicesState() const;

  std::shared_ptr<SimulatedPhone> phone_;
  DesktopIdentity identity_;
  std::shared_ptr<DesktopPresenter> presenter_;
  GLibThread glib_;
  // The desktop's services; each works on the GLib thread and is stopped before it ends.
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<LauncherBadge> badge_;
  std::unique_ptr<EventSound> sound_;
  std::unique_ptr<HapticFeedback> haptics_;
  std::unique_ptr<MemoryMonitor> memory_;
  std::unique_ptr<ModemMessaging> modem_;  // the composer's Send, and canSendText
  DesktopPush push_;
  // Anyone on the session bus may call, as often as they like: refusals are logged bounded.
  RefusalLog refusals_;
  // Made, used and destroyed on the GLib thread; none without a display.
  std::unique_ptr<DesktopDialogs> dialogs_;
  // Made, used and destroyed on the GLib thread.
  std::unique_ptr<DesktopSingleInstance> instance_;
  std::unique_ptr<X11WindowWatch> window_;
  // Main thread.
  DesktopWindowState windowState_;
  bool launched_ = false, stopped_ = false;
  std::vector<std::string> pendingURLs_;
  // The first call of the desktop, for a start by D-Bus activation: set on the GLib thread, read
  // on the main thread before the launch.
  const bool startedByBus_;
  std::mutex firstCallMutex_;
  std::condition_variable firstCallArrived_;
  bool firstCall_ = false, launchDecided_ = false;
  std::optional<NotificationActivation> launchNotification_;
};
