#include "platform/uikit/UIApplication.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/foundation/Environment.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/DeviceFile.h"
#include "platform/uikit/DeviceRecord.h"
#include "platform/uikit/LocalNotificationScheduler.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/UIWindow.h"

namespace {

constexpr std::size_t kPushTokenLength = DeviceRecord::kPushTokenLength;
// A phone's notification list keeps only the latest ones; a repeating notification would
// otherwise grow it without end.
constexpr std::size_t kDeliveredLimit = 64;
constexpr long kDefaultOrientations = 2 | 8 | 16;  // all but upside down

// The Info.plist list of orientation names as a mask (bit n for orientation n).
long orientationsDeclaredByBundle() {
  static const std::map<std::string, UIInterfaceOrientation> names = {
      {"UIInterfaceOrientationPortrait", UIInterfaceOrientationPortrait},
      {"UIInterfaceOrientationPortraitUpsideDown", UIInterfaceOrientationPortraitUpsideDown},
      {"UIInterfaceOrientationLandscapeRight", UIInterfaceOrientationLandscapeRight},
      {"UIInterfaceOrientationLandscapeLeft", UIInterfaceOrientationLandscapeLeft},
  };
  auto declared =
      NSBundle::mainBundle()->objectForInfoDictionaryKey("UISupportedInterfaceOrientations");
  long mask = 0;
  if (declared.is_array())
    for (const auto& name : declared)
      if (auto it = name.is_string() ? names.find(name.get<std::string>()) : names.end();
          it != names.end())
        mask |= 1L << it->second;
  return mask ? mask : kDefaultOrientations;
}

const char* stateName(UIApplicationState state) {
  switch (state) {
    case UIApplicationState::Active:
      return "active";
    case UIApplicationState::Inactive:
      return "inactive";
    case UIApplicationState::Background:
      return "background";
  }
  return "inactive";
}

struct Shared {
  std::mutex mutex;
  Ref<UIApplication> application;
  NSLaunchOptions launchOptions;
};
Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

// The application's own state lives here behind one mutex, which is never held while the
// delegate, the presenter, the notification centre or the scheduler is called: they may well call
// back into the application. The scheduled notifications are the scheduler's, under its own lock.
struct UIApplication::Impl {
  explicit Impl(UIApplication& owner)
      : app(owner), file(ns::Environment::deviceFolder() / "device.json") {
    record = DeviceRecord::fromJSON(file.load(), NSDate::nowSince1970());
    // The handlers hold the application while they run: a delegate told of a notification may
    // let go of the last reference to it.
    scheduler = LocalNotificationScheduler::make(
        [this](const Ref<UILocalNotification>& notification) {
          if (auto keep = app.weak_from_this().lock()) deliver(notification);
        },
        [this] {
          if (auto keep = app.weak_from_this().lock()) save();
        });
    scheduler->restore(std::move(record.scheduled));
    record.scheduled.clear();
  }

  UIApplication& app;
  DeviceFile file;
  std::shared_ptr<LocalNotificationScheduler> scheduler;

  mutable std::mutex mutex;
  Ref<UIApplicationDelegate> delegate;
  std::string delegateClass;
  NSLaunchOptions launchOptions;
  bool launched = false;
  UIApplicationState state = UIApplicationState::Inactive;
  DeviceRecord record;  // all but the scheduled notifications, which the scheduler holds
  std::map<std::string, std::uint64_t> bannerPresentations;  // delivery id -> what shows it
  std::uint64_t version = 0;
  nlohmann::json registration = nlohmann::json::object();
  std::weak_ptr<UIWindow> keyWindow;
  UIInterfaceOrientation orientation = UIInterfaceOrientationPortrait;

  // The key window's mask first, then its root controller: a controller is never asked about
  // an orientation its window may not take.
  bool allows(UIInterfaceOrientation o) const {
    auto window = app.keyWindow();
    if (!window || !(app.supportedInterfaceOrientationsForWindow(window.get()) & (1L << o)))
      return false;
    auto root = window->rootViewController();
    return root && root->shouldAutorotateToInterfaceOrientation(o);
  }

