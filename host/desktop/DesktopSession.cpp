#include "host/desktop/DesktopSession.h"

#include <gtk/gtk.h>

#include "host/BundleIcon.h"
#include "host/desktop/DesktopDialogs.h"
#include "host/desktop/DesktopNotifications.h"
#include "host/desktop/DesktopURLOpener.h"
#include "host/desktop/EventSound.h"
#include "host/desktop/HapticFeedback.h"
#include "host/desktop/IncomingURL.h"
#include "host/desktop/LauncherBadge.h"
#include "host/desktop/MemoryMonitor.h"
#include "host/desktop/ModemMessaging.h"
#include "host/desktop/X11WindowWatch.h"
#include "host/phone/SimulatedPhone.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationDelegate.h"

namespace {

// URLs kept until the app has launched; a flood of launches before that is cut off here.
constexpr std::size_t kMaxPendingURLs = 16;
// How long a start by D-Bus activation waits for the call that started it. The bus sends it as
// soon as the name is ours; a busy machine may take a while to get there.
constexpr auto kFirstCallWait = std::chrono::seconds(10);
// The kinds of presentation the desktop shows itself (beside the console).
constexpr const char* kDesktopKinds[] = {"openURL", "alert",  "share", "composer",
                                         "dismiss", "banner", "badge", "sound"};

}  // namespace

namespace {

DesktopIdentity bundleIdentity() {
  auto bundle = NSBundle::mainBundle();
  return DesktopIdentity::fromInfo(bundle ? bundle->infoDictionary() : nlohmann::json());
}

}  // namespace

DesktopSession::DesktopSession(const HostOptions& options)
    : phone_(std::make_shared<SimulatedPhone>(options)),
      identity_(bundleIdentity()),
      presenter_(std::make_shared<DesktopPresenter>(phone_->presenter())),
      startedByBus_(options.startedByBus) {
  presenter_->route("openURL", [this](const Presentation& p) {
    auto url = p.fields.value("url", std::string());
    DesktopURLOpener::open(glib_, url, [url](const std::string& error) {
      if (error.empty())
        NSLog("desktop: opened %@ in the desktop's handler", url);
      else
        NSLog("desktop: cannot open %@ in the desktop's handler: %@", url, error);
    });
  });
  notifications_ = std::make_unique<DesktopNotifications>(glib_, identity_);
  badge_ = std::make_unique<LauncherBadge>(glib_, identity_);
  sound_ = std::make_unique<EventSound>(glib_, identity_);
  haptics_ = std::make_unique<HapticFeedback>(glib_, identity_);
  memory_ = std::make_unique<MemoryMonitor>(glib_);
  modem_ = std::make_unique<ModemMessaging>(glib_);
  routeToDesktop();
}

void DesktopSession::routeToDesktop() {
  presenter_->route("banner", [this](const Presentation& p) { notifications_->showBanner(p); });
  presenter_->route("badge", [this](const Presentation& p) { badge_->showBadge(p); });
  presenter_->route("sound", [this](const Presentation& p) {
    sound_->play(p);
    haptics_->trigger(p);
  });
  presenter_->onAnswered([this](std::uint64_t id) { takeAway(id); });
  // What the app cancels leaves the desktop's list of notifications too.
  presenter_->onWithdrawn([this](const std::vector<std::string>& deliveries) {
    notifications_->withdrawDelivered(deliveries);
  });
  for (const char* kind : {"alert", "share", "composer"})
    presenter_->route(kind, [this](const Presentation& p) { showDialog(p); });
  // A dismiss names a banner or a dialog.
  presenter_->route("dismiss", [this](const Presentation& p) {
    auto id = p.fields.find("presentation");
    if (id != p.fields.end() && id->is_number_unsigned()) takeAway(id->get<std::uint64_t>());
  });
}

// What a script answered through the console leaves the desktop too: its dialog closes, its
// notification is withdrawn. An answer that came from the desktop finds its dialog gone already.
void DesktopSession::takeAway(std::uint64_t id) {
  if (notifications_->withdraw(id)) return;
  showDialog({0, "dismiss", {{"presentation", id}}});
}

void DesktopSession::showDialog(const Presentation& presentation) {
  glib_.post([this, presentation] {
    if (!dialogs_) return;
    dialogs_->setParentWindow(window_ ? window_->window() : 0);
    dialogs_->present(presentation);
  });
}

nlohmann::json DesktopSession::servicesState() const {
  return {{"notifications", notifications_->state()},
          {"badge", badge_->state()},
          {"sound", sound_->state()},
          {"haptics", haptics_->state()},
          {"memory", memory_->state()},
          {"modem", modem_->state()}};
}

