#include "Classes/AppDelegate.h"

#include "Classes/MainViewController.h"
#include "cache/CorvelURLCache.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/services/ShareService.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIUserNotificationSettings.h"
#include "platform/webshell/JavaScript.h"
#include "platform/webshell/ShellNotifications.h"

namespace {
constexpr std::size_t kMemoryCapacity = 67'108'864;  // 64 MiB
constexpr std::size_t kDiskCapacity = 268'435'456;   // 256 MiB
constexpr unsigned kNotificationTypes = UIRemoteNotificationTypeBadge |
                                        UIRemoteNotificationTypeSound |
                                        UIRemoteNotificationTypeAlert;  // 7
constexpr long kAllOrientations = 30;  // portrait, upside down, landscape right and left
constexpr double kNewRegistrationVersion = 8.0;
}  // namespace

AppDelegate::AppDelegate() {
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookieAcceptPolicy(
      NSHTTPCookieAcceptPolicyAlways);
  // The plain initializer on purpose: the shared cache has no store folder of its own.
  auto cache = std::make_shared<CorvelURLCache>();
  cache->setMemoryCapacity(kMemoryCapacity);
  cache->setDiskCapacity(kDiskCapacity);
  NSURLCache::setSharedURLCache(std::move(cache));
}

bool AppDelegate::applicationdidFinishLaunchingWithOptions(UIApplication& application,
                                                           const NSLaunchOptions&) {
  auto bundle = NSBundle::mainBundle();
  ShareService::setAppKey(bundle ? bundle->stringSettingForKey("ShareAppKey").value_or("") : "");

  setWindow(std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds()));
  window()->setAutoresizesSubviews(true);

  setViewController(std::make_shared<MainViewController>());
  viewController()->setShowSplashScreen(true);
  viewController()->setStartPage("index.html");

  window()->setRootViewController(viewController());
  window()->makeKeyAndVisible();

  registerForNotifications(application);
  return true;
}

void AppDelegate::registerForNotifications(UIApplication& application) {
  double version = ns::leadingDouble(UIDevice::currentDevice()->systemVersion());
  if (version >= kNewRegistrationVersion) {
    application.registerUserNotificationSettings(
        UIUserNotificationSettings::settingsForTypescategories(kNotificationTypes, {}));
    application.registerForRemoteNotifications();
  } else {
    application.registerForRemoteNotificationTypes(kNotificationTypes);
  }
}

bool AppDelegate::applicationopenURLsourceApplicationannotation(UIApplication&, Ref<NSURL> url,
                                                                const std::string&, Ref<NSObject>) {
  return ShareService::handleOpenURL(url);
}

bool AppDelegate::applicationhandleOpenURL(UIApplication&, Ref<NSURL> url) {
  if (!url) return false;
  NSLog("handleOpenURL");
  // The URL's text goes in as a string literal, so the page gets it exactly and none of it runs.
  std::string script = "handleOpenURL(" + jsStringLiteral(url->absoluteString()) + ");";
  if (viewController() && viewController()->webView())
    viewController()->webView()->stringByEvaluatingJavaScriptFromString(script);
  NSNotificationCenter::defaultCenter().postNotificationName(ShellPluginHandleOpenURLNotification,
                                                             url);
  return true;
}

void AppDelegate::applicationdidReceiveLocalNotification(UIApplication&,
                                                         Ref<UILocalNotification> notification) {
  NSNotificationCenter::defaultCenter().postNotificationName(LocalNotificationBroadcast,
                                                             std::move(notification));
}

void AppDelegate::applicationdidRegisterForRemoteNotificationsWithDeviceToken(
    UIApplication&, Ref<NSData> deviceToken) {
  NSUserDefaults::standardUserDefaults()->setValueforKey(ns::format("%@", deviceToken),
                                                         "pushtoken");
}

void AppDelegate::applicationdidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                              Ref<NSError> error) {
  NSLog("Registfail%@", error);
}

void AppDelegate::applicationdidReceiveRemoteNotification(
    UIApplication&, const std::map<std::string, std::string>&) {}

long AppDelegate::applicationsupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*) {
  return kAllOrientations;
}

void AppDelegate::applicationDidReceiveMemoryWarning(UIApplication&) {
  if (auto cache = NSURLCache::sharedURLCache()) cache->removeAllCachedResponses();
}

void AppDelegate::applicationWillEnterForeground(UIApplication& application) {
  application.cancelAllLocalNotifications();
}

void AppDelegate::applicationDidEnterBackground(UIApplication&) {}

void AppDelegate::applicationDidBecomeActive(UIApplication&) {}
