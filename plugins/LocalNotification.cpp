/*
 * Presents local notifications for a web page, at once or from a queue, and reports those that
 * reach the application back to the page as a script event. Page commands enter through the
 * actions both constructors register, application broadcasts through observers. The two paths meet
 * twice: the queue is replayed through addNotification, and ready shares notificationReceived with
 * the broadcast. The launch notification sits in one static state outside any plugin object, so
 * load must run before the launch broadcast for that state to be filled.
 */
#include "plugins/LocalNotification.h"

#include <exception>
#include <limits>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/uikit/AudioServices.h"
#include "platform/uikit/UIApplication.h"
#include "platform/webshell/JavaScript.h"
#include "platform/webshell/PluginResult.h"
#include "platform/webshell/ShellNotifications.h"
#include "platform/webshell/ShellViewController.h"
#include "plugins/NotificationOptions.h"
#include "plugins/ShareSheetLaunch.h"

namespace {

constexpr SystemSoundID kBeepSound = 1007;
// The phone keeps at most this many scheduled notifications of an app; a page queues no more.
constexpr std::size_t kMaxQueuedNotifications = 64;
// addNotification writes the id under this key, and idOf and hasId read it back; a notification
// stored under another key can be neither named to the page nor cancelled by id.
const std::string kIdKey = "notificationId";
const std::string kPushTokenKey = "pushtoken";

// The notification the application was launched from, held for the page until ready. Touched
// on the main thread only.
struct LaunchState {
  std::uint8_t hasLaunchNotification = 0;
  Ref<UILocalNotification> launchNotification;
};
// Built on first use, so load can call it at program start whatever the order of static
// initialization. The state's fixed address also identifies the observer that load adds and
// willTerminate removes.
LaunchState& launchState() {
  static LaunchState state;
  return state;
}

// Clamps instead of wrapping: where long has 32 bits, 3000000000 becomes 2147483647. Where long is
// as wide as long long, the value passes unchanged.
long asLong(long long value) {
  if (value > std::numeric_limits<long>::max()) return std::numeric_limits<long>::max();
  if (value < std::numeric_limits<long>::min()) return std::numeric_limits<long>::min();
  return static_cast<long>(value);
}

// The notification's id as text: "(null)" when its user info has none.
std::string idOf(const Ref<UILocalNotification>& notification) {
  if (!notification || !notification->userInfo.is_object()) return "(null)";
  auto it = notification->userInfo.find(kIdKey);
  if (it == notification->userInfo.end()) return "(null)";
  return NotificationOptions::notificationId(*it).value_or("(null)");
}

// Only a stored text can match: a stored number 7 is not "7". The is_string test has to come
// before get_ref, which throws on another type.
bool hasId(const Ref<UILocalNotification>& notification, const std::string& id) {
  if (!notification || !notification->userInfo.is_object()) return false;
  auto it = notification->userInfo.find(kIdKey);
  return it != notification->userInfo.end() && it->is_string() &&
         it->get_ref<const std::string&>() == id;
}

// Goes through the whole list, so several notifications under one id are all cancelled; an id that
// matches none changes nothing.
void cancelScheduledWithId(UIApplication& application, const std::string& id) {
  for (const auto& scheduled : application.scheduledLocalNotifications())
    if (hasId(scheduled, id)) application.cancelLocalNotification(scheduled);
}

// Broadcast handlers are where the system calls in: nothing thrown may go further.
template <class Body>
void guarded(const char* what, Body body) {
  try {
    body();
  } catch (const std::exception& error) {
    NSLog("LocalNotification: %@ failed: %@", what, error.what());
  }
}

}  // namespace

// The queue stays disengaged here, which makes queueNotification and emptyNotificationQueue return
// at once, and observing_ stays false, so the destructor leaves the notification center alone.
LocalNotification::LocalNotification() {
  registerActions();
}

