/*
 * Gathers what an application does into one shared AppEvents record that a uikit test can read.
 * The recording delegate adds its calls with the application's state attached, and observers on
 * the default notification center add broadcasts by bare name, so the order of both can be checked
 * in a single list. URLs, notifications, tokens, errors and launch options are also kept as
 * objects or text of their own. A test calls recordAppEvents before the application makes its
 * delegate, because that call registers the class under kTestDelegate.
 */
#pragma once
// What the application told its delegate and broadcast, in order, for the uikit tests.
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UILocalNotification.h"

struct AppEvents {
  std::vector<std::string> events;
  std::vector<Ref<UILocalNotification>> received;
  std::vector<Ref<NSData>> tokens;
  std::vector<Ref<NSError>> failures;
  NSLaunchOptions launchOptions;
  std::vector<std::string> openedURLs;
  // Set by the test and returned by the delegate as its supported orientations, unlike the fields
  // above, which the delegate fills.
  long orientations = -1;
  // Also set by the test: whether the delegate says it has the URL entry that takes a source
  // application.
  bool fourPartOpenURL = false;

  // A moved-from vector has no guaranteed content, so it is cleared as well. Draining between
  // steps lets a test check each step's events alone.
  std::vector<std::string> drainEvents() {
    auto out = std::move(events);
    events.clear();
    return out;
  }
};

inline const char* stateTag(UIApplication& app) {
  switch (app.applicationState()) {
    case UIApplicationState::Active:
      return "@active";
    case UIApplicationState::Inactive:
      return "@inactive";
    case UIApplicationState::Background:
      return "@background";
  }
  // Reached only for a value outside the enum; without a default case, the compiler can still warn
  // about a state left out above.
  return "@?";
}

// Each call is noted with the state the application was in when it came.
class RecordingAppDelegate : public UIApplicationDelegate {
 public:
  explicit RecordingAppDelegate(std::shared_ptr<AppEvents> e) : e_(std::move(e)) {}

  bool applicationdidFinishLaunchingWithOptions(UIApplication& app,
                                                const NSLaunchOptions& options) override {
    e_->launchOptions = options;
    note("didFinishLaunching", app);
    return true;
  }
  // Read from the record at each call, so a test can change its mind after the delegate exists.
  bool hasOpenURLEntry() const override { return e_->fourPartOpenURL; }
  bool applicationopenURLsourceApplicationannotation(UIApplication& app, Ref<NSURL> url,
                                                     const std::string& source,
                                                     Ref<NSObject>) override {
    // The source is added only here, so openedURLs also shows which of the two entries the URL
    // came through.
    e_->openedURLs.push_back(url->absoluteString() + " from " + source);
    note("openURLsourceApplication", app);
    return true;
  }
  bool applicationhandleOpenURL(UIApplication& app, Ref<NSURL> url) override {
    e_->openedURLs.push_back(url->absoluteString());
    note("handleOpenURL", app);
    return true;
  }
  void applicationdidReceiveLocalNotification(UIApplication& app,
                                              Ref<UILocalNotification> n) override {
    e_->received.push_back(n);
    note("didReceiveLocalNotification", app);
  }
  void applicationdidRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                   Ref<NSData> token) override {
    // Tokens and errors go to their own lists and leave no entry in events, so they don't disturb
    // an expected sequence.
    e_->tokens.push_back(token);
  }
  void applicationdidFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                   Ref<NSError> error) override {
    e_->failures.push_back(error);
  }
  long applicationsupportedInterfaceOrientationsForWindow(UIApplication&, UIWindow*) override {
    return e_->orientations;
  }
  void applicationDidReceiveMemoryWarning(UIApplication& app) override {
    note("didReceiveMemoryWarning", app);
  }
  void applicationWillResignActive(UIApplication& app) override { note("willResignActive", app); }
  void applicationDidEnterBackground(UIApplication& app) override {
    note("didEnterBackground", app);
  }
  void applicationWillEnterForeground(UIApplication& app) override {
    note("willEnterForeground", app);
  }
  void applicationDidBecomeActive(UIApplication& app) override { note("didBecomeActive", app); }
  void applicationWillTerminate(UIApplication& app) override { note("willTerminate", app); }

 private:
  // Joins call and state, giving for example "didBecomeActive@active", so a call that comes before
  // or after the state change it belongs to shows up in a plain string comparison.
  void note(const std::string& what, UIApplication& app) {
    e_->events.push_back(what + stateTag(app));
  }
  std::shared_ptr<AppEvents> e_;
};

inline const std::string kTestDelegate = "RecordingAppDelegate";

// Registers the recording delegate class and notes the application's broadcasts by name.
inline std::shared_ptr<AppEvents> recordAppEvents() {
  auto e = std::make_shared<AppEvents>();
  // The factory holds the record by value, so every delegate it makes writes into the same one.
  UIApplicationDelegateRegistry::registerClass(
      kTestDelegate, [e] { return std::make_shared<RecordingAppDelegate>(e); });
  for (const auto* name :
       {&UIApplicationDidFinishLaunchingNotification, &UIApplicationWillResignActiveNotification,
        &UIApplicationDidEnterBackgroundNotification, &UIApplicationWillEnterForegroundNotification,
        &UIApplicationDidBecomeActiveNotification, &UIApplicationWillTerminateNotification,
        &UIApplicationDidReceiveMemoryWarningNotification}) {
    // The record's address serves as the observer's identity, and the callback's own copy of e
    // keeps that address valid for as long as the callback is held.
    NSNotificationCenter::defaultCenter().addObserver(
        e.get(), *name, [e](const NSNotification& n) { e->events.push_back(n.name); });
  }
  return e;
}
