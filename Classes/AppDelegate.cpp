#include "Classes/AppDelegate.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "Classes/MainViewController.h"
#include "cache/CorvelURLCache.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"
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
constexpr std::int64_t kVersionCheckDelay = 5'000'000'000;  // nanoseconds
constexpr double kLookupTimeoutSeconds = 2000;              // without any data moving
constexpr long kUpgradeNowButton = 1;
constexpr const char* kStoreScheme = "itms-apps";
// A scheme is a short word; one from a hostile answer is cut to this in the log.
constexpr std::size_t kMaxSchemeLogBytes = 32;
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
  scheduleVersionCheck();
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
  // Only a page that may call native code hears which URL opened the app. Before any page is
  // shown there is no one to hear it, and nothing to say about it either.
  auto webView = viewController() ? viewController()->webView() : nullptr;
  if (webView && !webView->evaluateJavaScriptInBridgeDocument(script) &&
      !webView->documentOrigin().empty())
    NSLog("handleOpenURL: the page shown is not the app's; the URL is not given to it");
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

void AppDelegate::scheduleVersionCheck() {
  auto bundle = NSBundle::mainBundle();
  std::string lookupURL =
      bundle ? bundle->stringSettingForKey("StoreLookupURL").value_or("") : std::string();
  // The answer names a page that the system opens, so it should come from a peer that proved
  // who it is.
  if (auto url = NSURL::URLWithString(lookupURL); url && ns::lowercase(url->scheme()) == "http")
    NSLog("StoreLookupURL is plain http: the store's answer is not authenticated");
  auto delegate = self<AppDelegate>();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kVersionCheckDelay), dispatch_get_main_queue(),
                 [delegate, lookupURL] { delegate->checkVersion(lookupURL); });
}

void AppDelegate::checkVersion(const std::string& lookupURL) {
  auto url = NSURL::URLWithString(lookupURL);
  if (!url) {
    NSLog("Version check: StoreLookupURL is not a URL");
    return;
  }
  auto request = HTTPRequest::requestWithURL(url);
  request->setMethod("GET");
  request->setDelegate(self<AppDelegate>());
  request->setTimeoutSeconds(kLookupTimeoutSeconds);
  request->addHeader("Content-Type", "application/json");
  request->startAsynchronous();
}

void AppDelegate::requestFinished(HTTPRequest& request) {
  auto answer = ns::parseJSON(request.responseString());
  if (answer.is_discarded()) {
    NSLog("Version check: the answer is not JSON");
    return;
  }
  auto results = answer.is_object() ? answer.find("results") : answer.end();
  if (!answer.is_object() || results == answer.end()) {
    NSLog("Version check: the answer has no results");
    return;
  }
  if (!results->is_array()) {
    NSLog("Version check: the answer's results are not a list");
    return;
  }
  if (results->empty()) return;
  const auto& first = results->front();
  if (!first.is_object()) {
    NSLog("Version check: the answer's first result is not a record");
    return;
  }

  auto bundle = NSBundle::mainBundle();
  auto ownVersion =
      bundle ? bundle->objectForInfoDictionaryKey("CFBundleShortVersionString") : nlohmann::json();
  auto storeVersion = first.find("version");
  // Versions are compared as texts, not ordered: any difference offers the upgrade, and so
  // does a record without a version.
  if (storeVersion != first.end() && storeVersion->is_string() && ownVersion.is_string() &&
      *storeVersion == ownVersion) {
    return;
  }

  auto trackViewUrl = first.find("trackViewUrl");
  setTrackViewURL(trackViewUrl != first.end() && trackViewUrl->is_string()
                      ? trackViewUrl->get<std::string>()
                      : std::string());
  auto alert = std::make_shared<UIAlertView>("版本升级", "", self<AppDelegate>(), "稍后升级",
                                             std::vector<std::string>{"马上升级"});
  alert->show();
}

void AppDelegate::alertViewclickedButtonAtIndex(UIAlertView&, long buttonIndex) {
  if (buttonIndex != kUpgradeNowButton) return;
  // A store page address that is no URL opens nothing.
  auto url = NSURL::URLWithString(trackViewURL());
  if (!url) return;
  // The address comes from the network: only a web page or the store's own page is opened,
  // never a scheme that would hand it to some other application.
  const std::string scheme = ns::lowercase(url->scheme());
  if (scheme != "http" && scheme != "https" && scheme != kStoreScheme) {
    NSLog("Version check: the store page is not opened: its scheme \"%@\" is not http, https or %@",
          ns::abbreviated(scheme, kMaxSchemeLogBytes), kStoreScheme);
    return;
  }
  UIApplication::sharedApplication()->openURL(url);
}