LocalNotification::LocalNotification(Ref<UIWebView> webView)
    : ShellPlugin(std::move(webView)), notificationQueue_(std::in_place) {
  registerActions();
  auto& center = NSNotificationCenter::defaultCenter();
  // The handlers capture a raw this; they must be removed before the object is gone, which the
  // destructor does.
  center.addObserver(this, LocalNotificationBroadcast, [this](const NSNotification& n) {
    guarded("the page event", [&] { notificationReceived(n); });
  });
  auto empty = [this](const NSNotification& n) {
    guarded("presenting the queue", [&] { emptyNotificationQueue(n); });
  };
  // Leaving the foreground normally raises will-resign-active first and did-enter-background after
  // it. The first one empties the queue, and the second then finds nothing unless the page has
  // queued more in between.
  center.addObserver(this, UIApplicationDidEnterBackgroundNotification, empty);
  center.addObserver(this, UIApplicationWillResignActiveNotification, empty);
  observing_ = true;
}

LocalNotification::~LocalNotification() {
  // Whatever is still queued is dropped, not presented.
  notificationQueue_.reset();
  if (observing_) NSNotificationCenter::defaultCenter().removeObserver(this);
}

void LocalNotification::registerActions() {
  // The method pointer is captured by value because the registered lambda runs long after add has
  // returned.
  auto add = [this](const char* name, void (LocalNotification::*action)(const PluginCommand&)) {
    registerAction(name,
                   [this, action](const PluginCommand& command) { (this->*action)(command); });
  };
  add("ready", &LocalNotification::ready);
  add("addNotification", &LocalNotification::addNotification);
  add("queueNotification", &LocalNotification::queueNotification);
  add("cancelNotification", &LocalNotification::cancelNotification);
  add("cancelAllNotifications", &LocalNotification::cancelAllNotifications);
  add("getApplicationBadge", &LocalNotification::getApplicationBadge);
  add("setApplicationBadge", &LocalNotification::setApplicationBadge);
  add("getPushToken", &LocalNotification::getPushToken);
}

// --- Class level ---

void LocalNotification::load() {
  auto& state = launchState();
  // Assigning keeps the same object and address, so the removal below finds the observers of an
  // earlier load and a repeated call does not register them twice.
  state = LaunchState();
  auto& center = NSNotificationCenter::defaultCenter();
  center.removeObserver(&state);
  center.addObserver(&state, UIApplicationDidFinishLaunchingNotification,
                     [](const NSNotification& n) {
                       guarded("reading the launch options", [&] { didFinishLaunching(n); });
                     });
  center.addObserver(&state, UIApplicationWillTerminateNotification,
                     [](const NSNotification& n) { willTerminate(n); });
}

void LocalNotification::didFinishLaunching(const NSNotification& notification) {
  auto application = std::dynamic_pointer_cast<UIApplication>(notification.object);
  // A broadcast whose object is missing or of another type gives a null cast; the shared
  // application stands in.
  if (!application) application = UIApplication::sharedApplication();
  auto options = application->launchOptions();
  // Stays null when the key is absent or its value is no UILocalNotification; both count as an
  // ordinary launch.
  Ref<UILocalNotification> from;
  if (auto it = options.find(UIApplicationLaunchOptionsLocalNotificationKey); it != options.end())
    from = std::dynamic_pointer_cast<UILocalNotification>(it->second);
  auto& state = launchState();
  if (from) {
    state.hasLaunchNotification = 1;
    state.launchNotification = std::move(from);
  } else {
    state.hasLaunchNotification = 0;
  }
}

void LocalNotification::willTerminate(const NSNotification&) {
  auto& state = launchState();
  NSNotificationCenter::defaultCenter().removeObserver(&state);
  state.launchNotification.reset();
}

bool LocalNotification::hasLaunchNotification() {
  return launchState().hasLaunchNotification == 1;
}

Ref<UILocalNotification> LocalNotification::launchNotification() {
  return launchState().launchNotification;
}

// --- Actions ---