  // Taking the two snapshots and numbering them is one step, so that a save that numbers later
  // never holds older entries than one that numbered earlier.
  std::mutex snapshotMutex;

  DeviceRecord snapshot() const {
    auto scheduled = scheduler->entries();
    std::lock_guard lock(mutex);
    DeviceRecord out = record;
    out.scheduled = std::move(scheduled);
    return out;
  }

  void save() {
    DeviceRecord contents;
    std::uint64_t v;
    {
      std::lock_guard order(snapshotMutex);
      contents = snapshot();
      std::lock_guard lock(mutex);
      v = ++version;
    }
    if (!file.save(contents.toJSON(), v)) NSLog("device.json could not be written");
  }

  // --- lifecycle steps: each calls the delegate, then broadcasts ---
  template <class Call>
  void tell(Call call, const std::string& broadcast) {
    Ref<UIApplicationDelegate> d;
    {
      std::lock_guard lock(mutex);
      d = delegate;
    }
    if (d) call(*d);
    NSNotificationCenter::defaultCenter().postNotificationName(broadcast,
                                                               app.self<UIApplication>());
  }

  void setState(UIApplicationState s) {
    std::lock_guard lock(mutex);
    state = s;
  }
  UIApplicationState currentState() const {
    std::lock_guard lock(mutex);
    return state;
  }

  void becomeActive() {
    setState(UIApplicationState::Active);
    tell([this](UIApplicationDelegate& d) { d.applicationDidBecomeActive(app); },
         UIApplicationDidBecomeActiveNotification);
  }

  // From the background to inactive; the caller goes on to become active.
  void enterForeground() {
    tell([this](UIApplicationDelegate& d) { d.applicationWillEnterForeground(app); },
         UIApplicationWillEnterForegroundNotification);
    setState(UIApplicationState::Inactive);
  }

  // --- notifications ---
  void deliver(const Ref<UILocalNotification>& source) {
    auto notification = source->copy();
    Ref<UIApplicationDelegate> d;
    bool active;
    {
      std::lock_guard lock(mutex);
      active = state == UIApplicationState::Active;
      d = delegate;
    }
    if (active) {
      if (d) d->applicationdidReceiveLocalNotification(app, notification);
      return;
    }
    std::string id;
    bool badgeChanged = false;
    long newBadge = 0;
    {
      std::lock_guard lock(mutex);
      auto& delivered = record.delivered;
      id = std::string("n").append(std::to_string(record.nextDeliveryId++));
      delivered.emplace_back(id, notification);
      if (delivered.size() > kDeliveredLimit)
        delivered.erase(delivered.begin(),
                        delivered.begin() + static_cast<long>(delivered.size() - kDeliveredLimit));
      if (notification->applicationIconBadgeNumber != 0 &&
          notification->applicationIconBadgeNumber != record.badge) {
        record.badge = notification->applicationIconBadgeNumber;
        badgeChanged = true;
      }
      newBadge = record.badge;
    }
    save();
    auto optional = [](const std::optional<std::string>& s) {
      return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
    };
    nlohmann::json fields = {
        {"alertBody", optional(notification->alertBody)},
        {"soundName", optional(notification->soundName)},
        {"badge", notification->applicationIconBadgeNumber != 0
                      ? nlohmann::json(notification->applicationIconBadgeNumber)
                      : nlohmann::json(nullptr)},
        {"userInfo", notification->userInfo},
        {"notification", id},
    };
    WeakRef<UIApplication> weak = app.self<UIApplication>();
    auto presentation =
        Presenting::present("banner", std::move(fields), [weak, id](const nlohmann::json& answer) {
          auto strong = weak.lock();
          if (!strong || !answer.is_object() || answer.value("tap", false) != true) return;
          strong->deviceTapBanner(id);
        });
    {
      std::lock_guard lock(mutex);
      bannerPresentations[id] = presentation;
    }
    if (badgeChanged) Presenting::present("badge", {{"number", newBadge}});
  }

