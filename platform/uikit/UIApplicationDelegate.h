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

class UIApplicationDelegate : public NSObject {
 public:
  virtual bool applicationdidFinishLaunchingWithOptions(UIApplication&, const NSLaunchOptions&) {
    return true;
  }
  // Whether the delegate provides the four-part open-URL entry; the platform then always uses it.
  virtual bool hasOpenURLEntry() const { return false; }
  virtual bool applicationopenURLsourceApplicationannotation(UIApplication&, Ref<NSURL>,
                                                             const std::string&, Ref<NSObject>) {
    return false;
  }
  virtual bool applicationhandleOpenURL(UIApplication&, Ref<NSURL>) { return false; }
  virtual void applicationdidReceiveLocalNotification(UIApplication&, Ref<UILocalNotification>) {}
  virtual void applicationdidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                          Ref<NSData>) {}
  virtual void applicationdidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                          Ref<NSError>) {}
  virtual void applicationdidReceiveRemoteNotification(UIApplication&,
                                                       const std::map<std::string, std::string>&) {
  }
  // -1: the delegate does not answer, and the bundle's declared orientations apply.
  virtual long applicationsupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*) {
    return -1;
  }
  virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}
};
