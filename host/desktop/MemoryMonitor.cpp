/*
 * Passes GLib's low-memory signals on to the main thread as app warnings. On the GLib thread,
 * connect() first takes the system bus and then the monitor, and it takes the monitor even when
 * the bus fails. Watching the daemon's name only feeds state() and the log; the warnings
 * themselves come from the monitor's signal through onLowMemory(). `warningWaits` links the two
 * threads and lets at most one warning wait in the main queue. close() undoes everything on the
 * GLib thread, and `stopped` makes a connection that arrives later be released.
 */
#include "host/desktop/MemoryMonitor.h"

#include <gio/gio.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>

#include "host/desktop/GLibThread.h"
#include "host/desktop/WeakCore.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"

namespace {
constexpr const char* kMonitorName = "org.freedesktop.LowMemoryMonitor";
}

struct MemoryMonitor::Core : std::enable_shared_from_this<MemoryMonitor::Core> {
  using Weak = WeakCore<Core>;

  Warning onWarning;

  // GLib thread only.
  GDBusConnection* systemBus = nullptr;  // held so that GLib's shared one never ends the app
  GMemoryMonitor* monitor = nullptr;
  gulong handler = 0;
  guint watch = 0;
  bool stopped = false;

  // Any thread.
  std::atomic<bool> warningWaits{false};
  mutable std::mutex mutex;
  std::string reason = "not started";
  std::string owner;
  std::uint64_t warnings = 0;

  void connect() {
    std::weak_ptr<Core> weak = weak_from_this();
    // GLib's monitor uses the process's shared system bus, which by default ends the process
    // when the bus goes away; taking it first, through our own connector, turns that off.
    connectToBus(BusAddress::system(), [weak](GDBusConnection* c, const std::string& error) {
      auto self = weak.lock();
      if (!self || self->stopped) {
        if (c) g_object_unref(c);
        return;
      }
      self->connected(c, error);
    });
  }

  void connected(GDBusConnection* c, const std::string& error) {
    if (!c) {
      NSLog("memory monitor: no system bus (%@); no low-memory warnings", error);
      std::lock_guard lock(mutex);
      reason = "no system bus: " + error;
    } else {
      systemBus = c;
      // GLib reports the name's present state through one of the two callbacks and each later
      // change too, so `reason` gets settled even when the daemon never appears.
      watch = g_bus_watch_name_on_connection(systemBus, kMonitorName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             onAppeared, onVanished, Weak::of(weak_from_this()),
                                             Weak::release);
    }
    // Sandboxed, the portal's monitor works without the system bus.
    monitor = g_memory_monitor_dup_default();
    handler =
        g_signal_connect_data(monitor, "low-memory-warning", G_CALLBACK(onLowMemory),
                              Weak::of(weak_from_this()), Weak::releaseClosure, G_CONNECT_DEFAULT);
  }

  static void onAppeared(GDBusConnection*, const gchar*, const gchar* nameOwner, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    std::lock_guard lock(self->mutex);
    self->owner = nameOwner ? nameOwner : "";
    self->reason.clear();
  }

  static void onVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    bool log;
    {
      std::lock_guard lock(self->mutex);
      // The old reason is compared before it is replaced, so repeated reports of a missing daemon
      // log one line until it has appeared again.
      log = self->reason != "no low-memory monitor on the system bus";
      self->owner.clear();
      self->reason = "no low-memory monitor on the system bus";
    }
    if (log) NSLog("memory monitor: no low-memory monitor on the system bus; no memory warnings");
  }

  static void onLowMemory(GMemoryMonitor*, GMemoryMonitorWarningLevel level, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    // The levels are GLib's (low, medium, critical); any of them is the phone's one warning.
    if (static_cast<int>(level) < static_cast<int>(G_MEMORY_MONITOR_WARNING_LEVEL_LOW)) return;
    {
      std::lock_guard lock(self->mutex);
      // Counts signals, not warnings delivered: three signals while one warning waits add 3 here
      // but run the handler once.
      ++self->warnings;
    }
    // exchange() sets the flag and returns its old value in one step; true means a posted warning
    // has not started yet and will cover this signal.
    if (self->warningWaits.exchange(true)) return;
    std::weak_ptr<Core> weak = self;
    RunLoop::main().post([weak] {
      auto core = weak.lock();
      if (!core) return;
      // Cleared before the handler runs, so a signal that arrives during the handler posts a new
      // warning. Cleared afterwards, that signal would be lost.
      core->warningWaits = false;
      if (core->onWarning) {
        core->onWarning();
      } else {
        UIApplication::sharedApplication()->deviceMemoryWarning();
      }
    });
  }

  // The handler is disconnected while the monitor is still held, and the name is unwatched before
  // the bus is released. Each field is zeroed after use, so the second close() that the destructor
  // posts after stop() releases nothing twice.
  void close() {
    stopped = true;
    if (monitor && handler) g_signal_handler_disconnect(monitor, handler);
    handler = 0;
    if (monitor) g_object_unref(monitor);
    monitor = nullptr;
    if (watch) g_bus_unwatch_name(watch);
    watch = 0;
    if (systemBus) g_object_unref(systemBus);
    systemBus = nullptr;
    std::lock_guard lock(mutex);
    reason = "stopped";
  }
};

MemoryMonitor::MemoryMonitor(GLibThread& glib, Warning onWarning)
    : glib_(glib), core_(std::make_shared<Core>()) {
  core_->onWarning = std::move(onWarning);
}

MemoryMonitor::~MemoryMonitor() {
  stop();
}

void MemoryMonitor::start() {
  glib_.post([core = core_] { core->connect(); });
}

void MemoryMonitor::stop() {
  glib_.post([core = core_] { core->close(); });
}

nlohmann::json MemoryMonitor::state() const {
  std::lock_guard lock(core_->mutex);
  nlohmann::json state = {{"available", core_->reason.empty()}, {"warnings", core_->warnings}};
  if (!core_->reason.empty()) state["reason"] = core_->reason;
  if (!core_->owner.empty()) state["monitor"] = core_->owner;
  return state;
}