  void answerRegistration() {
    Ref<UIApplicationDelegate> d;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex);
      d = delegate;
      failure = record.pushFailure;
    }
    if (!d) return;
    if (failure) {
      d->applicationdidFailToRegisterForRemoteNotificationsWithError(
          app, NSError::errorWithDomain("NSCocoaErrorDomain", 3000, *failure));
      return;
    }
    d->applicationdidRegisterForRemoteNotificationsWithDeviceToken(app, app.pushToken());
  }

  void registerRemote(const char* key, nlohmann::json value) {
    {
      std::lock_guard lock(mutex);
      registration[key] = std::move(value);
    }
    WeakRef<UIApplication> weak = app.self<UIApplication>();
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto strong = weak.lock()) strong->impl_->answerRegistration();
    });
  }
};

UIApplication::UIApplication() : impl_(std::make_unique<Impl>(*this)) {}
UIApplication::~UIApplication() = default;

Ref<UIApplication> UIApplication::sharedApplication() {
  std::lock_guard lock(shared().mutex);
  if (!shared().application) shared().application = std::make_shared<UIApplication>();
  return shared().application;
}

void UIApplication::resetSharedApplication() {
  Ref<UIApplication> leaving;  // let go of after the lock, in case its teardown needs it
  std::lock_guard lock(shared().mutex);
  leaving = std::move(shared().application);
}

Ref<UIApplicationDelegate> UIApplication::delegate() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->delegate;
}

UIApplicationState UIApplication::applicationState() const {
  return impl_->currentState();
}

long UIApplication::applicationIconBadgeNumber() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.badge;
}

void UIApplication::setApplicationIconBadgeNumber(long number) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->record.badge == number) return;
    impl_->record.badge = number;
  }
  impl_->save();
  Presenting::present("badge", {{"number", number}});
}

void UIApplication::presentLocalNotificationNow(Ref<UILocalNotification> notification) {
  MAIN_THREAD_ONLY();
  if (!notification) return;
  auto kept = notification->copy();
  double interval = UILocalNotification::secondsForRepeatInterval(kept->repeatInterval);
  if (interval > 0) {
    double now = NSDate::nowSince1970();
    impl_->scheduler->schedule(kept, now + interval, now);
  }
  impl_->deliver(kept);
}

void UIApplication::scheduleLocalNotification(Ref<UILocalNotification> notification) {
  MAIN_THREAD_ONLY();
  if (!notification) return;
  auto kept = notification->copy();
  double now = NSDate::nowSince1970();
  double at = kept->fireDate.value_or(now);
  impl_->scheduler->schedule(kept, at, now);
}

std::vector<Ref<UILocalNotification>> UIApplication::scheduledLocalNotifications() const {
  return impl_->scheduler->notifications();
}

void UIApplication::cancelLocalNotification(const Ref<UILocalNotification>& notification) {
  MAIN_THREAD_ONLY();
  impl_->scheduler->cancel(notification);
}

void UIApplication::cancelAllLocalNotifications() {
  MAIN_THREAD_ONLY();
  impl_->scheduler->cancelAll();
}

void UIApplication::registerUserNotificationSettings(Ref<UIUserNotificationSettings> settings) {
  MAIN_THREAD_ONLY();
  if (!settings) return;
  std::lock_guard lock(impl_->mutex);
  impl_->registration["userNotificationTypes"] = settings->types();
  impl_->registration["categories"] = settings->categories();
}

void UIApplication::registerForRemoteNotifications() {
  MAIN_THREAD_ONLY();
  impl_->registerRemote("remoteNotifications", true);
}

void UIApplication::registerForRemoteNotificationTypes(unsigned types) {
  MAIN_THREAD_ONLY();
  impl_->registerRemote("remoteNotificationTypes", types);
}

bool UIApplication::openURL(Ref<NSURL> url) {
  MAIN_THREAD_ONLY();
  if (!url || url->scheme().empty()) return false;
  Presenting::present("openURL", {{"url", url->absoluteString()}});
  return true;
}

Ref<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->keyWindow.lock();
}

void UIApplication::setKeyWindow(const Ref<UIWindow>& window) {
  MAIN_THREAD_ONLY();
  std::lock_guard lock(impl_->mutex);
  impl_->keyWindow = window;
}

