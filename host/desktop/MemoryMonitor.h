#pragma once
// Memory warnings on a desktop: GLib's memory monitor (the low-memory-monitor daemon's
// org.freedesktop.LowMemoryMonitor on the system bus, or the portal's when sandboxed) signals low
// memory, and the app gets the OS's memory warning on its main thread
// (UIApplication::deviceMemoryWarning: the URL cache empties).
//
// Threads: start and stop on the main thread, which only post; GLib's monitor lives on the GLib
// thread. A burst of signals while one warning waits for the main thread adds no second one.
// state() from any thread.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/desktop/BusConnection.h"

class GLibThread;

class MemoryMonitor {
 public:
  // Main thread; by default UIApplication::sharedApplication()->deviceMemoryWarning().
  using Warning = std::function<void()>;

  explicit MemoryMonitor(GLibThread& glib, Warning onWarning = {});
  ~MemoryMonitor();
  MemoryMonitor(const MemoryMonitor&) = delete;
  MemoryMonitor& operator=(const MemoryMonitor&) = delete;

  void start();
  void stop();
  // {"available": bool, "reason": ..., "monitor": unique name, "warnings": n}
  nlohmann::json state() const;

  struct Core;

 private:
  GLibThread& glib_;
  std::shared_ptr<Core> core_;
};