void LocalNotification::ready(const PluginCommand&) {
  auto& state = launchState();
  // The launch event goes out once at most: notificationReceived clears the flag, so a second
  // ready does nothing.
  if (state.hasLaunchNotification != 1) return;
  notificationReceived({LocalNotificationBroadcast, state.launchNotification});
}

void LocalNotification::addNotification(const PluginCommand& command) {
  auto options = NotificationOptions::fromArgument(command.argumentAtIndex(1));
  if (!options) {
    NSLog("LocalNotification: addNotification ignored: its options are not a dictionary");
    return;
  }
  // Decided before the id is read: a share sheet request needs no valid id and presents no
  // notification.
  if (options->asksForShareSheet()) {
    ShareSheetLaunch::launch(*options, viewController(), ShareSheetLaunch::Limits());
    return;
  }
  auto id = NotificationOptions::notificationId(command.argumentAtIndex(0));
  if (!id) {
    NSLog("LocalNotification: addNotification ignored: its id is neither text nor a number");
    return;
  }

  auto notification = std::make_shared<UILocalNotification>();
  notification->timeZone = NSTimeZone::defaultTimeZone()->name();
  notification->hasAction = true;
  if (auto message = options->text("message"); message && !message->empty())
    notification->alertBody = *message;
  notification->alertAction = "View";
  // Without a usable badge entry the field keeps its default. The text "5" gives 5, "abc" gives 0,
  // and true counts as absent.
  if (auto badge = options->presentIntegerValueOf("badge"))
    notification->applicationIconBadgeNumber = asLong(*badge);
  notification->repeatInterval = NSCalendarUnitMinute;
  // The doubled braces make an object with one entry; a single pair would make an array of two
  // texts, which hasId rejects. The id is stored as text, so one added as 7 can be cancelled with
  // 7 or "7".
  notification->userInfo = {{kIdKey, *id}};

  auto application = UIApplication::sharedApplication();
  // Cancelling first makes a repeated id replace the earlier notification. In the opposite order
  // the search could also hit the one just presented.
  cancelScheduledWithId(*application, *id);
  application->presentLocalNotificationNow(notification);

  // Zero means on, for sound and vibration alike: an absent entry, null, false or "abc" all read
  // as 0 and beep, while 1 or "1" keeps quiet.
  if (options->integerValueOf("soundCon") == 0) defaultBeep();
  if (options->integerValueOf("shockCon") == 0) vibrate();
}

void LocalNotification::queueNotification(const PluginCommand& command) {
  if (!notificationQueue_) return;
  auto id = NotificationOptions::notificationId(command.argumentAtIndex(0));
  if (!id) {
    NSLog("LocalNotification: queueNotification ignored: its id is neither text nor a number");
    return;
  }
  auto options = NotificationOptions::fromArgument(command.argumentAtIndex(1));
  if (!options) {
    NSLog("LocalNotification: queueNotification ignored: its options are not a dictionary");
    return;
  }
  // A full queue still takes an id it already holds, since that overwrites an entry and adds none:
  // with 64 queued, a known id gets its new options and a new id is refused.
  if (notificationQueue_->size() >= kMaxQueuedNotifications && !notificationQueue_->count(*id)) {
    NSLog("LocalNotification: queueNotification ignored: %@ notifications are queued already",
          kMaxQueuedNotifications);
    return;
  }
  (*notificationQueue_)[*id] = options->dictionary();
}

void LocalNotification::emptyNotificationQueue(const NSNotification&) {
  if (!notificationQueue_ || notificationQueue_->empty()) return;
  // Taken out first: whatever presenting sets off finds the queue already empty, and what the
  // page queues meanwhile waits for the next time.
  auto queued = std::move(*notificationQueue_);
  // A moved-from map is valid but its contents are unspecified; clearing makes it surely empty.
  notificationQueue_->clear();
  auto presenter = std::make_shared<LocalNotification>();
  // The map orders by id text, not by time of queueing: "10" is presented before "9".
  for (const auto& [id, options] : queued) {
    PluginCommand command(nlohmann::json::array({id, options}), "", "LocalNotification",
                          "addNotification");
    // One guard for each entry, so a failure costs that notification only and the rest are still
    // presented.
    guarded("presenting a queued notification", [&] { presenter->addNotification(command); });
  }
}