long UIApplication::supportedInterfaceOrientationsForWindow(UIWindow* window) const {
  Ref<UIApplicationDelegate> d;
  {
    std::lock_guard lock(impl_->mutex);
    d = impl_->delegate;
  }
  if (d) {
    long answer = d->applicationsupportedInterfaceOrientationsForWindow(
        const_cast<UIApplication&>(*this), window);
    if (answer != -1) return answer;
  }
  return orientationsDeclaredByBundle();
}

NSLaunchOptions UIApplication::launchOptions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->launchOptions;
}

bool UIApplication::launch(const std::string& delegateClassName, const NSLaunchOptions& options) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->launched) return false;
  }
  auto d = UIApplicationDelegateRegistry::make(delegateClassName);
  if (!d) return false;
  Ref<UILocalNotification> from;
  if (auto it = options.find(UIApplicationLaunchOptionsLocalNotificationKey); it != options.end())
    from = std::dynamic_pointer_cast<UILocalNotification>(it->second);
  bool tookDelivered = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = d;
    impl_->delegateClass = delegateClassName;
    impl_->launchOptions = options;
    impl_->launched = true;
    impl_->state = UIApplicationState::Inactive;
    // Launching from a delivered notification takes it off the list, as opening it would.
    tookDelivered = std::erase_if(impl_->record.delivered, [&](const auto& entry) {
                      return from && entry.second == from;
                    }) > 0;
  }
  impl_->scheduler->armWaiting(NSDate::nowSince1970());
  if (tookDelivered) impl_->save();
  d->applicationdidFinishLaunchingWithOptions(*this, options);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidFinishLaunchingNotification, self<UIApplication>());
  impl_->becomeActive();
  return true;
}

void UIApplication::terminate() {
  MAIN_THREAD_ONLY();
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillTerminate(*this); },
              UIApplicationWillTerminateNotification);
  impl_->save();
  RunLoop::main().stop();
}

void UIApplication::deviceHome() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state == UIApplicationState::Background) return;
  }
  // The state changes before each step is told, so what is presented while resigning (queued
  // notifications, say) already finds the application no longer active.
  if (applicationState() == UIApplicationState::Active) {
    impl_->setState(UIApplicationState::Inactive);
    impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillResignActive(*this); },
                UIApplicationWillResignActiveNotification);
  }
  impl_->setState(UIApplicationState::Background);
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationDidEnterBackground(*this); },
              UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::deviceReopen() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Background) return;
  }
  impl_->enterForeground();
  impl_->becomeActive();
}

void UIApplication::deviceResignActive() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Active) return;
  }
  impl_->setState(UIApplicationState::Inactive);
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillResignActive(*this); },
              UIApplicationWillResignActiveNotification);
}

void UIApplication::deviceBecomeActive() {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Inactive) return;
  }
  impl_->becomeActive();
}

void UIApplication::deviceMemoryWarning() {
  MAIN_THREAD_ONLY();
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationDidReceiveMemoryWarning(*this); },
              UIApplicationDidReceiveMemoryWarningNotification);
}

bool UIApplication::deviceRotate(UIInterfaceOrientation orientation) {
  MAIN_THREAD_ONLY();
  if (!impl_->allows(orientation)) return false;
  std::lock_guard lock(impl_->mutex);
  impl_->orientation = orientation;
  return true;
}

UIInterfaceOrientation UIApplication::statusBarOrientation() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->orientation;
}

std::vector<UIInterfaceOrientation> UIApplication::allowedInterfaceOrientations() {
  MAIN_THREAD_ONLY();
  std::vector<UIInterfaceOrientation> out;
  for (auto o : {UIInterfaceOrientationPortrait, UIInterfaceOrientationPortraitUpsideDown,
                 UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationLandscapeRight})
    if (impl_->allows(o)) out.push_back(o);
  return out;
}

