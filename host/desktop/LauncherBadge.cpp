#include "host/desktop/LauncherBadge.h"

#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "host/desktop/GLibThread.h"
#include "platform/foundation/NSLog.h"

namespace {
constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
}

struct LauncherBadge::Core : std::enable_shared_from_this<LauncherBadge::Core> {
  BusAddress bus;
  std::string uri;
  std::string path;

  // GLib thread only.
  GDBusConnection* connection = nullptr;
  bool stopped = false;
  std::optional<std::int64_t> unsent;  // the count to send once connected

  // Any thread, under mutex.
  mutable std::mutex mutex;
  std::string reason = "not started";
  std::int64_t count = 0;

  void connect() {
    std::weak_ptr<Core> weak = weak_from_this();
    connectToBus(bus, [weak](GDBusConnection* c, const std::string& error) {
      auto self = weak.lock();
      if (!self || self->stopped) {
        if (c) g_object_unref(c);
        return;
      }
      if (!c) {
        NSLog("launcher badge: no %@ (%@); the badge is not shown", self->bus.describe(), error);
        std::lock_guard lock(self->mutex);
        self->reason = "no " + self->bus.describe() + ": " + error;
        return;
      }
      self->connection = c;
      {
        std::lock_guard lock(self->mutex);
        self->reason.clear();
      }
      // The connection is stored first; without it send() would only put the number back into
      // `unsent`.
      if (self->unsent) self->send(*self->unsent);
    });
  }

  void send(std::int64_t number) {
    if (!connection) {
      unsent = number;
      return;
    }
    unsent.reset();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(number));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(number != 0));
    GError* error = nullptr;
    // A signal to everyone listening: docks need not be known to the app.
    if (!g_dbus_connection_emit_signal(
            connection, nullptr, path.c_str(), kLauncherInterface, "Update",
            g_variant_new("(sa{sv})", uri.c_str(), &properties), &error)) {
      NSLog("launcher badge: the count did not go out: %@",
            std::string(error && error->message ? error->message : "?"));
      if (error) g_error_free(error);
    }
  }

  void close() {
    stopped = true;
    if (connection) g_object_unref(connection);
    connection = nullptr;
    std::lock_guard lock(mutex);
    reason = "stopped";
  }
};

std::string LauncherBadge::applicationURI(const std::string& desktopEntry) {
  return "application://" + desktopEntry + ".desktop";
}

LauncherBadge::LauncherBadge(GLibThread& glib, DesktopIdentity identity, BusAddress bus)
    : glib_(glib), core_(std::make_shared<Core>()) {
  core_->bus = std::move(bus);
  // Written only during construction, so the GLib thread and state() can both read it without the
  // mutex.
  core_->uri = applicationURI(identity.desktopEntry);
  // The object path only has to be the app's own; a hash of the URI keeps it a valid path.
  core_->path =
      "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(core_->uri.c_str()));
}

LauncherBadge::~LauncherBadge() {
  stop();
}

void LauncherBadge::start() {
  {
    // Set before connect() is posted; afterwards it could overwrite the result the GLib thread had
    // already stored.
    std::lock_guard lock(core_->mutex);
    core_->reason = "connecting to the " + core_->bus.describe();
  }
  glib_.post([core = core_] { core->connect(); });
}

void LauncherBadge::stop() {
  glib_.post([core = core_] { core->close(); });
}

void LauncherBadge::showBadge(const Presentation& badge) {
  // One branch is a temporary, so the whole expression is a copy, which the reference keeps alive
  // to the end of the method.
  const auto& number = badge.fields.is_object() && badge.fields.contains("number")
                           ? badge.fields["number"]
                           : nlohmann::json();
  // A number written as 3.0 is a floating-point value in JSON and is refused here, as are strings
  // and null.
  if (!number.is_number_integer()) {
    NSLog("launcher badge: a badge without a whole number: ignored");
    return;
  }
  // A count above what docks draw is still a count; negative ones are none.
  std::int64_t count =
      number.is_number_unsigned() &&
              number.get<std::uint64_t>() >
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? std::numeric_limits<std::int64_t>::max()
          : number.get<std::int64_t>();
  // -3 becomes 0, which hides the badge. An unsigned 9223372036854775808 was cut to
  // 9223372036854775807 above; converted directly it would turn negative and end up as 0 here.
  if (count < 0) count = 0;
  {
    std::lock_guard lock(core_->mutex);
    core_->count = count;
  }
  glib_.post([core = core_, count] { core->send(count); });
}

nlohmann::json LauncherBadge::state() const {
  std::lock_guard lock(core_->mutex);
  nlohmann::json state = {
      {"available", core_->reason.empty()}, {"count", core_->count}, {"uri", core_->uri}};
  if (!core_->reason.empty()) state["reason"] = core_->reason;
  return state;
}
