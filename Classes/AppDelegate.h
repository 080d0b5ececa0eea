#pragma once
// The application delegate: installs the cookie policy and the shared URL cache at creation,
// builds the window with the main controller at launch, registers for notifications, and turns
// the OS's events into actions for the page and the plugins. Five seconds after launch it asks
// the store's lookup service for the listed version and offers an upgrade when it differs.
#include <string>

#include "platform/services/HTTPRequest.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIWindow.h"
#include "platform/webshell/ShellNotifications.h"
#include "platform/webshell/ShellViewController.h"

class AppDelegate : public UIApplicationDelegate,
                    public HTTPRequestDelegate,
                    public UIAlertViewDelegate {
 public:
  // The creation step (init): cookie policy and shared URL cache, before any request is made.
  AppDelegate();

  const Ref<UIWindow>& window() const { return window_; }
  void setWindow(Ref<UIWindow> window) { window_ = std::move(window); }
  const Ref<ShellViewController>& viewController() const { return viewController_; }
  void setViewController(Ref<ShellViewController> controller) {
    viewController_ = std::move(controller);
  }
  const std::string& trackViewURL() const { return trackViewURL_; }
  void setTrackViewURL(std::string url) { trackViewURL_ = std::move(url); }

  bool applicationdidFinishLaunchingWithOptions(UIApplication& application,
                                                const NSLaunchOptions& options) override;
  bool hasOpenURLEntry() const override { return true; }
  bool applicationopenURLsourceApplicationannotation(UIApplication& application, Ref<NSURL> url,
                                                     const std::string& sourceApplication,
                                                     Ref<NSObject> annotation) override;
  bool applicationhandleOpenURL(UIApplication& application, Ref<NSURL> url) override;
  void applicationdidReceiveLocalNotification(UIApplication& application,
                                              Ref<UILocalNotification> notification) override;
  void applicationdidRegisterForRemoteNotificationsWithDeviceToken(
      UIApplication& application, Ref<NSData> deviceToken) override;
  void applicationdidFailToRegisterForRemoteNotificationsWithError(UIApplication& application,
                                                                   Ref<NSError> error) override;
  void applicationdidReceiveRemoteNotification(
      UIApplication& application, const std::map<std::string, std::string>& userInfo) override;
  long applicationsupportedInterfaceOrientationsForWindow(UIApplication& application,
                                                          UIWindow* window) override;
  void applicationDidReceiveMemoryWarning(UIApplication& application) override;
  void applicationWillEnterForeground(UIApplication& application) override;
  void applicationDidEnterBackground(UIApplication& application) override;
  void applicationDidBecomeActive(UIApplication& application) override;

  // The store version check: starts the lookup and returns at once.
  virtual void checkVersion(const std::string& lookupURL);
  // The lookup's answer, on the main thread; may show the upgrade alert.
  void requestFinished(HTTPRequest& request) override;
  // The upgrade alert's answer: button 1 opens the store page.
  void alertViewclickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) override;

 private:
  void registerForNotifications(UIApplication& application);
  void scheduleVersionCheck();

  Ref<UIWindow> window_;
  Ref<ShellViewController> viewController_;
  std::string trackViewURL_;
};
