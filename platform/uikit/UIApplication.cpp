#include "platform/uikit/UIApplication.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/DeviceFile.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/UIWindow.h"

namespace {

constexpr std::size_t kPushTokenLength = 32;
// A phone's notification list keeps only the latest ones; a repeating notification would
// otherwise grow it without end.
constexpr std::size_t kDeliveredLimit = 64;
constexpr long kDefaultOrientations = 2 | 8 | 16;  // all but upside down

double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

RunLoop::Duration seconds(double s) {
  return std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(s));
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::vector<std::uint8_t> bytesOfHex(const std::string& hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  if (hex.size() % 2) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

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

template <class T>
void readNumber(const nlohmann::json& json, const char* key, T& into) {
  if (auto it = json.find(key); it != json.end() && it->is_number()) into = it->get<T>();
}
void readString(const nlohmann::json& json, const char* key, std::string& into) {
  if (auto it = json.find(key); it != json.end() && it->is_string()) into = it->get<std::string>();
}

nlohmann::json settingsToJSON(const UIApplication::DeviceSettings& s) {
  return {{"systemVersion", s.systemVersion},
          {"model", s.model},
          {"name", s.name},
          {"systemName", s.systemName},
          {"localeIdentifier", s.localeIdentifier},
          {"screenWidth", s.screenWidth},
          {"screenHeight", s.screenHeight},
          {"screenScale", s.screenScale},
          {"canSendText", s.canSendText}};
}

UIApplication::DeviceSettings settingsFromJSON(const nlohmann::json& json) {
  UIApplication::DeviceSettings s;
  if (!json.is_object()) return s;
  readString(json, "systemVersion", s.systemVersion);
  readString(json, "model", s.model);
  readString(json, "name", s.name);
  readString(json, "systemName", s.systemName);
  readString(json, "localeIdentifier", s.localeIdentifier);
  readNumber(json, "screenWidth", s.screenWidth);
  readNumber(json, "screenHeight", s.screenHeight);
  readNumber(json, "screenScale", s.screenScale);
  if (auto it = json.find("canSendText"); it != json.end() && it->is_boolean())
    s.canSendText = it->get<bool>();
  return s;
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

// State lives here behind one mutex, which is never held while the delegate, the presenter or
// the notification centre is called: they may well call back into the application.
struct UIApplication::Impl {
  struct Scheduled {
    std::uint64_t serial;
    Ref<UILocalNotification> notification;
    double nextFireDate;
    std::uint64_t timer = 0;  // the armed timer; older timers of this entry do nothing
  };

  explicit Impl(UIApplication& owner)
      : app(owner), file(ns::Environment::deviceFolder() / "device.json") {
    load(file.load());
  }

  UIApplication& app;
  DeviceFile file;

  mutable std::mutex mutex;
  Ref<UIApplicationDelegate> delegate;
  std::string delegateClass;
  NSLaunchOptions launchOptions;
  bool launched = false;
  UIApplicationState state = UIApplicationState::Inactive;
  long badge = 0;
  std::vector<Scheduled> scheduled;
  std::vector<std::pair<std::string, Ref<UILocalNotification>>> delivered;
  std::map<std::string, std::uint64_t> bannerPresentations;  // delivery id -> what shows it
  std::uint64_t nextDeliveryId = 1;
  std::uint64_t nextSerial = 1;
  std::uint64_t nextTimer = 1;
  std::uint64_t version = 0;
  std::vector<std::uint8_t> pushToken;
  std::optional<std::string> pushFailure;
  DeviceSettings settings;
  nlohmann::json registration = nlohmann::json::object();
  std::weak_ptr<UIWindow> keyWindow;

  // --- persistence (callers hold the mutex for snapshot(), not for save) ---
  void load(const nlohmann::json& json) {
    readNumber(json, "badge", badge);
    if (auto it = json.find("scheduled"); it != json.end() && it->is_array()) {
      for (const auto& entry : *it) {
        if (!entry.is_object()) continue;
        double next = wallNow();
        readNumber(entry, "nextFireDate", next);
        scheduled.push_back(
            {nextSerial++,
             UILocalNotification::fromJSON(entry.value("notification", nlohmann::json())), next});
      }
    }
    if (auto it = json.find("delivered"); it != json.end() && it->is_array()) {
      for (const auto& entry : *it) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
        delivered.emplace_back(
            entry["id"].get<std::string>(),
            UILocalNotification::fromJSON(entry.value("notification", nlohmann::json())));
      }
    }
    readNumber(json, "nextDeliveryId", nextDeliveryId);
    std::string hex;
    readString(json, "pushToken", hex);
    pushToken = bytesOfHex(hex);
    if (pushToken.size() != kPushTokenLength) pushToken.clear();
    if (auto it = json.find("pushFailure"); it != json.end() && it->is_string())
      pushFailure = it->get<std::string>();
    settings = settingsFromJSON(json.value("settings", nlohmann::json()));
  }

  nlohmann::json snapshotLocked() const {
    nlohmann::json out = nlohmann::json::object();
    out["badge"] = badge;
    out["scheduled"] = nlohmann::json::array();
    for (const auto& s : scheduled)
      out["scheduled"].push_back(
          {{"notification", s.notification->toJSON()}, {"nextFireDate", s.nextFireDate}});
    out["delivered"] = nlohmann::json::array();
    for (const auto& [id, n] : delivered)
      out["delivered"].push_back({{"id", id}, {"notification", n->toJSON()}});
    out["nextDeliveryId"] = nextDeliveryId;
    out["pushToken"] =
        pushToken.empty() ? nlohmann::json(nullptr) : nlohmann::json(hexOf(pushToken));
    out["pushFailure"] = pushFailure ? nlohmann::json(*pushFailure) : nlohmann::json(nullptr);
    out["settings"] = settingsToJSON(settings);
    return out;
  }

  void save() {
    nlohmann::json contents;
    std::uint64_t v;
    {
      std::lock_guard lock(mutex);
      contents = snapshotLocked();
      v = ++version;
    }
    if (!file.save(contents, v)) NSLog("device.json could not be written");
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
      id = "n" + std::to_string(nextDeliveryId++);
      delivered.emplace_back(id, notification);
      if (delivered.size() > kDeliveredLimit)
        delivered.erase(delivered.begin(),
                        delivered.begin() + static_cast<long>(delivered.size() - kDeliveredLimit));
      if (notification->applicationIconBadgeNumber != 0 &&
          notification->applicationIconBadgeNumber != badge) {
        badge = notification->applicationIconBadgeNumber;
        badgeChanged = true;
      }
      newBadge = badge;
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

  // Gives the entry a new timer (older ones of this entry then do nothing) and answers what
  // starts it; the caller holds the mutex, and starts the timer once it has let go.
  std::function<void()> armLocked(Scheduled& entry, double delaySeconds) {
    entry.timer = nextTimer++;
    WeakRef<UIApplication> weak = app.self<UIApplication>();
    return [weak, serial = entry.serial, timer = entry.timer,
            delay = seconds(delaySeconds < 0 ? 0 : delaySeconds)] {
      RunLoop::main().postAfter(delay, [weak, serial, timer] {
        if (auto strong = weak.lock()) strong->impl_->fire(serial, timer);
      });
    };
  }

  void fire(std::uint64_t serial, std::uint64_t timer) {
    Ref<UILocalNotification> notification;
    std::function<void()> rearm;
    {
      std::lock_guard lock(mutex);
      auto it = std::find_if(scheduled.begin(), scheduled.end(),
                             [&](const Scheduled& s) { return s.serial == serial; });
      if (it == scheduled.end() || it->timer != timer) return;
      notification = it->notification;
      double interval = UILocalNotification::secondsForRepeatInterval(notification->repeatInterval);
      if (interval > 0) {
        it->nextFireDate += interval;
        rearm = armLocked(*it, interval);
      } else {
        scheduled.erase(it);
      }
    }
    if (rearm) rearm();
    save();
    deliver(notification);
  }

  void addScheduled(const Ref<UILocalNotification>& notification, double nextFireDate,
                    double delay) {
    std::function<void()> start;
    {
      std::lock_guard lock(mutex);
      scheduled.push_back({nextSerial++, notification, nextFireDate});
      start = armLocked(scheduled.back(), delay);
    }
    start();
    save();
  }

  void answerRegistration() {
    Ref<UIApplicationDelegate> d;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(mutex);
      d = delegate;
      failure = pushFailure;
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

const Ref<UIApplicationDelegate>& UIApplication::delegate() const {
  return impl_->delegate;
}

UIApplicationState UIApplication::applicationState() const {
  return impl_->currentState();
}

long UIApplication::applicationIconBadgeNumber() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->badge;
}

void UIApplication::setApplicationIconBadgeNumber(long number) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->badge == number) return;
    impl_->badge = number;
  }
  impl_->save();
  Presenting::present("badge", {{"number", number}});
}

void UIApplication::presentLocalNotificationNow(Ref<UILocalNotification> notification) {
  if (!notification) return;
  auto kept = notification->copy();
  double interval = UILocalNotification::secondsForRepeatInterval(kept->repeatInterval);
  if (interval > 0) impl_->addScheduled(kept, wallNow() + interval, interval);
  impl_->deliver(kept);
}

void UIApplication::scheduleLocalNotification(Ref<UILocalNotification> notification) {
  if (!notification) return;
  auto kept = notification->copy();
  double now = wallNow();
  double at = kept->fireDate.value_or(now);
  impl_->addScheduled(kept, at, at - now);
}

std::vector<Ref<UILocalNotification>> UIApplication::scheduledLocalNotifications() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Ref<UILocalNotification>> out;
  for (const auto& s : impl_->scheduled) out.push_back(s.notification);
  return out;
}