void LocalNotification::cancelNotification(const PluginCommand& command) {
  if (command.arguments().empty()) return;
  auto id = NotificationOptions::notificationId(command.argumentAtIndex(0));
  if (!id) {
    NSLog("LocalNotification: cancelNotification ignored: its id is neither text nor a number");
    return;
  }
  cancelScheduledWithId(*UIApplication::sharedApplication(), *id);
}

// Acts on what the application has scheduled; entries waiting in notificationQueue_ stay and are
// presented later. The same holds for cancelNotification.
void LocalNotification::cancelAllNotifications(const PluginCommand&) {
  UIApplication::sharedApplication()->cancelAllLocalNotifications();
}

void LocalNotification::getApplicationBadge(const PluginCommand& command) {
  long badge = UIApplication::sharedApplication()->applicationIconBadgeNumber();
  auto result = PluginResult::resultWithStatusmessageAsInt(CommandStatusOK, badge);
  if (webView())
    webView()->evaluateJavaScriptWithoutWaiting(
        result->toSuccessCallbackString(command.callbackId()));
}

void LocalNotification::setApplicationBadge(const PluginCommand& command) {
  // Null reads as 0, which removes the badge; "12abc" sets 12, and a boolean is refused.
  auto number = NotificationOptions::integerValue(command.argumentAtIndex(0));
  if (!number) {
    NSLog(
        "LocalNotification: setApplicationBadge ignored: its number is neither text nor a number");
    return;
  }
  UIApplication::sharedApplication()->setApplicationIconBadgeNumber(asLong(*number));
  // Tested after the badge is set, so a call without a callback still takes effect and only the
  // answer is left out.
  if (command.callbackId() == PluginCommand::kInvalidCallbackId) return;
  auto result = PluginResult::resultWithStatus(CommandStatusOK);
  if (webView())
    webView()->evaluateJavaScriptWithoutWaiting(
        result->toSuccessCallbackString(command.callbackId()));
}

void LocalNotification::getPushToken(const PluginCommand& command) {
  auto token = NSUserDefaults::standardUserDefaults()->stringForKey(kPushTokenKey);
  // A missing token is no error: the page gets the OK status without a message.
  auto result = token ? PluginResult::resultWithStatusmessageAsString(CommandStatusOK, *token)
                      : PluginResult::resultWithStatus(CommandStatusOK);
  if (commandDelegate())
    commandDelegate()->sendPluginResultcallbackId(result, command.callbackId());
}

// --- Other operations ---

void LocalNotification::notificationReceived(const NSNotification& notification) {
  bool active;
  auto& state = launchState();
  // A pending launch notification is reported as not active without asking the application, which
  // may well be active by the time the page is ready. Clearing the flag lets later notifications
  // be judged by the real state.
  if (state.hasLaunchNotification == 1) {
    state.hasLaunchNotification = 0;
    state.launchNotification.reset();
    active = false;
  } else {
    active = UIApplication::sharedApplication()->applicationState() == UIApplicationState::Active;
  }
  // The broadcast holds its own reference: the notification stays valid while it is read.
  auto id = idOf(std::dynamic_pointer_cast<UILocalNotification>(notification.object));
  if (webView()) webView()->evaluateJavaScriptWithoutWaiting(pageEventScript(active, id));
}

std::string LocalNotification::pageEventScript(bool active, const std::string& notificationId) {
  // jsStringLiteral supplies the quotes around the id; adding them here would double them.
  return std::string("shell.fireDocumentEvent('receivedLocalNotification', { active : ") +
         (active ? "true" : "false") + ", notificationId : " + jsStringLiteral(notificationId) +
         " });";
}

void LocalNotification::defaultBeep() {
  AudioServicesPlaySystemSound(kBeepSound);
}

void LocalNotification::vibrate() {
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
}