DesktopSession::~DesktopSession() {
  // The presenter may outlive the session in Presenting; its routes into the session do not.
  for (const char* kind : kDesktopKinds) presenter_->route(kind, {});
  presenter_->onAnswered({});
  presenter_->onWithdrawn({});
  // What lives on the GLib thread goes there; the thread itself stops with glib_.
  glib_.run([this] {
    dialogs_.reset();
    window_.reset();
    instance_.reset();
  });
}

DesktopSingleInstance::Claim DesktopSession::claimInstance(const std::string& url) {
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  DesktopSingleInstance::Claim claim;
  std::vector<std::string> urls;
  if (!url.empty()) urls.push_back(url);
  glib_.run([&] {
    instance_ = std::make_unique<DesktopSingleInstance>(identity_.applicationId);
    DesktopSingleInstance::Callbacks callbacks;
    callbacks.opened = [this, weak](const std::string& opened) {
      if (window_) window_->raise();
      RunLoop::main().post([weak, opened] {
        if (auto self = weak.lock()) self->urlArrived(opened, {});
      });
      desktopCalled(std::nullopt);
    };
    callbacks.activated = [this] {
      if (window_) window_->raise();
      desktopCalled(std::nullopt);
    };
    callbacks.action = [this](const DesktopSingleInstance::ActionCall& call) {
      return actionCalled(call);
    };
    claim = instance_->claim(urls, std::move(callbacks));
  });
  if (startedByBus_ && claim.role == DesktopSingleInstance::Role::Primary) waitForFirstCall();
  {
    std::lock_guard lock(firstCallMutex_);
    launchDecided_ = true;
  }
  if (claim.role == DesktopSingleInstance::Role::Alone)
    NSLog("desktop: %@; running as a lone instance", claim.why);
  if (claim.role != DesktopSingleInstance::Role::HandedOver && !url.empty()) urlArrived(url, {});
  return claim;
}

std::string DesktopSession::actionCalled(const DesktopSingleInstance::ActionCall& call) {
  auto checked = call.malformed.empty() ? NotificationActivation::read(call.name, call.parameter)
                                        : Result<NotificationActivation>::failure(call.malformed);
  if (!checked) {
    // The app goes on as if started (or brought to the front) without it.
    refusals_.refused("activation", "desktop: refused an activation: " + checked.error());
    desktopCalled(std::nullopt);
    return checked.error();
  }
  if (window_) window_->raise();
  desktopCalled(checked.take());
  return {};
}

void DesktopSession::desktopCalled(std::optional<NotificationActivation> notification) {
  {
    std::lock_guard lock(firstCallMutex_);
    if (!launchDecided_) {
      if (notification && !firstCall_) launchNotification_ = std::move(notification);
      firstCall_ = true;
      firstCallArrived_.notify_all();
      return;
    }
  }
  if (!notification) return;
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  RunLoop::main().post([weak, activated = std::move(*notification)] {
    if (auto self = weak.lock()) self->notificationActivated(activated);
  });
}

// Before the launch, with a deadline: nothing else runs on the main thread yet.
void DesktopSession::waitForFirstCall() {
  std::optional<NotificationActivation> from;
  {
    std::unique_lock lock(firstCallMutex_);
    if (!firstCallArrived_.wait_for(lock, kFirstCallWait, [this] { return firstCall_; }))
      NSLog("desktop: started by D-Bus activation, but no call came; starting as from the menu");
    launchDecided_ = true;
    from = std::move(launchNotification_);
    launchNotification_.reset();
  }
  if (from) launchFrom(*from);
}

// The launch and the running app take only a notification the app delivered: anyone on the
// session bus may call the action with one of their own making.
Ref<UILocalNotification> DesktopSession::deliveredOrRefused(const NotificationActivation& activated,
                                                            const std::string& otherwise) {
  auto delivered = activated.deliveredIn(*UIApplication::sharedApplication());
  if (delivered) return delivered.take();
  refusals_.refused("activation",
                    "desktop: refused an activation: " + delivered.error() + "; " + otherwise);
  return nullptr;
}

void DesktopSession::launchFrom(const NotificationActivation& activated) {
  auto notification = deliveredOrRefused(activated, "starting as from the menu");
  if (!notification) return;
  NSLog("desktop: launched from notification %@", activated.delivery());
  // The device's own object: the launch takes it off the list of delivered notifications.
  UIApplicationSetLaunchOptions({{UIApplicationLaunchOptionsLocalNotificationKey, notification}});
}

// The app runs: an activated notification is a tapped banner.
void DesktopSession::notificationActivated(const NotificationActivation& activated) {
  if (stopped_ || !deliveredOrRefused(activated, "nothing to open")) return;
  if (UIApplication::sharedApplication()->deviceTapBanner(activated.delivery()))
    NSLog("desktop: notification %@ activated", activated.delivery());
}

