#include "host/desktop/HapticFeedback.h"

#include <mutex>
#include <string>

#include "host/desktop/GLibThread.h"
#include "platform/foundation/NSLog.h"

namespace {
constexpr const char* kFeedbackName = "org.sigxcpu.Feedback";
constexpr const char* kFeedbackPath = "/org/sigxcpu/Feedback";
constexpr const char* kFeedbackInterface = "org.sigxcpu.Feedback";
// Requests on their way at once: a page that beeps in a loop does not queue calls without end.
constexpr int kInFlightLimit = 4;
}  // namespace

struct HapticFeedback::Core : std::enable_shared_from_this<HapticFeedback::Core> {
  DesktopIdentity identity;
  BusAddress bus;

  // GLib thread only.
  GDBusConnection* connection = nullptr;
  bool stopped = false;
  bool connecting = false;
  int inFlight = 0;
  int waiting = 0;  // requests made before the bus was there

  // Any thread, under mutex.
  mutable std::mutex mutex;
  std::string reason = "not started";
  std::uint64_t triggered = 0;
  // Set by a failure and cleared by the next success, so a run of failures logs one line.
  bool failureLogged = false;

  void fail(const std::string& why) {
    bool log;
    {
      std::lock_guard lock(mutex);
      reason = why;
      log = !failureLogged;
      failureLogged = true;
    }
    if (log) NSLog("haptic feedback: %@; no vibration", why);
  }

  void connect() {
    connecting = true;
    std::weak_ptr<Core> weak = weak_from_this();
    connectToBus(bus, [weak](GDBusConnection* c, const std::string& error) {
      auto self = weak.lock();
      // The bus may answer after close(); the connection then has no other owner here and is
      // released.
      if (!self || self->stopped) {
        if (c) g_object_unref(c);
        return;
      }
      self->connecting = false;
      if (!c) {
        self->fail("no " + self->bus.describe() + " (" + error + ")");
        return;
      }
      self->connection = c;
      {
        std::lock_guard lock(self->mutex);
        self->reason = "no request made yet";
      }
      // `connection` is set and `connecting` is false by now, so trigger() sends instead of
      // raising `waiting` again, and the loop ends.
      for (; self->waiting > 0; --self->waiting) self->trigger();
    });
  }

  void trigger() {
    if (!connection) {
      if (connecting && waiting < kInFlightLimit) ++waiting;
      return;
    }
    if (inFlight >= kInFlightLimit) return;
    ++inFlight;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The daemon plays what its theme says for the event, for as long as it says (-1).
    g_dbus_connection_call(connection, kFeedbackName, kFeedbackPath, kFeedbackInterface,
                           "TriggerFeedback",
                           g_variant_new("(ssa{sv}i)", identity.desktopEntry.c_str(),
                                         HapticFeedback::kEvent, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
                           nullptr, onTriggered, new std::weak_ptr<Core>(weak_from_this()));
  }

  static void onTriggered(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the heap-allocated weak pointer made for this call, so it is freed on each return
    // below.
    std::unique_ptr<std::weak_ptr<Core>> weak(static_cast<std::weak_ptr<Core>*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    std::string why = error && error->message ? error->message : "";
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    auto self = weak->lock();
    if (!self || self->stopped) return;
    --self->inFlight;
    // `reply` was released above; only its being null or not is still used.
    if (!reply) {
      self->fail("the feedback daemon did not answer: " + why);
      return;
    }
    std::lock_guard lock(self->mutex);
    ++self->triggered;
    self->reason.clear();
    self->failureLogged = false;
  }

  void close() {
    stopped = true;
    if (connection) g_object_unref(connection);
    connection = nullptr;
    std::lock_guard lock(mutex);
    reason = "stopped";
  }
};

HapticFeedback::HapticFeedback(GLibThread& glib, DesktopIdentity identity, BusAddress bus)
    : glib_(glib), core_(std::make_shared<Core>()) {
  core_->identity = std::move(identity);
  core_->bus = std::move(bus);
}

HapticFeedback::~HapticFeedback() {
  stop();
}

void HapticFeedback::start() {
  glib_.post([core = core_] { core->connect(); });
}

void HapticFeedback::stop() {
  // close() runs after the work posted earlier, and a second one, from the destructor after an
  // explicit stop(), finds the connection already null.
  glib_.post([core = core_] { core->close(); });
}

void HapticFeedback::trigger(const Presentation&) {
  glib_.post([core = core_] { core->trigger(); });
}

nlohmann::json HapticFeedback::state() const {
  std::lock_guard lock(core_->mutex);
  nlohmann::json state = {{"available", core_->reason.empty()}, {"triggered", core_->triggered}};
  if (!core_->reason.empty()) state["reason"] = core_->reason;
  return state;
}
