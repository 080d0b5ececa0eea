#include "host/desktop/DesktopNotifications.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "host/desktop/BusText.h"
#include "host/desktop/GLibThread.h"
#include "host/desktop/NotificationActivation.h"
#include "host/desktop/RefusalLog.h"
#include "host/desktop/ShellNotifications.h"
#include "host/desktop/WeakCore.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
// A banner's text is a line or two on a phone; a server shows a few hundred characters at most.
constexpr std::size_t kBodyLimit = 2048;
// Banners the app still tracks; older ones stay with the server but no longer answer anything.
constexpr std::size_t kTrackedLimit = 64;
// A delivery id is "n" and a number; anything longer is not one the device gave.
constexpr std::size_t kDeliveryIdLimit = 32;
// Action keys the server may send back: ours are a word.
constexpr std::size_t kActionKeyLimit = 64;

}  // namespace

struct DesktopNotifications::Core : std::enable_shared_from_this<DesktopNotifications::Core> {
  using Weak = WeakCore<Core>;

  DesktopIdentity identity;
  BusAddress bus;

  // --- GLib thread only ---
  GDBusConnection* connection = nullptr;
  guint watch = 0;
  guint shellWatch = 0;
  guint subscription = 0;
  std::map<std::uint64_t, std::string> keptByShell;  // presentation -> the id given to the shell
  bool stopped = false;
  std::map<std::uint32_t, std::uint64_t> shown;  // server's id -> presentation
  std::set<std::uint64_t> withdrawnEarly;        // withdrawn before the server gave an id
  std::set<std::uint64_t> awaitingId;            // Notify sent, no reply yet
  // A peer that floods the bus with bad signals gets a few lines a minute, with a count.
  RefusalLog refusals;
  // Keeps repeated failures to one log line; a banner the service accepts resets it, so a later
  // failure is logged again.
  bool failureLogged = false;

  // --- any thread, under mutex ---
  mutable std::mutex mutex;
  std::string owner;   // unique name owning the service now; empty when none
  std::string shell;   // unique name owning org.gtk.Notifications; empty when none
  std::string reason;  // why banners are not shown, when they are not
  struct Banner {
    std::uint64_t presentation = 0;
    std::string delivery;  // the delivered notification it shows ("n1"), when the app named it
  };
  // Filled by showBanner and emptied by a withdrawal, a close signal or stop. Being listed here is
  // what makes withdraw() return true.
  std::deque<Banner> banners;  // shown here and not yet withdrawn
  std::size_t onServer = 0;    // of those, the ones the server has given an id

  std::string currentOwner() const {
    std::lock_guard lock(mutex);
    return owner;
  }
  std::string currentShell() const {
    std::lock_guard lock(mutex);
    return shell;
  }
  void setReason(std::string text) {
    std::lock_guard lock(mutex);
    reason = std::move(text);
  }

  void logRefusal(const std::string& text) {
    refusals.refused("signal", "desktop notifications: " + text);
  }

  // --- start and stop (GLib thread) ---

  void connect() {
    std::weak_ptr<Core> weak = weak_from_this();
    connectToBus(bus, [weak](GDBusConnection* c, const std::string& error) {
      auto self = weak.lock();
      // The connection may arrive after close() has run. Nobody else would release it then, so its
      // reference is dropped here.
      if (!self || self->stopped) {
        if (c) g_object_unref(c);
        return;
      }
      self->connected(c, error);
    });
  }

  void connected(GDBusConnection* c, const std::string& error) {
    if (!c) {
      NSLog("desktop notifications: no %@ (%@); banners are not shown", bus.describe(), error);
      setReason("no " + bus.describe() + ": " + error);
      return;
    }
    connection = c;
    setReason("looking for the notification service on the " + bus.describe());
    // Every sender is heard here and checked against the owner below, so that a signal sent
    // straight to this connection by anyone else is refused too.
    subscription = g_dbus_connection_signal_subscribe(
        connection, nullptr, kServiceInterface, nullptr, kServicePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, Weak::of(weak_from_this()), Weak::release);
    // GLib also calls the vanished handler when the name has no owner as the watch begins, so a
    // desktop without the service is noticed through onVanished and needs no separate query.
    watch = g_bus_watch_name_on_connection(connection, kServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onAppeared, onVanished, Weak::of(weak_from_this()),
                                           Weak::release);
    shellWatch = g_bus_watch_name_on_connection(
        connection, ShellNotifications::kName, G_BUS_NAME_WATCHER_FLAGS_NONE, onShellAppeared,
        onShellVanished, Weak::of(weak_from_this()), Weak::release);
  }