bool UIApplication::deviceOpenURL(Ref<NSURL> url, const std::string& sourceApplication) {
  MAIN_THREAD_ONLY();
  Ref<UIApplicationDelegate> d;
  {
    std::lock_guard lock(impl_->mutex);
    d = impl_->delegate;
  }
  if (!d) return false;
  bool fromBackground = applicationState() == UIApplicationState::Background;
  if (fromBackground) impl_->enterForeground();
  bool handled = d->hasOpenURLEntry() ? d->applicationopenURLsourceApplicationannotation(
                                            *this, url, sourceApplication, nullptr)
                                      : d->applicationhandleOpenURL(*this, url);
  if (fromBackground) impl_->becomeActive();
  return handled;
}

bool UIApplication::deviceTapBanner(const std::string& deliveredId) {
  MAIN_THREAD_ONLY();
  Ref<UILocalNotification> notification;
  Ref<UIApplicationDelegate> d;
  std::optional<std::uint64_t> presentation;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = std::find_if(impl_->record.delivered.begin(), impl_->record.delivered.end(),
                           [&](const auto& entry) { return entry.first == deliveredId; });
    if (it == impl_->record.delivered.end()) return false;
    notification = it->second;
    impl_->record.delivered.erase(it);
    if (auto p = impl_->bannerPresentations.find(deliveredId);
        p != impl_->bannerPresentations.end()) {
      presentation = p->second;
      impl_->bannerPresentations.erase(p);
    }
    d = impl_->delegate;
  }
  impl_->save();
  if (presentation && Presenting::isWaiting(*presentation)) Presenting::dismiss(*presentation);
  if (!d) return true;
  auto state = applicationState();
  if (state == UIApplicationState::Background) impl_->enterForeground();
  // Opened from a banner, the notification reaches the delegate before the app is active again.
  d->applicationdidReceiveLocalNotification(*this, notification);
  if (state != UIApplicationState::Active) impl_->becomeActive();
  return true;
}

void UIApplication::deviceSetPushFailure(std::optional<std::string> failure) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->record.pushFailure = std::move(failure);
  }
  impl_->save();
}

Ref<UILocalNotification> UIApplication::deliveredNotification(
    const std::string& deliveredId) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [id, n] : impl_->record.delivered)
    if (id == deliveredId) return n;
  return nullptr;
}

std::vector<std::pair<std::string, Ref<UILocalNotification>>>
UIApplication::deliveredNotifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.delivered;
}

Ref<NSData> UIApplication::pushToken() const {
  std::vector<std::uint8_t> token;
  bool made = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->record.pushToken.empty()) {
      std::vector<std::uint8_t> fresh(kPushTokenLength);
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return nullptr;
      impl_->record.pushToken = std::move(fresh);
      made = true;
    }
    token = impl_->record.pushToken;
  }
  if (made) impl_->save();
  return std::make_shared<NSData>(std::move(token));
}

nlohmann::json UIApplication::deviceState() const {
  nlohmann::json out = impl_->snapshot().toJSON();
  std::lock_guard lock(impl_->mutex);
  out["state"] = stateName(impl_->state);
  out["launched"] = impl_->launched;
  out["delegateClass"] = impl_->delegateClass;
  out["registration"] = impl_->registration;
  out["deviceFolder"] = impl_->file.path().parent_path().string();
  return out;
}

DeviceSettings UIApplication::deviceSettings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.settings;
}

void UIApplication::setDeviceSettings(const DeviceSettings& settings) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->record.settings = settings;
  }
  impl_->save();
}

void UIApplicationSetLaunchOptions(NSLaunchOptions options) {
  std::lock_guard lock(shared().mutex);
  shared().launchOptions = std::move(options);
}

int UIApplicationMain(int /*argc*/, char** /*argv*/, const char* /*principalClassName*/,
                      const char* delegateClassName) {
  std::string name = delegateClassName ? delegateClassName : "";
  NSLaunchOptions options;
  {
    std::lock_guard lock(shared().mutex);
    options = shared().launchOptions;
  }
  if (!UIApplication::sharedApplication()->launch(name, options)) {
    NSLog("Unable to instantiate the application delegate: no class named %@", name);
    return 1;
  }
  RunLoop::main().run();
  return 0;
}