void UIApplication::cancelLocalNotification(const Ref<UILocalNotification>& notification) {
  if (!notification) return;
  {
    std::lock_guard lock(impl_->mutex);
    auto before = impl_->scheduled.size();
    std::erase_if(impl_->scheduled, [&](const Impl::Scheduled& s) {
      return s.notification == notification || s.notification->isEqual(*notification);
    });
    if (before == impl_->scheduled.size()) return;
  }
  impl_->save();
}

void UIApplication::cancelAllLocalNotifications() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->scheduled.empty()) return;
    impl_->scheduled.clear();
  }
  impl_->save();
}

void UIApplication::registerUserNotificationSettings(Ref<UIUserNotificationSettings> settings) {
  if (!settings) return;
  std::lock_guard lock(impl_->mutex);
  impl_->registration["userNotificationTypes"] = settings->types();
  impl_->registration["categories"] = settings->categories();
}

void UIApplication::registerForRemoteNotifications() {
  impl_->registerRemote("remoteNotifications", true);
}

void UIApplication::registerForRemoteNotificationTypes(unsigned types) {
  impl_->registerRemote("remoteNotificationTypes", types);
}

bool UIApplication::openURL(Ref<NSURL> url) {
  if (!url || url->scheme().empty()) return false;
  Presenting::present("openURL", {{"url", url->absoluteString()}});
  return true;
}