  void close() {
    // Set first, so that replies and errors still on their way are dropped instead of changing the
    // state that is being cleared.
    stopped = true;
    if (watch) g_bus_unwatch_name(watch);
    watch = 0;
    if (shellWatch) g_bus_unwatch_name(shellWatch);
    shellWatch = 0;
    keptByShell.clear();
    // The subscription belongs to the connection, so it has to be removed before the reference to
    // the connection is given up.
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    subscription = 0;
    if (connection) g_object_unref(connection);
    connection = nullptr;
    shown.clear();
    std::lock_guard lock(mutex);
    onServer = 0;
    banners.clear();
    owner.clear();
    shell.clear();
    reason = "stopped";
  }

  static void onAppeared(GDBusConnection*, const gchar*, const gchar* nameOwner, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    std::lock_guard lock(self->mutex);
    // This unique name is what signal() compares senders with. When the service is replaced, the
    // new owner's name takes its place and the old one is no longer believed.
    self->owner = nameOwner ? nameOwner : "";
    self->reason.clear();
  }

  static void onVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    // Both answers are copied out under the lock because countShown() below locks the same mutex,
    // and logging needs no lock.
    bool hadOwner, shellKeeps;
    {
      std::lock_guard lock(self->mutex);
      hadOwner = !self->owner.empty();
      shellKeeps = !self->shell.empty();
      self->owner.clear();
      if (!shellKeeps) self->reason = "no notification service on the " + self->bus.describe();
    }
    // A service that goes takes its notifications with it.
    self->shown.clear();
    self->countShown();
    // Losing a service that was there is logged. One that was absent from the start is logged just
    // once, and nothing is said while the shell takes the banners.
    if (shellKeeps || (!hadOwner && self->failureLogged)) return;
    self->failureLogged = true;
    NSLog("desktop notifications: no notification service on the %@; banners are not shown",
          self->bus.describe());
  }

  static void onShellAppeared(GDBusConnection*, const gchar*, const gchar* nameOwner,
                              gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    {
      std::lock_guard lock(self->mutex);
      self->shell = nameOwner ? nameOwner : "";
      self->reason.clear();
    }
    NSLog("desktop notifications: the shell keeps them (org.gtk.Notifications on the %@)",
          self->bus.describe());
  }

  static void onShellVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    // Presentations given to the shell can no longer be withdrawn through it. The count is
    // refreshed before the lock is taken, since countShown() locks too.
    self->keptByShell.clear();
    self->countShown();
    std::lock_guard lock(self->mutex);
    const bool had = !self->shell.empty();
    self->shell.clear();
    if (had && self->owner.empty())
      self->reason = "no notification service on the " + self->bus.describe();
  }

  // --- showing and withdrawing (GLib thread) ---

  // To the shell: it shows the notification and keeps it past the app's life; activating it
  // calls the app's "notification" action with the target, starting the app if need be.
  void addToShell(std::uint64_t presentation, const std::string& text, const std::string& delivery,
                  const std::string& target) {
    // The delivery id is preferred, so the shell knows the notification by the device's own name
    // for it, such as "n1". Without one, presentation 7 becomes "p7"; the differing first letter
    // keeps the two kinds apart.
    const std::string id = delivery.empty() ? "p" + std::to_string(presentation) : delivery;
    // The map is ordered by presentation, so the entry dropped is the one with the lowest number.
    // It is not removed from the shell, but withdraw() no longer finds it.
    if (keptByShell.size() >= kTrackedLimit) keptByShell.erase(keptByShell.begin());
    keptByShell[presentation] = id;
    countShown();
    std::weak_ptr<Core> weak = weak_from_this();
    ShellNotifications::add(connection, identity, id, text, target, [weak](const std::string& why) {
      auto self = weak.lock();
      if (!self || self->stopped) return;
      self->setReason("the shell did not take a notification: " + why);
      if (self->failureLogged) return;
      self->failureLogged = true;
      NSLog("desktop notifications: the shell did not take a notification: %@", why);
    });
  }

  // The same alert comes in two forms: body is escaped for the notification service, which may
  // read markup, and text is the plain form given to the shell. The shell is preferred when both
  // are present, and without a connection the banner is dropped.
  void notify(std::uint64_t presentation, const std::string& body, const std::string& text,
              const std::string& delivery, const std::string& target) {
    if (!connection) return;
    if (!currentShell().empty()) return addToShell(presentation, text, delivery, target);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions travel as pairs of key and label. "default" is the key for activating the
    // notification itself, and signal() accepts no other.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!identity.desktopEntry.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(identity.desktopEntry.c_str()));
    // The 0 asks for a new notification instead of replacing one, and the -1 leaves its lifetime
    // to the server. g_variant_new consumes both builders, and the call takes over the floating
    // parameters, so nothing is freed here.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity.displayName.c_str(), 0u,
                                         identity.iconName.c_str(), identity.displayName.c_str(),
                                         body.c_str(), &actions, &hints, -1);
    // Marked before the call, so a withdrawal that runs ahead of the reply sees that an id is
    // still to come.
    awaitingId.insert(presentation);
    // Ownership passes to onNotified, which frees the pair. The weak pointer lets Core go while
    // the call is pending.
    auto* call = new std::pair<std::weak_ptr<Core>, std::uint64_t>(weak_from_this(), presentation);
    g_dbus_connection_call(connection, kServiceName, kServicePath, kServiceInterface, "Notify",
                           parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                           kBusCallTimeoutMs, nullptr, onNotified, call);
  }

  static void onNotified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::pair<std::weak_ptr<Core>, std::uint64_t>> call(
        static_cast<std::pair<std::weak_ptr<Core>, std::uint64_t>*>(data));
    GError* error = nullptr;
    // The call has to be finished even when Core is gone, since this is what hands over the reply
    // or the error to be freed.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto self = call->first.lock();
    if (!self || self->stopped) {
      if (reply) g_variant_unref(reply);
      if (error) g_error_free(error);
      return;
    }
    self->notified(call->second, reply, error);
  }

  // Takes ownership of reply and error. GLib sets exactly one of them, so a null reply means there
  // is an error to free.
  void notified(std::uint64_t presentation, GVariant* reply, GError* error) {
    awaitingId.erase(presentation);
    if (!reply) {
      std::string text = error && error->message ? error->message : "no reply";
      g_error_free(error);
      setReason("the notification service did not show a banner: " + text);
      if (!failureLogged) {
        failureLogged = true;
        NSLog("desktop notifications: the notification service did not show a banner: %@", text);
      }
      return;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    failureLogged = false;
    {
      std::lock_guard lock(mutex);
      reason.clear();
    }
    // The app withdrew this banner while the call was under way. It is closed as soon as its id is
    // known and never enters shown.
    if (withdrawnEarly.erase(presentation) > 0) {
      closeNotification(id);
      return;
    }
    // Drops the entry with the lowest server id. That notification stays on screen, but its
    // signals are then ignored as unknown.
    if (shown.size() >= kTrackedLimit) shown.erase(shown.begin());
    shown[id] = presentation;
    countShown();
  }

  // A presentation went either to the shell or to the service, so the first match ends the search.
  // The service's map is keyed by server id and has to be scanned. A presentation found nowhere,
  // for example after the service vanished, needs no call.
  void withdraw(std::uint64_t presentation) {
    if (auto kept = keptByShell.find(presentation); kept != keptByShell.end()) {
      const std::string id = kept->second;
      keptByShell.erase(kept);
      countShown();
      if (connection) ShellNotifications::remove(connection, identity, id);
      return;
    }
    if (awaitingId.count(presentation)) {
      withdrawnEarly.insert(presentation);
      return;
    }
    for (auto it = shown.begin(); it != shown.end(); ++it) {
      if (it->second != presentation) continue;
      std::uint32_t id = it->first;
      // Removed before the close request, so the NotificationClosed signal that answers it finds
      // no entry and is ignored.
      shown.erase(it);
      countShown();
      closeNotification(id);
      return;
    }
  }

  void closeNotification(std::uint32_t id) {
    if (!connection) return;
    g_dbus_connection_call(connection, kServiceName, kServicePath, kServiceInterface,
                           "CloseNotification", g_variant_new("(u)", id), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, onClosed, nullptr);
  }

  static void onClosed(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (!error) return;
    // The server may have closed it already (a person did); nothing is lost.
    NSLog("desktop notifications: withdrawing a banner failed: %@",
          std::string(error->message ? error->message : "?"));
    g_error_free(error);
  }

  // --- the service's signals (GLib thread) ---

  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* member, GVariant* parameters, gpointer data) {
    Weak::signal(data, sender, member, parameters, "desktop notifications");
  }

  void signal(const std::string& sender, const std::string& member, GVariant* parameters) {
    // Other members of the interface are passed over before the sender check, so they do not use
    // up the refusal log.
    const bool action = member == "ActionInvoked";
    if (!action && member != "NotificationClosed") return;
    const std::string believed = currentOwner();
    if (believed.empty() || sender != believed) {
      logRefusal(member + " from " + boundedText(sender, 64) +
                 ", which does not own org.freedesktop.Notifications: ignored");
      return;
    }
    const char* shape = action ? "(us)" : "(uu)";
    // The shape is checked before any child is read, because the reads below name fixed types and
    // would fail on others.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(shape))) {
      logRefusal(member + " with arguments " + g_variant_get_type_string(parameters) +
                 " instead of " + shape + ": ignored");
      return;
    }
    std::uint32_t id = 0;
    g_variant_get_child(parameters, 0, "u", &id);
    auto it = shown.find(id);
    if (it == shown.end()) return;  // another app's notification, or one forgotten
    const std::uint64_t presentation = it->second;
    if (!action) {
      // The server has closed it, so both records go and a later withdraw() returns false. A tap,
      // in contrast, leaves them in place until a close signal or a withdrawal.
      shown.erase(it);
      countShown();
      forgetBanner(presentation);
      return;
    }
    GVariant* keyValue = g_variant_get_child_value(parameters, 1);
    gsize length = 0;
    const char* key = g_variant_get_string(keyValue, &length);
    // key points into keyValue, so the comparison and the printable copy are both made before the
    // unref. The length is tested first so that an oversized key is not copied for the comparison.
    const bool isDefault = length <= kActionKeyLimit && std::string(key, length) == "default";
    const std::string shownKey = boundedText(std::string(key, length), kActionKeyLimit);
    g_variant_unref(keyValue);
    if (!isDefault) {
      logRefusal("action \"" + shownKey + "\" is not one of ours: ignored");
      return;
    }
    // The answer belongs on the main thread. The task carries just the number, so it does not
    // depend on Core still being there.
    RunLoop::main().post([presentation] {
      // As the console's tap-banner: the app takes it in whatever state it is in now.
      Presenting::answer(presentation, {{"tap", true}});
    });
  }

  // state() may run on any thread and cannot read the two maps, so their combined size is copied
  // here after they change. With 2 banners at the service and 1 at the shell, onServer is 3.
  void countShown() {
    std::lock_guard lock(mutex);
    onServer = shown.size() + keptByShell.size();
  }

  void forgetBanner(std::uint64_t presentation) {
    std::lock_guard lock(mutex);
    for (auto it = banners.begin(); it != banners.end(); ++it)
      if (it->presentation == presentation) {
        banners.erase(it);
        return;
      }
  }
};