void DesktopSession::configureEngine(WebEngineOptions& options) {
  phone_->configureEngine(options);  // the phone's size, for the window to start with
  options.window.headless = false;
  options.window.windowClass = identity_.windowClass;
  options.window.systemFrame = true;
  // The page fills the window at whatever size a person gives it; it starts phone-sized.
  options.screen.followWindow = true;
}

std::string DesktopSession::start(const std::shared_ptr<WebEngine>& engine) {
  std::weak_ptr<DesktopSession> weak = weak_from_this();
  X11WindowWatch::Options watched{engine->pid(), identity_.windowClass, identity_.displayName};
  if (auto bundle = NSBundle::mainBundle()) {
    auto icon = BundleIcon::load(bundle->bundlePath(), bundle->infoDictionary());
    if (icon)
      watched.icon = icon.take();
    else
      NSLog("desktop: the window keeps the browser's icon: %@", icon.error());
  }
  bool watching = false;
  glib_.run([&] {
    // GTK would set the process's locale from the environment, and the app formats numbers and
    // dates in its own: the C locale stays.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return;
    if (DesktopDialogs::start()) dialogs_ = std::make_unique<DesktopDialogs>();
    if (dialogs_) dialogs_->setMessageSender(modem_->sender());
    X11WindowWatch::Callbacks callbacks;
    callbacks.changed = [weak](bool visible, bool focused) {
      RunLoop::main().post([weak, visible, focused] {
        if (auto self = weak.lock()) self->windowChanged({visible, focused});
      });
    };
    callbacks.destroyed = [weak] {
      RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->windowClosed();
      });
    };
    window_ = X11WindowWatch::start(std::move(watched), std::move(callbacks));
    watching = window_ != nullptr;
  });
  if (!watching) NSLog("desktop: no X11 display to watch: the window's state is not followed");
  notifications_->start();
  badge_->start();
  sound_->start();
  haptics_->start();
  memory_->start();
  modem_->start();
  push_.start(*UIApplication::sharedApplication());
  phone_->setStateField("desktop", [this] { return servicesState(); });
  // The modem answers canSendText for this run, whatever the phone's setting says.
  phone_->settingDecidedByMachine("canSendText", [weak] {
    auto self = weak.lock();
    return self ? self->modem_->settingSource() : std::string("desktop: stopped");
  });
  // The console beside the window: it says `ready` and reads its commands as on the phone.
  if (auto why = phone_->start(engine); !why.empty()) return why;
  // Posted now, run once the main loop turns: the app has launched by then.
  RunLoop::main().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->launched_ = true;
    auto urls = std::move(self->pendingURLs_);
    self->pendingURLs_.clear();
    for (const auto& url : urls) self->openInApp(url, {});
  });
  return {};
}

void DesktopSession::webViewShown(const std::shared_ptr<EngineWebView>& view) {
  phone_->webViewShown(view);
}

void DesktopSession::stop(int status) {
  stopped_ = true;
  phone_->setStateField("desktop", {});
  phone_->settingDecidedByMachine("canSendText", {});
  notifications_->stop();
  badge_->stop();
  sound_->stop();
  haptics_->stop();
  memory_->stop();
  modem_->stop();
  push_.stop(*UIApplication::sharedApplication());
  glib_.run([this] {
    dialogs_.reset();
    window_.reset();
  });
  phone_->stop(status);
}

void DesktopSession::browserClosed(int status) {
  phone_->browserClosed(status);
}

void DesktopSession::windowChanged(DesktopWindowState::View view) {
  if (stopped_) return;
  takeSteps(windowState_.observe(view));
}

void DesktopSession::windowClosed() {
  if (stopped_) return;
  NSLog("desktop: the window was closed");
  takeSteps(windowState_.closed());
}

void DesktopSession::takeSteps(const std::vector<DesktopWindowState::Step>& steps) {
  auto app = UIApplication::sharedApplication();
  for (auto step : steps) {
    NSLog("desktop: window: %@", DesktopWindowState::name(step));
    DesktopWindowState::apply(step, *app);
  }
}

void DesktopSession::urlArrived(const std::string& url, const std::string& source) {
  auto checked = IncomingURL::check(url, identity_.schemes);
  if (!checked) {
    refusals_.refused("url", "desktop: refused an opened URL: " + checked.error());
    return;
  }
  if (launched_) return openInApp(checked.value(), source);
  if (pendingURLs_.size() < kMaxPendingURLs) pendingURLs_.push_back(checked.value());
}

void DesktopSession::openInApp(const std::string& url, const std::string& source) {
  if (stopped_) return;
  auto nsurl = NSURL::URLWithString(url);
  if (!nsurl) return;
  bool answer = UIApplication::sharedApplication()->deviceOpenURL(nsurl, source);
  NSLog("desktop: opened URL %@ (source application \"%@\"): the app answered %@", url, source,
        answer ? "YES" : "NO");
}