Ref<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->keyWindow.lock();
}

void UIApplication::setKeyWindow(const Ref<UIWindow>& window) {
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
  std::vector<std::function<void()>> timers;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = d;
    impl_->delegateClass = delegateClassName;
    impl_->launchOptions = options;
    impl_->launched = true;
    impl_->state = UIApplicationState::Inactive;
    // Launching from a delivered notification takes it off the list, as opening it would.
    tookDelivered = std::erase_if(impl_->delivered, [&](const auto& entry) {
                      return from && entry.second == from;
                    }) > 0;
    double now = wallNow();
    for (auto& s : impl_->scheduled)
      if (s.timer == 0) timers.push_back(impl_->armLocked(s, s.nextFireDate - now));
  }
  for (auto& start : timers) start();
  if (tookDelivered) impl_->save();
  d->applicationdidFinishLaunchingWithOptions(*this, options);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidFinishLaunchingNotification, self<UIApplication>());
  impl_->becomeActive();
  return true;
}

void UIApplication::terminate() {
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationWillTerminate(*this); },
              UIApplicationWillTerminateNotification);
  impl_->save();
  RunLoop::main().stop();
}

void UIApplication::deviceHome() {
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
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->launched || impl_->state != UIApplicationState::Background) return;
  }
  impl_->enterForeground();
  impl_->becomeActive();
}

void UIApplication::deviceMemoryWarning() {
  impl_->tell([this](UIApplicationDelegate& d) { d.applicationDidReceiveMemoryWarning(*this); },
              UIApplicationDidReceiveMemoryWarningNotification);
}

bool UIApplication::deviceOpenURL(Ref<NSURL> url, const std::string& sourceApplication) {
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
  Ref<UILocalNotification> notification;
  Ref<UIApplicationDelegate> d;
  std::optional<std::uint64_t> presentation;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = std::find_if(impl_->delivered.begin(), impl_->delivered.end(),
                           [&](const auto& entry) { return entry.first == deliveredId; });
    if (it == impl_->delivered.end()) return false;
    notification = it->second;
    impl_->delivered.erase(it);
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
  {
    std::lock_guard lock(impl_->mutex);
    impl_->pushFailure = std::move(failure);
  }
  impl_->save();
}

Ref<UILocalNotification> UIApplication::deliveredNotification(
    const std::string& deliveredId) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [id, n] : impl_->delivered)
    if (id == deliveredId) return n;
  return nullptr;
}

std::vector<std::pair<std::string, Ref<UILocalNotification>>>
UIApplication::deliveredNotifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->delivered;
}

Ref<NSData> UIApplication::pushToken() const {
  std::vector<std::uint8_t> token;
  bool made = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->pushToken.empty()) {
      std::vector<std::uint8_t> fresh(kPushTokenLength);
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return nullptr;
      impl_->pushToken = std::move(fresh);
      made = true;
    }
    token = impl_->pushToken;
  }
  if (made) impl_->save();
  return std::make_shared<NSData>(std::move(token));
}

nlohmann::json UIApplication::deviceState() const {
  std::lock_guard lock(impl_->mutex);
  nlohmann::json out = impl_->snapshotLocked();
  out["state"] = stateName(impl_->state);
  out["launched"] = impl_->launched;
  out["delegateClass"] = impl_->delegateClass;
  out["registration"] = impl_->registration;
  out["deviceFolder"] = impl_->file.path().parent_path().string();
  return out;
}

const UIApplication::DeviceSettings& UIApplication::deviceSettings() const {
  return impl_->settings;
}

void UIApplication::setDeviceSettings(const DeviceSettings& settings) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->settings = settings;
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