DesktopNotifications::DesktopNotifications(GLibThread& glib, DesktopIdentity identity,
                                           BusAddress bus)
    : glib_(glib), core_(std::make_shared<Core>()) {
  core_->identity = std::move(identity);
  core_->bus = std::move(bus);
  core_->reason = "not started";
}

DesktopNotifications::~DesktopNotifications() {
  stop();
}

void DesktopNotifications::start() {
  {
    std::lock_guard lock(core_->mutex);
    core_->reason = "connecting to the " + core_->bus.describe();
  }
  glib_.post([core = core_] { core->connect(); });
}

// An explicit stop followed by the destructor posts close() twice; the second run finds zero ids
// and a null connection and releases nothing.
void DesktopNotifications::stop() {
  // The core goes with the task: it lives until the GLib thread has let go of the bus.
  glib_.post([core = core_] { core->close(); });
}

void DesktopNotifications::showBanner(const Presentation& banner) {
  const nlohmann::json& fields = banner.fields;
  std::string body;
  if (fields.is_object() && fields.contains("alertBody") && fields["alertBody"].is_string())
    body = fields["alertBody"].get<std::string>();
  // Servers that read markup in the body would take the app's text for markup: it is text.
  std::string text = boundedText(body, kBodyLimit);
  // Cut first and escaped afterwards, so the limit counts the app's own text and cannot split an
  // escape sequence in the middle.
  body = escapedMarkup(text);
  std::string target = NotificationActivation::targetFor(fields);
  std::string delivery;
  if (fields.is_object() && fields.contains("notification") && fields["notification"].is_string())
    delivery = fields["notification"].get<std::string>();
  // An overlong id is treated as none: the shell then gets a "p" id, and withdrawDelivered() skips
  // the banner.
  if (delivery.size() > kDeliveryIdLimit) delivery.clear();
  {
    std::lock_guard lock(core_->mutex);
    // Recorded before the post, so a withdrawal right after this call finds the banner although
    // the GLib thread may not have sent it yet. Past 64 entries the oldest is forgotten.
    core_->banners.push_back({banner.id, delivery});
    if (core_->banners.size() > kTrackedLimit) core_->banners.pop_front();
  }
  glib_.post([core = core_, id = banner.id, body = std::move(body), text = std::move(text),
              delivery,
              target = std::move(target)] { core->notify(id, body, text, delivery, target); });
}

