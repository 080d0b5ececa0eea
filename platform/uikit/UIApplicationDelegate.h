#pragma once
// What the application tells its delegate. Every call comes on the main thread; the defaults do
// nothing, as a delegate that does not implement an operation.
#include <map>
#include <string>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"

class UIApplication;
class UIWindow;
class UILocalNotification;

// Launch options: UIApplicationLaunchOptionsLocalNotificationKey maps to the notification that
// launched the app, UIApplicationLaunchOptionsURLKey to an opened URL.
using NSLaunchOptions = std::map<std::string, Ref<NSObject>>;
inline const std::string UIApplicationLaunchOptionsLocalNotificationKey =
    "UIApplicationLaunchOptionsLocalNotificationKey";
inline const std::string UIApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";

// Order of the lifecycle: launch (didFinishLaunching, then didBecomeActive); home
// (willResignActive if it was active, then didEnterBackground); reopen (willEnterForeground,
// then didBecomeActive); terminate (willTerminate). Each call comes once per step and is followed
// by the broadcast of the same name; the state has changed before it, except that
// willEnterForeground still finds the application in the background.
class UIApplicationDelegate : public NSObject {
 public:
  // Once, at launch, with the options the process was started with; the application is inactive.
  virtual bool applicationdidFinishLaunchingWithOptions(UIApplication&, const NSLaunchOptions&) {
    return true;
  }
  // Whether the delegate provides the four-part open-URL entry; the platform then always uses it.
  virtual bool hasOpenURLEntry() const { return false; }
  // Once per URL another application opens this one with (the four-part entry when provided,
  // else handleOpenURL). From the background the application enters the foreground first and
  // becomes active after the call.
  virtual bool applicationopenURLsourceApplicationannotation(UIApplication&, Ref<NSURL>,
                                                             const std::string&, Ref<NSObject>) {
    return false;
  }
  virtual bool applicationhandleOpenURL(UIApplication&, Ref<NSURL>) { return false; }
  // Once per delivery: at once when it fires while the application is active; else when the
  // person taps its banner, before the application becomes active again. A copy each time.
  virtual void applicationdidReceiveLocalNotification(UIApplication&, Ref<UILocalNotification>) {}
  // Exactly one of the two answers a remote registration, on a later turn of the main run loop.
  virtual void applicationdidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                           Ref<NSData>) {}
  virtual void applicationdidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                           Ref<NSError>) {}
  virtual void applicationdidReceiveRemoteNotification(UIApplication&,
                                                       const std::map<std::string, std::string>&) {}
  // Asked whenever a window needs the allowed orientations.
  // -1: the delegate does not answer, and the bundle's declared orientations apply.
  virtual long applicationsupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*) {
    return -1;
  }
  // Once per memory warning, before its broadcast.
  virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationDidBecomeActive(UIApplication&) {}
  // Once, as the process ends through terminate(); the device is saved after it.
  virtual void applicationWillTerminate(UIApplication&) {}
};