bool DesktopNotifications::withdraw(std::uint64_t presentationId) {
  {
    std::lock_guard lock(core_->mutex);
    auto& banners = core_->banners;
    auto it = std::find_if(banners.begin(), banners.end(),
                           [&](const Core::Banner& b) { return b.presentation == presentationId; });
    // The answer comes from this list alone, without waiting for the GLib thread. Erasing the
    // entry makes a second withdrawal of the same presentation return false.
    if (it == banners.end()) return false;
    banners.erase(it);
  }
  glib_.post([core = core_, presentationId] { core->withdraw(presentationId); });
  return true;
}

void DesktopNotifications::withdrawDelivered(const std::vector<std::string>& deliveries) {
  // Matches are collected first, because withdraw() locks the same mutex and erases from the list
  // being walked here.
  std::vector<std::uint64_t> presentations;
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& banner : core_->banners)
      if (!banner.delivery.empty() &&
          std::find(deliveries.begin(), deliveries.end(), banner.delivery) != deliveries.end())
        presentations.push_back(banner.presentation);
  }
  for (auto presentation : presentations) withdraw(presentation);
}

nlohmann::json DesktopNotifications::state() const {
  std::lock_guard lock(core_->mutex);
  nlohmann::json state = {
      {"available", core_->reason.empty() && (!core_->owner.empty() || !core_->shell.empty())}};
  if (!core_->reason.empty()) state["reason"] = core_->reason;
  if (!core_->owner.empty()) state["server"] = core_->owner;
  if (!core_->shell.empty()) state["shell"] = core_->shell;
  state["banners"] = core_->banners.size();
  state["onServer"] = core_->onServer;
  return state;
}
